/*
 * Exercises a cache that keeps ICU converters per code page together with the page's largest and
 * smallest character size. A converter is borrowed with take and returned with giveBack, which
 * must name the same page and pass back the context that take delivered. Tests look straight into
 * cache.entries, where a page's position follows the order of first use, and read posted errors
 * from the fixture's list. They cover the limits of eight pages and three idle converters, the
 * report mode, the fallback flag and closing.
 */
#include <unicode/ucnv.h>

#include <cstring>

#include "codepage_test_util.h"
#include "icucache.h"

namespace {

class ConverterCache : public ErrorListTest {
protected:
    IcuConverterCache cache;
};

TEST_F(ConverterCache, Utf16SizesWithoutIcu) {
    for (int64_t page : {1013, 1014, 1015}) {
        int32_t maxBytes = 0, minBytes = 0;
        cache.charSizes(page, &maxBytes, &minBytes);
        EXPECT_EQ(maxBytes, 2);
        EXPECT_EQ(minBytes, 2);
    }
    // These pages get their fixed size of 2 without taking up an entry.
    EXPECT_EQ(cache.count, 0u);
}

TEST_F(ConverterCache, SizesKeepAnIdleConverter) {
    int32_t maxBytes = 0, minBytes = 0;
    cache.charSizes(106, &maxBytes, &minBytes);
    EXPECT_EQ(maxBytes, 3);
    EXPECT_EQ(minBytes, 1);
    ASSERT_EQ(cache.count, 1u);
    EXPECT_EQ(cache.entries[0].idleCount, 1);
    // Finding the sizes needed an open converter, which stays behind as idle; the next take must
    // hand out that same object instead of opening another.
    UConverter *idle = cache.entries[0].idle[0];
    ConversionCallbackContext *context;
    UConverter *c = cache.take(106, &context);
    EXPECT_EQ(c, idle);
    EXPECT_EQ(cache.entries[0].idleCount, 0);
    cache.giveBack(106, c, context);
    cache.charSizes(2024, nullptr, &minBytes); // either output may be left out
    EXPECT_EQ(minBytes, 1);
    EXPECT_EQ(list.count, 0u);
}

TEST_F(ConverterCache, PageThatCannotBeOpened) {
    int32_t maxBytes = 0, minBytes = 0;
    cache.charSizes(17, &maxBytes, &minBytes); // Shift_JIS's converter is not in this ICU
    // When the converter cannot be opened, the outputs are still set, to 2 and 1, and one error is
    // posted. No entry is made, so the failure does not use up one of the eight places.
    EXPECT_EQ(maxBytes, 2);
    EXPECT_EQ(minBytes, 1);
    EXPECT_EQ(cache.count, 0u);
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0], kNoDataError);
    ConversionCallbackContext *context;
    EXPECT_EQ(cache.take(17, &context), nullptr);
    EXPECT_EQ(cache.count, 0u);
}

TEST_F(ConverterCache, NinthPageGetsSizesButNoEntry) {
    // Eight pages fill the cache, so 2024 and 106 below are answered without being stored.
    const int64_t pages[] = {4, 5, 6, 7, 8, 10, 11, 12};
    for (int64_t page : pages)
        cache.charSizes(page, nullptr, nullptr);
    ASSERT_EQ(cache.count, 8u);
    int32_t maxBytes = 0, minBytes = 0;
    cache.charSizes(2024, &maxBytes, &minBytes);
    EXPECT_EQ(maxBytes, 2);
    EXPECT_EQ(minBytes, 1);
    cache.charSizes(106, &maxBytes, &minBytes);
    EXPECT_EQ(maxBytes, 3);
    EXPECT_EQ(cache.count, 8u);

    // take on the full cache: a converter of its own that giveBack closes.
    ConversionCallbackContext *context;
    UConverter *c = cache.take(106, &context);
    ASSERT_NE(c, nullptr);
    cache.giveBack(106, c, context);
    EXPECT_EQ(cache.count, 8u);
    for (XUSIZE_T i = 0; i < cache.count; ++i)
        EXPECT_NE(cache.entries[i].codePage, 106);
}

TEST_F(ConverterCache, KeepsAtMostThreeIdleConverters) {
    ConversionCallbackContext *contexts[4];
    UConverter *taken[4];
    for (int i = 0; i < 4; ++i) {
        taken[i] = cache.take(2252, &contexts[i]);
        ASSERT_NE(taken[i], nullptr);
        EXPECT_EQ(contexts[i], nullptr); // report mode 0: no context
    }
    // Converters that are out at the same time must be distinct objects, although they share one
    // entry.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < i; ++k)
            EXPECT_NE(taken[i], taken[k]);
    EXPECT_EQ(cache.count, 1u);
    // Returned in the order 0, 1, 2, 3: the first three fill the idle places, so taken[2] is on
    // top and taken[3] finds no room.
    for (int i = 0; i < 4; ++i)
        cache.giveBack(2252, taken[i], contexts[i]);
    EXPECT_EQ(cache.entries[0].idleCount, 3);
    // The last one given back is handed out first; the fourth was closed.
    ConversionCallbackContext *context;
    EXPECT_EQ(cache.take(2252, &context), taken[2]);
    EXPECT_EQ(cache.entries[0].idleCount, 2);
    cache.giveBack(2252, taken[2], context);
}

TEST_F(ConverterCache, ReportModeGivesContextsAndReportsSubstitution) {
    cache.closeAll();
    cache.setReportMode(CONV_REPORT_WARNING);
    ConversionCallbackContext *context = nullptr;
    UConverter *c = cache.take(2252, &context);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->reportMode, CONV_REPORT_WARNING);
    char out[8];
    XUSIZE_T written, read;
    // The character has no counterpart in this page. The conversion still ends with CONV_DONE; the
    // substitution shows up in the context.
    EXPECT_EQ(krFromUnicode(out, sizeof out, u"\u4e00", 1, &written, &read, c, 0), CONV_DONE);
    EXPECT_EQ(context->substitutionSeen, 1);
    // Clears leftover conversion state before the converter goes back for reuse.
    ucnv_resetFromUnicode(c);
    cache.giveBack(2252, c, context);
}

TEST_F(ConverterCache, CloseAllKeepsEntriesAndSizes) {
    cache.charSizes(106, nullptr, nullptr);
    cache.setReportMode(CONV_REPORT_ERROR);
    ConversionCallbackContext *context;
    UConverter *c = cache.take(2252, &context);
    cache.giveBack(2252, c, context);
    cache.closeAll();
    // Entry 0 is page 106 and entry 1 is page 2252, in order of first use.
    ASSERT_EQ(cache.count, 2u);
    EXPECT_EQ(cache.entries[0].idleCount, 0);
    EXPECT_EQ(cache.entries[1].idleCount, 0);
    EXPECT_EQ(cache.entries[0].maxBytes, 3);
    c = cache.take(106, &context);
    ASSERT_NE(c, nullptr);
    // Page 106 was first opened before the report mode was set. Because closeAll dropped that idle
    // converter, this take opens a new one, which has a context.
    EXPECT_NE(context, nullptr);
    cache.giveBack(106, c, context);
}

TEST_F(ConverterCache, FallbackFlagReachesIdleAndNewConverters) {
    ConversionCallbackContext *context;
    UConverter *c = cache.take(2252, &context);
    cache.giveBack(2252, c, context);
    cache.setFallback(1);
    // setFallback changes converters that already sit idle, and the one opened later for 2250
    // picks the flag up too.
    EXPECT_TRUE(ucnv_usesFallback(cache.entries[0].idle[0]));
    UConverter *fresh = cache.take(2250, &context);
    EXPECT_TRUE(ucnv_usesFallback(fresh));
    cache.giveBack(2250, fresh, context);
    cache.setFallback(0);
    EXPECT_FALSE(ucnv_usesFallback(cache.entries[0].idle[0]));
}

} // namespace
