/*
 * Exercises allocating, copying, converting, freeing and wiping memory with zero, negative,
 * oversized and null arguments and with forced failures. A failed request shows as a null pointer
 * and an out-of-memory state on the thread's current error list. The fixture pushes a fresh list
 * before a test and pops it afterwards, so the counts checked belong to that test alone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "xuerror.h"
#include "xumemory.h"
#include "xuobject.h"

namespace {

// Each test runs with its own current error list.
class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override { pushThreadErrorList(&list); }
    void TearDown() override {
        // Forced failures that a test did not use up are cancelled here, or they would hit the
        // next test's allocations.
        ramTestFailAllocations(0);
        popThreadErrorList();
    }
    XuErrorList list;
};

TEST_F(MemoryTest, ZeroSizedRequestGivesUsableByte) {
    auto *p = static_cast<unsigned char *>(ramAlloc(0));
    ASSERT_NE(p, nullptr);
    p[0] = 0xAB;
    EXPECT_EQ(p[0], 0xAB);
    ramFree(p);
    EXPECT_FALSE(list.hasErrors());
}

TEST_F(MemoryTest, NegativeSignedSizeFails) {
    EXPECT_EQ(ramAlloc32(-1), nullptr);
    EXPECT_TRUE(list.isOutOfMemory());
    EXPECT_EQ(list.errorCount, 1u);
}

TEST_F(MemoryTest, TwoFailuresCountOneError) {
    // The next two requests fail, one direct and one inside a duplicate, yet the list counts a
    // single out-of-memory error until it is cleared.
    ramTestFailAllocations(2);
    EXPECT_EQ(ramAlloc(10), nullptr);
    EXPECT_EQ(dupNarrowN("abc", 3), nullptr);
    EXPECT_TRUE(list.isOutOfMemory());
    EXPECT_EQ(list.errorCount, 1u);
    list.clear();
    EXPECT_FALSE(list.isOutOfMemory());
    EXPECT_EQ(list.errorCount, 0u);
}

TEST_F(MemoryTest, OversizedRequestFailsWithoutAbort) {
    EXPECT_EQ(ramAlloc(~XUSIZE_T(0)), nullptr);
    // The copy needs one unit more for its terminator, and the largest size plus 1 wraps to 0. The
    // call must fail before it copies, since the source holds a single character.
    EXPECT_EQ(dupWideN(u"x", ~XUSIZE_T(0)), nullptr);
    EXPECT_TRUE(list.isOutOfMemory());
}

struct DupCase {
    XUSSIZE_T n;
    const char16_t *expect;
};

TEST_F(MemoryTest, WideDuplicates) {
    const char16_t src[] = u"abcdef";
    // A negative length is clamped to 0 and gives an allocated empty string, not null.
    const DupCase cases[] = {{0, u""}, {-5, u""}, {3, u"abc"}, {6, u"abcdef"}};
    for (const auto &c : cases) {
        char16_t *copy = dupWideNClamped(src, c.n);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::u16string(copy), std::u16string(c.expect)) << c.n;
        ramFree(copy);
    }
    char16_t *whole = dupWide(src);
    EXPECT_EQ(std::u16string(whole), u"abcdef");
    ramFree(whole);
}

TEST_F(MemoryTest, WidenAndNarrow) {
    // Widening must treat bytes as unsigned: 0xE9 becomes 0x00E9, whereas sign extension would
    // give 0xFFE9.
    const char bytes[] = "\xE9z\xFF";
    char16_t *wide = dupNarrowToWide(bytes, 3);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide[0], 0xE9);
    EXPECT_EQ(wide[1], u'z');
    EXPECT_EQ(wide[2], 0xFF);
    EXPECT_EQ(wide[3], 0);
    ramFree(wide);

    // Narrowing keeps the low byte of each unit, so 0x0141 becomes 0x41 and 0x20AC becomes 0xAC.
    // The comparison covers 4 bytes to include the terminator.
    const char16_t units[] = {0x0141, 0x20AC, u'q'};
    char *narrow = dupWideToNarrow(units, 3);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(std::memcmp(narrow, "\x41\xACq", 4), 0);
    ramFree(narrow);
}

TEST_F(MemoryTest, NullIsHarmless) {
    freeIfNotNull(nullptr);
    ramFree(nullptr);
    XuObject::operator delete(nullptr);
    EXPECT_FALSE(list.hasErrors());
}

struct Probe : XuObject {
    int a;
    long b[8];
};

TEST_F(MemoryTest, ObjectsAreZeroFilledAndFailWithoutThrowing) {
    // There are no parentheses after the type, so the language does not zero a and b. The zeros
    // have to come from the operator new of XuObject.
    Probe *p = new Probe;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->a, 0);
    for (long v : p->b)
        EXPECT_EQ(v, 0);
    delete p;

    ramTestFailAllocations(1);
    // A null result from operator new makes the whole expression null and skips construction, so
    // callers must test the pointer.
    Probe *none = new Probe;
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(list.isOutOfMemory());
}

TEST_F(MemoryTest, WipeClearsBytes) {
    char secret[16];
    std::memset(secret, 'k', sizeof secret);
    wipeBytes(secret, sizeof secret);
    for (char c : secret)
        EXPECT_EQ(c, 0);
}

} // namespace
