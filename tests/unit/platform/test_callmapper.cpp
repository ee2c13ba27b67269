// Library mappers: shared loading by name and table, missing libraries and entry points.
#include "calmaper.h"
#include "platformtest.h"
#include "utllibcallmapper.h"

#include <dlfcn.h>
#include <string>

namespace {

// Binds entry points of a test library by table and checks that loaded mappers are shared. A
// holder is built from a library name and a table. Its load() looks for a registered mapper with
// the same pair, and otherwise creates one, resolves the table's names and calls afterLoad()
// before registering it. The registry is shared by the process and outlives the holders, so the
// fixture empties it before and after each test.
const CallMapperEntry kMathEntries[] = {{"kvAdd", 0}, {"kvTimes", 1}};
const CallMapperTable kMath = {kMathEntries, 2};
const CallMapperEntry kNameEntries[] = {{"kvName", 0}};
const CallMapperTable kName = {kNameEntries, 1};
// The first name resolves and the second doesn't, so loading fails with part of the table already
// bound.
const CallMapperEntry kBrokenEntries[] = {{"kvAdd", 0}, {"kvMissing", 1}};
const CallMapperTable kBroken = {kBrokenEntries, 2};

// Counts afterLoad() calls and returns a chosen answer. Any answer other than 0 makes load() fail.
class CountingMapper : public UtlLibCallMapper {
public:
    CountingMapper(const char *name, const CallMapperTable *table, int answer = 0)
        : UtlLibCallMapper(name, table), answer_(answer) {}
    int afterLoad() override {
        ++calls;
        return answer_;
    }
    // Shared by all instances, so it counts mappers loaded across holders, not calls on one
    // object. SetUp sets it back to 0.
    static int calls;

private:
    int answer_;
};
int CountingMapper::calls = 0;

class CallMapperTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        releaseCallMappers();
        CountingMapper::calls = 0;
        lib = platformLibDir() + "/kvplattest.so";
    }
    void TearDown() override {
        releaseCallMappers();
        PlatformTest::TearDown();
    }
    // RTLD_NOLOAD loads nothing, but on success it does add a reference. The dlclose gives that
    // back, or the question itself would keep the library in memory.
    bool libraryLoaded() {
        void *h = dlopen(lib.c_str(), RTLD_NOLOAD | RTLD_LAZY);
        if (h)
            dlclose(h);
        return h != nullptr;
    }
    std::string lib;
};

TEST_F(CallMapperTest, HoldersOfOneLibraryAndTableShareOneMapper) {
    CountingMapper a(lib.c_str(), &kMath), b(lib.c_str(), &kMath);
    ASSERT_EQ(a.load(), 0);
    ASSERT_EQ(b.load(), 0);
    EXPECT_EQ(a.mapper(), b.mapper());
    // The second load found the mapper of the first, so afterLoad() ran once for both holders.
    EXPECT_EQ(CountingMapper::calls, 1);
    EXPECT_EQ(callMapperCount(), 1u);
    EXPECT_TRUE(a.mapper()->resolved());
    EXPECT_EQ(a.entryAs<int (*)(int, int)>(0)(2, 3), 5);
    EXPECT_EQ(b.entryAs<int (*)(int, int)>(1)(4, 6), 24);
    // The table has two entries, so index 2 is outside it and gives null instead of reading beyond
    // the end.
    EXPECT_EQ(a.entry(2), nullptr);
    EXPECT_EQ(a.load(), 0); // bound already
    EXPECT_TRUE(messages().empty());
}

// The same library with another table makes a second mapper, which resolves its names through the
// module the first one opened. Just the first keeps the module, and so there is one owner to close
// it.
TEST_F(CallMapperTest, OtherTableBorrowsTheModuleAndNeverFreesIt) {
    CountingMapper a(lib.c_str(), &kMath), b(lib.c_str(), &kName);
    ASSERT_EQ(a.load(), 0);
    ASSERT_EQ(b.load(), 0);
    EXPECT_NE(a.mapper(), b.mapper());
    EXPECT_EQ(CountingMapper::calls, 2);
    EXPECT_NE(a.mapper()->module(), nullptr);
    EXPECT_EQ(b.mapper()->module(), nullptr); // lent for resolving only
    EXPECT_STREQ(b.entryAs<const char *(*)()>(0)(), "kvplattest");
    EXPECT_TRUE(libraryLoaded());
    releaseCallMappers();
    // Once the mappers are released the library is gone, so no extra reference to it was left
    // behind.
    EXPECT_FALSE(libraryLoaded());
}

TEST_F(CallMapperTest, RefusedLoadsRegisterNothing) {
    struct Case {
        const char *what;
        std::string name;
        const CallMapperTable *table;
        int afterLoadAnswer;
        std::vector<unsigned> posted;
    };
    // A missing entry point posts 2734, and a library that can't be loaded posts 2733. The name
    // with 261 characters is one over the limit and is reported like a missing library. A refusal
    // by afterLoad() or a missing table posts nothing.
    const Case cases[] = {
        {"missing entry point", lib, &kBroken, 0, {2734}},
        {"missing library", platformLibDir() + "/kvnosuch.so", &kMath, 0, {2733}},
        {"name of 261 characters", "/" + std::string(260, 'n'), &kMath, 0, {2733}},
        {"afterLoad refuses", lib, &kMath, 7, {}},
        {"no table", lib, nullptr, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        errors.clear();
        CountingMapper m(c.name.c_str(), c.table, c.afterLoadAnswer);
        EXPECT_EQ(m.load(), 1);
        EXPECT_FALSE(m.loaded());
        EXPECT_EQ(m.entry(0), nullptr);
        EXPECT_EQ(callMapperCount(), 0u);
        EXPECT_EQ(messages(), c.posted);
        if (!c.posted.empty()) {
            // The text names whatever was at fault: the entry point for 2734, the library for
            // 2733.
            const std::string named = c.posted[0] == 2734 ? "kvMissing" : c.name;
            EXPECT_NE(textOf(0).find(named), std::string::npos) << textOf(0);
        }
        EXPECT_FALSE(libraryLoaded()); // a failed mapper gives its library back
    }
    // A holder that failed may try again once its cause is gone.
    CountingMapper m(lib.c_str(), &kMath);
    EXPECT_EQ(m.load(), 0);
    EXPECT_EQ(callMapperCount(), 1u);
}

// Uses CallMapper directly, without a holder or the registry. Name and table must be set before
// load(), and after it the name is fixed.
TEST_F(CallMapperTest, CallMapperRules) {
    CallMapper m;
    EXPECT_EQ(m.load(), 1); // no table
    EXPECT_EQ(m.setLibraryName(std::string(261, 'x').c_str()), 1);
    EXPECT_EQ(m.setLibraryName(std::string(260, 'x').c_str()), 0);
    EXPECT_EQ(m.resolveEntry("kvAdd", 0), 1); // no module
    ASSERT_EQ(m.setLibraryName(lib.c_str()), 0);
    m.setTable(&kMath);
    ASSERT_EQ(m.load(), 0);
    EXPECT_EQ(m.setLibraryName("other.so"), 1); // refused once loaded
    EXPECT_EQ(m.resolveEntry("kvAdd", 2), 1);   // index beyond the table
    EXPECT_EQ(m.resolveEntry("kvMissing", 1), 1);
    // One message in total: the five refusals before the missing entry point return 1 without
    // posting.
    EXPECT_EQ(messages(), std::vector<unsigned>{2734});
    EXPECT_NE(textOf(0).find("kvMissing"), std::string::npos) << textOf(0);
    EXPECT_NE(textOf(0).find(lib), std::string::npos) << textOf(0);
}

} // namespace
