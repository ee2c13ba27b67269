// Containers on their edges: growth, sizing, ordered insertion, lists and bit arrays.
#include <gtest/gtest.h>

#include <vector>

#include "xuarray.h"
#include "xubitarr.h"
#include "xuerror.h"
#include "xulist.h"
#include "xumemory.h"
#include "xusorted.h"

namespace {

// An element with a key and an identity, counting its deletions.
class Item : public XuObject {
public:
    Item(int k, int i, int *deaths = nullptr) : key(k), id(i), deaths_(deaths) {}
    // The counter is optional; probes and items whose deletion is of no interest pass none.
    ~Item() override {
        if (deaths_)
            ++*deaths_;
    }
    int compare(const XuObject *other) const override {
        int o = static_cast<const Item *>(other)->key;
        // The comparison gives -1, 0 or 1. Subtracting the keys instead could overflow for values
        // far apart.
        return (key > o) - (key < o);
    }
    int key, id;

private:
    int *deaths_;
};

class ContainerTest : public ::testing::Test {
protected:
    // The containers report failures to the thread's current list, so one must be in place before
    // a test makes an allocation fail.
    void SetUp() override { pushThreadErrorList(&list); }
    void TearDown() override {
        // A failure that was requested but not used up must not reach the next test.
        ramTestFailAllocations(0);
        popThreadErrorList();
    }
    XuErrorList list;
};

// Turns a small number into a distinguishable pointer value. It points nowhere, so it must not go
// into an array that owns its items.
void *num(uintptr_t v) { return reinterpret_cast<void *>(v); }

TEST_F(ContainerTest, InsertIntoFullArrayGrowsByStep) {
    XuArray a;
    for (uintptr_t i = 0; i < 16; ++i)
        ASSERT_EQ(a.insertAt(num(i + 1), i), 0);
    EXPECT_EQ(a.capacity, 16u);
    // The array is full at 16, so it grows by another 16 and the slots from 5 on move up by one:
    // num(6) goes from 5 to 6 and num(16) from 15 to 16.
    ASSERT_EQ(a.insertAt(num(99), 5), 0);
    EXPECT_EQ(a.capacity, 32u);
    EXPECT_EQ(a.count, 17u);
    EXPECT_EQ(a.at(5), num(99));
    EXPECT_EQ(a.at(6), num(6));
    EXPECT_EQ(a.at(16), num(16));
    // With 17 items, index 17 would still append, but 19 would leave a gap.
    EXPECT_EQ(a.insertAt(num(1), 19), 1) << "an index past the count is refused";
}

TEST_F(ContainerTest, GrowStepZeroDoubles) {
    struct Case {
        XUSIZE_T start, expected;
    } cases[] = {{0, 1}, {1, 2}, {8, 16}};
    for (const Case &c : cases) {
        XuArray a;
        // The first case has no block at all, and doubling zero would stay at zero; growth must
        // give 1 there.
        if (c.start) {
            ASSERT_EQ(a.allocate(c.start), 0);
        }
        ASSERT_EQ(a.grow(0, 1), 0);
        EXPECT_EQ(a.capacity, c.expected) << c.start;
    }
}

TEST_F(ContainerTest, GrowWithoutKeepKeepsCountedItems) {
    XuArray a;
    a.append(num(7));
    a.append(num(8));
    // The step is added to the capacity, 16 + 10 = 26. The second argument of 0 does not cost the
    // two counted items.
    ASSERT_EQ(a.grow(10, 0), 0);
    EXPECT_EQ(a.capacity, 26u);
    EXPECT_EQ(a.count, 2u);
    EXPECT_EQ(a.at(0), num(7));
    EXPECT_EQ(a.at(1), num(8));
    EXPECT_EQ(a.items[2], nullptr);
}

TEST_F(ContainerTest, AllocateClearsEverySlot) {
    XuArray a;
    // The size is above 65535, so a 16-bit counter in the clearing loop or the capacity would
    // show. Allocating makes room but adds no items.
    ASSERT_EQ(a.allocate(70000), 0);
    EXPECT_EQ(a.capacity, 70000u);
    EXPECT_EQ(a.count, 0u);
    for (XUSIZE_T i = 0; i < 70000; ++i)
        ASSERT_EQ(a.items[i], nullptr) << i;
}

TEST_F(ContainerTest, AllocateFailureLeavesNoBlock) {
    XuArray a;
    // Makes the next allocation fail.
    ramTestFailAllocations(1);
    EXPECT_EQ(a.allocate(8), 1);
    EXPECT_EQ(a.items, nullptr);
    EXPECT_EQ(a.capacity, 0u);
    EXPECT_TRUE(list.isOutOfMemory());
}

TEST_F(ContainerTest, GrowFailureLeavesArrayUnchanged) {
    XuArray a;
    a.append(num(1));
    // The old address is kept to show that a failed growth neither frees nor replaces the block.
    void **block = a.items;
    ramTestFailAllocations(1);
    EXPECT_EQ(a.grow(4, 1), 1);
    EXPECT_EQ(a.items, block);
    EXPECT_EQ(a.capacity, 16u);
    EXPECT_EQ(a.count, 1u);
}

TEST_F(ContainerTest, SetSizeOnOwnedBlockClearsNewSlots) {
    XuArray a;
    a.append(num(5));
    // Sizing sets the count as well and takes exactly 40 slots, not the 48 that steps of 16 would
    // reach.
    ASSERT_EQ(a.setSize(40), 0);
    EXPECT_EQ(a.capacity, 40u);
    EXPECT_EQ(a.count, 40u);
    EXPECT_EQ(a.at(0), num(5));
    for (XUSIZE_T i = 1; i < 40; ++i)
        ASSERT_EQ(a.items[i], nullptr);
    // Size 0 gives the block back, unlike a plain removal of items.
    ASSERT_EQ(a.setSize(0), 0);
    EXPECT_EQ(a.items, nullptr);
    EXPECT_EQ(a.capacity, 0u);
}

TEST_F(ContainerTest, SetSizeNeverClaimsMoreOfAForeignBlock) {
    void *foreign[4] = {num(1), num(2), num(3), num(4)};
    XuArray a;
    // The array is pointed at memory it did not allocate. It may use that block but must not free
    // it.
    a.items = foreign;
    a.capacity = 4;
    a.count = 2;
    // Slot 2 physically holds num(3), but the count was 2, so the value was not an item and the
    // slot is emptied when the size takes it in.
    ASSERT_EQ(a.setSize(3), 0);
    EXPECT_EQ(a.items, foreign);
    EXPECT_EQ(a.capacity, 4u);
    EXPECT_EQ(a.at(2), nullptr) << "a slot the array never held counts as empty";
    ASSERT_EQ(a.setSize(10), 0);
    EXPECT_NE(a.items, foreign) << "growing past a foreign block moves to an own block";
    EXPECT_EQ(a.capacity, 10u);
    EXPECT_EQ(a.at(0), num(1));
    EXPECT_EQ(a.at(1), num(2));
    EXPECT_EQ(a.at(9), nullptr);
    // The last foreign slot lay beyond each size used inside that block, so it must be untouched.
    EXPECT_EQ(foreign[3], num(4));
}

TEST_F(ContainerTest, OwnedItemsAreDeletedOnce) {
    int deaths = 0;
    {
        XuArray a;
        a.flags |= XuArray::ownsItems;
        for (int i = 0; i < 5; ++i)
            a.append(new Item(i, i, &deaths));
        // A null among owned items takes a slot and a place in the count but has nothing to
        // delete.
        a.append(nullptr);
        a.deleteAt(1);
        EXPECT_EQ(deaths, 1);
        Item *kept = static_cast<Item *>(a.at(1));
        // Removing hands the item back to the caller, who deletes it, whereas deleteAt destroys it
        // at once.
        a.removeAt(1);
        EXPECT_EQ(deaths, 1);
        delete kept;
        EXPECT_EQ(a.count, 4u);
    }
    // One died in deleteAt, one by hand and three with the array; its fourth slot held the null.
    EXPECT_EQ(deaths, 5);
}

TEST_F(ContainerTest, PVoidArrayFreesItsAllocations) {
    XuArrayPVoid a;
    a.flags |= XuArray::ownsItems | XuArray::walkCapacity;
    void *first = ramAlloc(10);
    a.append(first);
    a.append(ramAlloc(20));
    a.append(ramAlloc(30));
    a.removeAt(0); // removed, not freed; the moved slots must not be freed twice
    ramFree(first);
    EXPECT_EQ(a.count, 2u);
    // The two remaining allocations moved down to slots 0 and 1. If slot 2 kept its old pointer, a
    // release that goes through the whole capacity would free that allocation a second time.
    EXPECT_EQ(a.items[2], nullptr);
}

TEST_F(ContainerTest, SizeArraysHoldValues) {
    XuArrayXUSIZE_T u;
    XuArrayXUSSIZE_T s;
    // The number itself is stored in the slot, so the largest unsigned value and a negative one
    // must both come back unchanged.
    u.appendValue(UINT64_MAX);
    s.appendValue(-5);
    EXPECT_EQ(u.valueAt(0), UINT64_MAX);
    EXPECT_EQ(s.valueAt(0), -5);
}

TEST_F(ContainerTest, SortedInsertGoesBehindEqualElements) {
    XuSortedArray a;
    a.flags |= XuArray::ownsItems;
    a.insert(new Item(5, 0));
    a.insert(new Item(1, 1));
    for (int id = 2; id <= 4; ++id)
        a.insert(new Item(3, id));
    a.insert(new Item(3, 9));
    std::vector<int> ids;
    for (XUSIZE_T i = 0; i < a.count; ++i)
        ids.push_back(static_cast<Item *>(a.at(i))->id);
    // Key 1 has id 1, the four elements with key 3 follow in the order they were inserted, and key
    // 5 with id 0 comes last.
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 9, 0}));
}

TEST_F(ContainerTest, SortedFindPosition) {
    XuSortedArray a;
    a.flags |= XuArray::ownsItems;
    for (int k : {10, 20, 30})
        a.insert(new Item(k, k));
    // For a missing key the index is where it would be inserted: 15 belongs at 1, between 10 and
    // 20, and 35 at 3, the count.
    struct Case {
        int key, found;
        XUSIZE_T index;
    } cases[] = {{5, 0, 0}, {10, 1, 0}, {15, 0, 1}, {30, 1, 2}, {35, 0, 3}, {25, 0, 2}};
    for (const Case &c : cases) {
        Item probe(c.key, 0);
        // Starting from 99 shows that the index is written even when nothing is found.
        XUSIZE_T index = 99;
        EXPECT_EQ(a.findPosition(&probe, index), c.found) << c.key;
        EXPECT_EQ(index, c.index) << c.key;
    }
}

TEST_F(ContainerTest, SortedInsertWithOrderBitAppends) {
    XuSortedArray a;
    a.flags |= XuArray::ownsItems;
    // Insertion leaves the elements in arrival order, 5 then 1, until sort() is called.
    a.orderFlags = XuSortedArray::appendOnInsert;
    a.insert(new Item(5, 0));
    a.insert(new Item(1, 1));
    EXPECT_EQ(static_cast<Item *>(a.at(1))->key, 1);
    ASSERT_EQ(a.sort(), 0);
    EXPECT_EQ(static_cast<Item *>(a.at(0))->key, 1);
}

TEST_F(ContainerTest, RemoveDuplicatesDeletesFollowers) {
    // Declared before the array, so that the counter still exists when the array deletes its
    // remaining items.
    int deaths = 0;
    XuSortedArray a;
    a.flags |= XuArray::ownsItems;
    for (int k : {1, 1, 2, 3, 3, 3})
        a.insert(new Item(k, 0, &deaths));
    // The first of each run stays. One follower of key 1 and two of key 3 go, which makes three
    // deletions and three items left.
    a.removeDuplicates();
    EXPECT_EQ(a.count, 3u);
    EXPECT_EQ(deaths, 3);
}

TEST_F(ContainerTest, SingleListRemovesAnywhere) {
    XuNode n[3];
    XuList l;
    l.append(&n[0]);
    // The list is a ring whose last node points to the first, so a single node points to itself.
    EXPECT_EQ(n[0].next, &n[0]);
    l.append(&n[1]);
    l.append(&n[2]);
    EXPECT_EQ(l.first(), &n[0]);
    // The cursor stands on the node about to go and must be cleared, or it would keep pointing at
    // a node outside the list.
    l.cursor = &n[2];
    EXPECT_EQ(l.remove(&n[2]), 0);
    EXPECT_EQ(l.last, &n[1]);
    EXPECT_EQ(l.cursor, nullptr);
    EXPECT_EQ(n[1].next, &n[0]);
    XuNode stranger;
    EXPECT_EQ(l.remove(&stranger), 1);
    EXPECT_EQ(l.remove(&n[0]), 0);
    EXPECT_EQ(l.remove(&n[1]), 0);
    EXPECT_EQ(l.last, nullptr);
    EXPECT_EQ(l.count, 0u);
}

TEST_F(ContainerTest, DoubleListNodeAtAndDeleteAll) {
    int deaths = 0;
    class Counted : public XuDNode {
    public:
        explicit Counted(int *d) : d_(d) {}
        ~Counted() override { ++*d_; }
        int *d_;
    };
    XuDList l;
    Counted *nodes[4];
    for (auto &p : nodes) {
        p = new Counted(&deaths);
        l.append(p);
    }
    // Looking up a position also moves the cursor there, and a position past the end clears it.
    EXPECT_EQ(l.nodeAt(2), nodes[2]);
    EXPECT_EQ(l.cursor, nodes[2]);
    EXPECT_EQ(l.nodeAt(4), nullptr);
    EXPECT_EQ(l.cursor, nullptr);
    EXPECT_EQ(l.nodeAt(9), nullptr);
    // Removal detaches the node and closes the ring in both directions, but the node stays alive
    // for the caller to delete.
    l.remove(nodes[3]);
    EXPECT_EQ(l.last, nodes[2]);
    EXPECT_EQ(nodes[2]->next, nodes[0]);
    EXPECT_EQ(nodes[0]->previous, nodes[2]);
    delete nodes[3];
    l.deleteAll();
    EXPECT_EQ(deaths, 4);
    EXPECT_EQ(l.count, 0u);
    EXPECT_EQ(l.last, nullptr);
}

TEST_F(ContainerTest, BitArrayResize) {
    XuBitArray b;
    ASSERT_EQ(b.resize(0), 0);
    // Even an empty set has a block, so testing a bit needs no check for null.
    EXPECT_NE(b.bytes, nullptr);
    EXPECT_EQ(b.test(0), 0);
    // 17 bits need three bytes, the last of them for bit 16 alone.
    ASSERT_EQ(b.resize(17), 0);
    for (XUSIZE_T i = 0; i < 17; ++i)
        EXPECT_EQ(b.test(i), 0);
    b.set(16);
    b.set(3);
    // Bit 16 is the lowest bit of byte 2, and bit 3 gives 1 << 3 = 8 in byte 0.
    EXPECT_EQ(b.bytes[2], 1);
    EXPECT_EQ(b.bytes[0], 8);
    b.set(17); // outside the set: ignored
    EXPECT_EQ(b.test(17), 0);
    ramTestFailAllocations(1);
    EXPECT_EQ(b.resize(100), 1);
    EXPECT_EQ(b.test(16), 1) << "a failed resize keeps the old bits";
}

} // namespace
