// XuSort on ordered, reversed, equal and random input, with every key kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "sort.h"
#include "xuerror.h"
#include "xusorted.h"

namespace {

// `key` holds big-endian bytes, so read it through getKey and not as a number. `seq` remembers the
// record's starting position, which lets the tests see duplicates and the order of ties.
struct Rec {
    uint32_t key;
    uint32_t seq;
    char name[12];
};

// Makes n keys in the named pattern. A name not listed, such as "random", gives plain random
// numbers, and the fixed seed makes a failing run repeatable. "organ" rises and then falls: for n
// = 5 it gives 0, 1, 3, 2, 1.
std::vector<uint32_t> shape(const char *kind, size_t n) {
    std::vector<uint32_t> v(n);
    std::mt19937 rng(42);
    for (size_t i = 0; i < n; ++i) {
        if (!strcmp(kind, "sorted"))
            v[i] = uint32_t(i);
        else if (!strcmp(kind, "reversed"))
            v[i] = uint32_t(n - i);
        else if (!strcmp(kind, "equal"))
            v[i] = 7;
        else if (!strcmp(kind, "organ"))
            v[i] = uint32_t(i < n / 2 ? i : n - i);
        else if (!strcmp(kind, "few"))
            v[i] = rng() % 3;
        else
            v[i] = rng();
    }
    return v;
}

// Big-endian keys compare correctly as unsigned bytes.
void putKey(Rec &r, uint32_t k) {
    // The highest byte goes first whatever the machine's own byte order. 256 becomes 00 00 01 00
    // and 1 becomes 00 00 00 01, so a comparison from the first byte on agrees with the numeric
    // order.
    unsigned char b[4] = {uint8_t(k >> 24), uint8_t(k >> 16), uint8_t(k >> 8), uint8_t(k)};
    std::memcpy(&r.key, b, 4);
}
uint32_t getKey(const Rec &r) {
    unsigned char b[4];
    std::memcpy(b, &r.key, 4);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

class SortShapes : public ::testing::TestWithParam<std::tuple<const char *, size_t>> {
protected:
    void SetUp() override { pushThreadErrorList(&list); }
    void TearDown() override { popThreadErrorList(); }
    XuErrorList list;
};

// Sorts the records by their four key bytes and compares the keys with the same numbers sorted by
// std::sort. The sort works in place on the vector's memory, so `recs` must not be resized between
// setRecords and sort.
TEST_P(SortShapes, ByteKeyAscending) {
    auto [kind, n] = GetParam();
    std::vector<uint32_t> keys = shape(kind, n);
    std::vector<Rec> recs(n);
    for (size_t i = 0; i < n; ++i) {
        putKey(recs[i], keys[i]);
        recs[i].seq = uint32_t(i);
    }
    XuSort s(sizeof(Rec));
    ASSERT_EQ(s.addKey(0, 0, 4), 0);
    s.setRecords(n, recs.data());
    ASSERT_EQ(s.sort(), 0);
    EXPECT_FALSE(list.hasErrors());
    std::sort(keys.begin(), keys.end());
    // There are n records and n possible values of `seq`. If each is below n and none repeats,
    // every starting record is present exactly once, so none was lost either.
    std::vector<bool> seen(n);
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(getKey(recs[i]), keys[i]) << kind << " at " << i;
        ASSERT_LT(recs[i].seq, n);
        ASSERT_FALSE(seen[recs[i].seq]) << "a record was duplicated";
        seen[recs[i].seq] = true;
    }
}

// Six shapes times ten sizes make 60 cases. Size 0 passes an empty vector, whose data pointer may
// be null.
INSTANTIATE_TEST_SUITE_P(
    All, SortShapes,
    ::testing::Combine(::testing::Values("sorted", "reversed", "equal", "organ", "few", "random"),
                       ::testing::Values(size_t(0), size_t(1), size_t(2), size_t(3), size_t(4), size_t(5),
                                         size_t(151), size_t(152), size_t(1000), size_t(100000))));

class SortTest : public ::testing::Test {
protected:
    void SetUp() override { pushThreadErrorList(&list); }
    void TearDown() override { popThreadErrorList(); }
    XuErrorList list;
};

// Compares two `seq` fields so that the larger comes first: for 3 and 5 it returns 1, placing 3
// after 5. The pointers lead to the key field, not to the start of the record, and `context` is
// the call counter given to addKey.
int bySeqDescending(void *context, const void *a, const void *b) {
    ++*static_cast<int *>(context);
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return (x < y) - (x > y);
}

// Fifty records share five key values, so there are ten ties for each, and only the callback key
// can order them.
TEST_F(SortTest, SecondKeyDecidesTiesAndDescendingNegates) {
    std::vector<Rec> recs(50);
    for (size_t i = 0; i < recs.size(); ++i) {
        putKey(recs[i], uint32_t(i % 5));
        recs[i].seq = uint32_t(i);
    }
    int calls = 0;
    XuSort s(sizeof(Rec));
    s.addKey(XuSort::keyDescending, 0, 4);
    s.addKey(XuSort::keyCallback, offsetof(Rec, seq), 4, bySeqDescending, &calls);
    s.setRecords(recs.size(), recs.data());
    ASSERT_EQ(s.sort(), 0);
    EXPECT_GT(calls, 0);
    for (size_t i = 1; i < recs.size(); ++i) {
        uint32_t a = getKey(recs[i - 1]), b = getKey(recs[i]);
        ASSERT_GE(a, b);
        if (a == b) {
            ASSERT_GT(recs[i - 1].seq, recs[i].seq);
        }
    }
    // A second sort changes nothing.
    std::swap(recs[0], recs[1]);
    // The same XuSort is used again without setting keys or records anew. The two swapped records
    // both have key 4, so the check below holds only if no lower key has moved to the front.
    EXPECT_EQ(s.sort(), 0);
    EXPECT_EQ(getKey(recs[0]), getKey(recs[1]));
}

TEST_F(SortTest, TextKeyStopsAtTheTerminator) {
    const char *names[] = {"pear", "apple", "fig", "apple pie", "banana", ""};
    std::vector<Rec> recs(6);
    for (size_t i = 0; i < 6; ++i) {
        // Zero filling gives each name a terminator inside its 12 bytes, the longest being nine
        // characters. The terminator ends the comparison, which puts "apple" before "apple pie"
        // and the empty name first.
        std::memset(recs[i].name, 0, sizeof recs[i].name);
        std::memcpy(recs[i].name, names[i], strlen(names[i]));
        recs[i].seq = uint32_t(i);
    }
    XuSort s(sizeof(Rec));
    s.addKey(XuSort::keyText, offsetof(Rec, name), sizeof(Rec::name));
    s.setRecords(6, recs.data());
    ASSERT_EQ(s.sort(), 0);
    const char *expected[] = {"", "apple", "apple pie", "banana", "fig", "pear"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_STREQ(recs[i].name, expected[i]);
}

// 64 keys is the limit. The next addKey returns 1 and posts message 2710 to the current list,
// which is where lastMessageNumber finds it.
TEST_F(SortTest, SixtyFifthKeyIsRefused) {
    XuSort s(8);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(s.addKey(0, 0, 1), 0);
    EXPECT_EQ(s.addKey(0, 0, 1), 1);
    EXPECT_EQ(lastMessageNumber(), 2710);
}

class Boxed : public XuObject {
public:
    explicit Boxed(int v) : value(v) {}
    // The cast is unchecked, so an array may mix Boxed only with other Boxed objects. The two
    // comparisons give -1, 0 or 1 without the overflow that subtracting the values could cause.
    int compare(const XuObject *other) const override {
        int o = static_cast<const Boxed *>(other)->value;
        return (value > o) - (value < o);
    }
    int value;
};

// The boxes are created with new and not deleted here, so the ownsItems flag has to be set for the
// array to take them over. 3000 values below 100 must repeat, hence the check for "not greater"
// instead of "less".
TEST_F(SortTest, SortedArrayOrdersObjectsInPlace) {
    XuSortedArray a;
    a.flags |= XuArray::ownsItems;
    a.orderFlags = XuSortedArray::appendOnInsert;
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i)
        a.insert(new Boxed(int(rng() % 100)));
    ASSERT_EQ(a.sort(), 0);
    for (XUSIZE_T i = 1; i < a.count; ++i)
        ASSERT_LE(static_cast<Boxed *>(a.at(i - 1))->value, static_cast<Boxed *>(a.at(i))->value);
}

} // namespace
