// Recycling pools: reuse by kind, the 256 limit, converters giving back their streams.
#include "convbin.h"
#include "xustreampools.h"

#include "currentlist.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(XuStreamPools, TakeReusesWhatWasReturned) {
    CurrentList current;
    XuStreamPools pools;
    for (int32_t kind : {1, 2, 3}) {
        XuDataSink *sink = pools.takeDataSink(kind);
        ASSERT_NE(nullptr, sink);
        EXPECT_EQ(kind, sink->kind());
        pools.returnDataSink(sink, kind);
        EXPECT_EQ(1, pools.pooledSinks(kind));
        // The same address proves reuse, as a newly made sink could not share it while the first
        // one is still alive in the pool. The sink is then returned again, which leaves the pool
        // holding it.
        EXPECT_EQ(sink, pools.takeDataSink(kind));
        pools.returnDataSink(sink, kind);

        XuDataSource *source = pools.takeDataSource(kind);
        ASSERT_NE(nullptr, source);
        EXPECT_EQ(kind, source->kind());
        pools.returnDataSource(source, kind);
        EXPECT_EQ(source, pools.takeDataSource(kind));
        pools.returnDataSource(source, kind);
    }
    for (int32_t kind : {1, 2, 3, 4, 5}) {
        XuDataConverter *c = pools.takeDataConverter(kind);
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(kind, c->kind());
        pools.returnDataConverter(c, kind);
        EXPECT_EQ(1, pools.pooledConverters(kind));
    }
    // An unsupported kind gives null and posts message 2737 to the current list, which is why this
    // test sets one up.
    EXPECT_EQ(nullptr, pools.takeDataSink(9)); // the driver supplies other kinds
    EXPECT_EQ(2737u, lastMessageNumber());
}

TEST(XuStreamPools, KeepsAtMost256PerKind) {
    XuStreamPools pools;
    char buf[4];
    std::vector<XuMemorySink *> sinks;
    // All 257 are taken before any goes back. Returning them one by one would recycle a single
    // sink, and the count would never pass 1.
    for (int i = 0; i < 257; ++i)
        sinks.push_back(pools.takeMemorySink(buf, 4));
    for (XuMemorySink *s : sinks)
        pools.returnDataSink(s, 1); // the 257th is deleted
    EXPECT_EQ(256, pools.pooledSinks(1));
    pools.clear();
    EXPECT_EQ(0, pools.pooledSinks(1));
}

TEST(XuStreamPools, ConverterGivesBackOwnedStreamsOnly) {
    XuStreamPools pools;
    auto *conv = static_cast<XuBinaryConverter *>(pools.takeDataConverter(1));
    XuDataSource *source = pools.takeDataSource(1);
    // This sink lives on the stack, so a pool that took it in would later delete memory it does
    // not own. The kept mark prevents that.
    XuMemorySink kept;
    kept.setKept(1);
    char buf[8];
    kept.setBuffer(buf, 8);
    ASSERT_EQ(0, conv->setSourceAndSink(source, &kept, 1, 1));
    // The test never returns the source itself; giving back the converter is what puts it into its
    // pool.
    pools.returnDataConverter(conv, 1);
    EXPECT_EQ(1, pools.pooledSources(1));
    EXPECT_EQ(0, pools.pooledSinks(1)); // the kept sink stays with its creator
    EXPECT_EQ(0, kept.write("ab", 2, 0));

    // This take empties the converter pool, so the count of 0 below shows that the kept converter
    // was refused. The caller still owns it and must delete it.
    XuDataConverter *mine = pools.takeDataConverter(1);
    mine->setConverterKept(1);
    pools.returnDataConverter(mine, 1);
    EXPECT_EQ(0, pools.pooledConverters(1)); // the first one was taken again; the kept one stays out
    delete mine;
}

} // namespace
