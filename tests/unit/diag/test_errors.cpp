// Diagnostic records and error lists: order at the end of a call, out of memory, frozen records,
// positional access and the per-thread current list.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "xuerror.h"
#include "xumemory.h"
#include "xuthrinf.h"

namespace {

// The buffer takes the five characters of a state and the terminator.
std::u16string stateOf(const XuError *r) {
    char16_t s[6];
    r->sqlState(s);
    return s;
}

// Each UTF-16 unit is cut down to one char, which is right for the ASCII characters of SQL states
// and would garble anything else.
std::string narrow(const std::u16string &s) { return std::string(s.begin(), s.end()); }

class ErrorTest : public ::testing::Test {
protected:
    void SetUp() override { pushThreadErrorList(&list); }
    void TearDown() override {
        ramTestFailAllocations(0);
        popThreadErrorList();
    }
    // Creates a record, posts it to the thread's current list, which is the fixture's, and then
    // fills in state and row. A row of -1 stands for no row.
    XuError *post(const char *state, int64_t row = -1, int warning = 0) {
        XuError *r = postRecord(list.newRecordW(1, u"", warning, 0, 0));
        r->setSqlState(state);
        r->rowNumber = row;
        return r;
    }
    // Lists the records in their present order, with the row added where there is one: 42000 in
    // row 2 becomes 42000@2, while row -1 gives the bare state.
    std::vector<std::string> order() {
        std::vector<std::string> out;
        for (XUSIZE_T i = 0; i < list.count; ++i) {
            XuError *r = list.recordAt(i);
            out.push_back(narrow(stateOf(r)) + (r->rowNumber >= 0 ? "@" + std::to_string(r->rowNumber) : ""));
        }
        return out;
    }
    XuErrorList list;
};

TEST_F(ErrorTest, RecordOrderAtTheEndOfACall) {
    struct Case {
        std::vector<std::pair<const char *, int64_t>> posted;
        std::vector<std::string> sorted;
    } cases[] = {
        {{{"42000", 2}, {"01004", -1}, {"08S01", -1}, {"IM001", -1}}, {"08S01", "42000@2", "IM001", "01004"}},
        {{{"22003", 5}, {"22003", -1}}, {"22003", "22003@5"}},
        {{{"01004", -1}, {"01S01", 3}, {"08S01", 1}}, {"08S01@1", "01S01@3", "01004"}},
        // Different classes of the standard group keep posting order, either way round.
        {{{"42000", -1}, {"23000", -1}, {"HY000", -1}}, {"42000", "23000", "HY000"}},
        {{{"HY000", -1}, {"23000", -1}, {"42000", -1}}, {"HY000", "23000", "42000"}},
        // Same class orders by row; classes stay grouped by first appearance.
        {{{"42000", 5}, {"23000", 1}, {"42S02", 1}}, {"42S02@1", "42000@5", "23000@1"}},
        // Outside the ranked classes rows decide, then posting order.
        {{{"01S02", 2}, {"01004", 1}, {"01000", 1}}, {"01004@1", "01000@1", "01S02@2"}},
    };
    for (const Case &c : cases) {
        // All cases share the fixture's list, so the records of the previous one must go first.
        list.clear();
        for (auto &[state, row] : c.posted)
            post(state, row);
        // In the first case 08S01 moves to the front although 42000 was posted before it and has a
        // row. IM001 comes after the standard classes, and the 01 class ends the list.
        ASSERT_EQ(list.sort(), 0);
        EXPECT_EQ(order(), c.sorted);
    }
}

// Whatever is posted, the result is the order of one consistent ranking, and sorting again changes
// nothing.
TEST_F(ErrorTest, RecordOrderIsConsistentOnRandomLists) {
    // The states cover each rank, with several classes inside the standard range and several
    // states outside it. S1000 lies above HZ and 02000 below 03, so both fall into the last rank.
    const char *states[] = {"08S01", "01S01", "42000", "42S02", "23000", "HY000",
                            "HY001", "IM002", "01004", "01000", "S1000", "02000"};
    // A fixed seed makes a failing round repeat exactly.
    std::mt19937 rng(3);
    for (int round = 0; round < 50; ++round) {
        list.clear();
        int n = 2 + int(rng() % 40);
        std::vector<XuError *> posted;
        // Rows run from -1 to 2, so with up to 41 records ties are frequent and posting order gets
        // to decide.
        for (int i = 0; i < n; ++i)
            posted.push_back(post(states[rng() % 12], int64_t(rng() % 4) - 1));
        ASSERT_EQ(list.sort(), 0);
        // The pointers are copied, so the second sort is compared by record identity and not by
        // equal-looking content.
        std::vector<void *> first(list.items, list.items + list.count);
        ASSERT_EQ(list.sort(), 0);
        EXPECT_EQ(std::vector<void *>(list.items, list.items + list.count), first);
        // States the ranking independently of the sort: 08S01, 01S01, the classes 03 to HZ, then
        // IM, then the rest.
        auto rank = [](const std::u16string &s) {
            if (s == u"08S01")
                return 0;
            if (s == u"01S01")
                return 1;
            std::u16string c = s.substr(0, 2);
            if (c >= u"03" && c <= u"HZ")
                return 2;
            return c == u"IM" ? 3 : 4;
        };
        // Gives the posting position of a record, needed because sorting moves the list's own
        // pointers around.
        auto postedAt = [&](XuError *r) {
            return std::find(posted.begin(), posted.end(), r) - posted.begin();
        };
        for (XUSIZE_T i = 1; i < list.count; ++i) {
            XuError *a = list.recordAt(i - 1), *b = list.recordAt(i);
            int ra = rank(stateOf(a)), rb = rank(stateOf(b));
            ASSERT_LE(ra, rb);
            if (ra != rb)
                continue;
            bool sameClass = stateOf(a).substr(0, 2) == stateOf(b).substr(0, 2);
            // Neighbours of different standard classes are ordered by when their class first
            // appeared, so their rows say nothing about each other.
            if (ra == 2 && !sameClass)
                continue;
            ASSERT_LE(a->rowNumber, b->rowNumber);
            if (a->rowNumber == b->rowNumber) {
                // Equal rank and row leave posting order as the tie-breaker; it is strict because
                // two records cannot share a position.
                ASSERT_LT(postedAt(a), postedAt(b));
            }
        }
    }
}

TEST_F(ErrorTest, SqlStateFallbacks) {
    // With no state set, the record reports HY000, or HY001 once it is flagged as out of memory. A
    // state set explicitly wins even though the flag is still on.
    XuError plain(0, u"", 0, 0, 0);
    EXPECT_EQ(stateOf(&plain), u"HY000");
    plain.flags |= XuError::flagOutOfMemory;
    EXPECT_EQ(stateOf(&plain), u"HY001");
    plain.setSqlState("42S02");
    EXPECT_EQ(stateOf(&plain), u"42S02");
    // The list holds this record ready, since nothing could be allocated for it at the moment it
    // is needed. Both text forms must be readable.
    XuError *oom = list.staticOutOfMemoryRecord();
    EXPECT_EQ(stateOf(oom), u"HY001");
    EXPECT_EQ(std::u16string(oom->messageTextW()), u"Out Of Memory");
    EXPECT_STREQ(oom->messageText(), "Out Of Memory");
    EXPECT_EQ(oom->messageNumber, 30190);
}

TEST_F(ErrorTest, OutOfMemoryDuringACall) {
    // The record for the posted error cannot be created. The caller gets the dummy instead of null
    // and can go on chaining inserts.
    ramTestFailAllocations(1);
    XuError *r = postError(2709);
    EXPECT_EQ(r, list.staticDummyRecord());
    EXPECT_TRUE(list.hasErrors());
    // The pending out-of-memory state counts as one error although no record is stored, and last()
    // presents the static record for it.
    EXPECT_EQ(list.errorCount, 1u);
    EXPECT_EQ(list.severity(), 0) << "the array itself holds no record";
    EXPECT_EQ(list.last(), list.staticOutOfMemoryRecord());
    noteOutOfMemory();
    EXPECT_EQ(list.errorCount, 1u) << "a second failure changes nothing";

    // Memory is available again, so the pending state becomes an ordinary record with a number and
    // text of its own, already turned into a warning.
    list.downgradeAll();
    EXPECT_FALSE(list.isOutOfMemory());
    ASSERT_EQ(list.count, 1u);
    XuError *real = list.recordAt(0);
    EXPECT_TRUE(real->isWarning());
    EXPECT_EQ(real->messageNumber, 2);
    EXPECT_EQ(std::u16string(real->messageTextW()), u"Out Of Memory");
    EXPECT_EQ(list.errorCount, 0u);
    EXPECT_EQ(list.warningCount, 1u);
    // A list with nothing but warnings has severity 3; an error would make it 1.
    EXPECT_EQ(list.severity(), 3);
}

TEST_F(ErrorTest, TakingThePendingOutOfMemoryRecordEndsIt) {
    post("42000");
    noteOutOfMemory();
    EXPECT_EQ(list.errorCount, 2u);
    // The pending state comes out ahead of the real record although it was noted later. Taking it
    // ends the state and lowers the error count from 2 to 1.
    EXPECT_EQ(list.takeFirst(), list.staticOutOfMemoryRecord());
    EXPECT_FALSE(list.isOutOfMemory());
    EXPECT_EQ(list.errorCount, 1u);
    XuError *r = list.takeLast();
    ASSERT_NE(r, nullptr);
    // A taken record no longer belongs to the list, so the caller must delete it.
    EXPECT_EQ(r->ownerList, nullptr);
    EXPECT_EQ(list.errorCount, 0u);
    delete r;
    EXPECT_EQ(list.takeLast(), nullptr);
}

TEST_F(ErrorTest, ListThatDropsRecordsWhenMemoryRunsOut) {
    // The second argument of 0 makes a list that gives up records once memory runs out.
    XuErrorList dropping(nullptr, 0);
    pushThreadErrorList(&dropping);
    postError(1);
    postError(2);
    noteOutOfMemory();
    EXPECT_EQ(dropping.count, 1u);
    // One stored record and the pending state make two errors.
    EXPECT_EQ(dropping.errorCount, 2u);
    popThreadErrorList();
}

TEST_F(ErrorTest, FrozenDummyIgnoresInserts) {
    // Posting null, as after a failed creation, yields the dummy too.
    XuError *dummy = postRecord(nullptr);
    EXPECT_EQ(dummy, list.staticDummyRecord());
    // Each call hands back the record it was called on, so callers need no null check. The dummy
    // stores none of the text, or one failed message would show up in the next.
    XuError *chained = dummy->addTextW(u"x")->addSigned(-3)->addUnsigned(4)->addText("y")->appendTextW(u"z");
    EXPECT_EQ(chained, dummy);
    EXPECT_EQ(std::u16string(dummy->messageTextW()), u"");
    EXPECT_EQ(dummy->setSqlState("42000"), dummy);
    EXPECT_EQ(stateOf(dummy), u"HY000");
    // The list is empty, so there is no record at position 5 to change.
    EXPECT_EQ(setMessageAt(2709, 5), dummy);
}

TEST_F(ErrorTest, CountsFollowWarningsAndDowngrades) {
    post("42000");
    post("01004", -1, 1);
    post("22003");
    EXPECT_EQ(list.severity(), 1);
    EXPECT_FALSE(list.onlyWarnings());
    // The downgrade reaches the 22003 at the end and leaves the 42000 at the front: one error, two
    // warnings.
    list.downgradeFrom(2);
    EXPECT_EQ(list.errorCount, 1u);
    EXPECT_EQ(list.warningCount, 2u);
    list.recordAt(0)->downgradeToWarning();
    // The second call finds a warning already and must not shift the counts again.
    list.recordAt(0)->downgradeToWarning();
    EXPECT_EQ(list.errorCount, 0u);
    EXPECT_EQ(list.warningCount, 3u);
    EXPECT_TRUE(list.onlyWarnings());
    EXPECT_EQ(list.severity(), 3);
}

TEST_F(ErrorTest, PositionalAccessUsesTheFullIndex) {
    // More than 65535 records, so an index cut to 16 bits would pick the wrong one.
    for (int i = 0; i < 70001; ++i)
        ASSERT_EQ(list.add(list.newRecordW(7, u"", 0, 0, 0)), 0);
    XuError *lastRecord = list.recordAt(70000);
    EXPECT_EQ(list.at(70000), lastRecord);
    // Positional access leaves the cursor one past the record returned, so next() continues from
    // there and finds the end.
    EXPECT_EQ(list.cursor, 70001u);
    EXPECT_EQ(list.next(), nullptr);
    EXPECT_EQ(list.at(70001), nullptr);
    // The last record moves to position 3 by itself, without any sorting.
    list.moveLastTo(3);
    EXPECT_EQ(list.recordAt(3), lastRecord);
    // first() also resets the cursor, which is why the following next() gives record 1.
    EXPECT_EQ(list.first(), list.recordAt(0));
    EXPECT_EQ(list.next(), list.recordAt(1));
}

TEST_F(ErrorTest, CopyFromCarriesRecordsAndPendingState) {
    XuErrorList other;
    // The posting functions work on the thread's current list, so the source list is current while
    // it is filled and taken off before the copy.
    pushThreadErrorList(&other);
    XuError *r = postWarning(0);
    // The placeholder comes in with the appended text and is filled by the next insert, giving
    // "copied text".
    r->appendTextW(u"copied %s1");
    r->addTextW(u"text");
    r->setSqlState("01S02");
    noteOutOfMemory();
    popThreadErrorList();
    ASSERT_EQ(list.copyFrom(other), 0);
    EXPECT_TRUE(list.isOutOfMemory());
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(std::u16string(list.recordAt(0)->messageTextW()), u"copied text");
    EXPECT_EQ(stateOf(list.recordAt(0)), u"01S02");
    // The warning comes from the copied record and the error from the pending state, which is
    // copied with it.
    EXPECT_EQ(list.warningCount, 1u);
    EXPECT_EQ(list.errorCount, 1u);
}

TEST_F(ErrorTest, BadUtf8InsertIsRetriedInTheSystemCodePage) {
    XuError *r = postRecord(list.newRecordW(1, u"[%s1] [%s2]", 0, 0, 0));
    // The first insert is valid UTF-8. The byte FF cannot occur in UTF-8, so the second one has to
    // be converted in another way.
    r->addText("caf\xC3\xA9")->addText("bad \xFF byte");
    std::u16string text = r->messageTextW();
    // How the odd byte reads depends on the system code page, so the comparison stops just before
    // it.
    EXPECT_EQ(text.rfind(u"[café] [bad ", 0), 0u) << std::string(text.begin(), text.end());
    EXPECT_EQ(text.find(u"<unknown>"), std::u16string::npos);
    EXPECT_EQ(list.count, 1u) << "the failed UTF-8 attempt leaves no record";
    EXPECT_EQ(std::string(r->messageText()).rfind("[caf\xC3\xA9] [bad ", 0), 0u);
}

TEST_F(ErrorTest, BadUtf8InsertWhileOutOfMemoryReadsUnknown) {
    XuError *r = postRecord(list.newRecordW(1, u"<%s1>", 0, 0, 0));
    noteOutOfMemory();
    // C3 announces a second byte that does not follow. With out of memory pending, the insert
    // reads <unknown>, and the template's own brackets double the angle signs.
    EXPECT_EQ(r->addText("\xC3"), r);
    EXPECT_EQ(std::u16string(r->messageTextW()), u"<<unknown>>");
    ASSERT_EQ(list.count, 2u) << "the conversion's own diagnostic stays";
    EXPECT_EQ(list.recordAt(1)->messageNumber, 2737);
}

TEST_F(ErrorTest, AppendedTextIsNumberedFromOne) {
    XuError *r = postRecord(list.newRecordW(1, u"first %s1.", 0, 0, 0));
    r->addTextW(u"A");
    // Placeholders in appended text count from 1 again. The next inserts therefore fill the new
    // %s1 and %d2 and leave the A already placed alone.
    EXPECT_EQ(appendToLastDiagnosticW(u" then %s1 and %d2."), r);
    r->addTextW(u"B")->addSigned(-7);
    EXPECT_EQ(std::u16string(r->messageTextW()), u"first A. then B and -7.");
    // The narrow form starts a new numbering in the same way.
    appendToLastDiagnostic(" bytes %s1");
    r->addTextW(u"C");
    EXPECT_EQ(std::u16string(r->messageTextW()), u"first A. then B and -7. bytes C");
}

TEST_F(ErrorTest, OwnTextCanBeAppendedAndSetAgain) {
    XuError *r = postRecord(list.newRecordW(1, u"abc", 0, 0, 0));
    // Each pass doubles the text, so six passes make 3 * 64 = 192 characters.
    for (int i = 0; i < 6; ++i)
        appendToLastDiagnosticW(r->messageTextW()); // the buffer moves while it is read
    EXPECT_EQ(std::u16string(r->messageTextW()).size(), 3u * 64);
    // The source is the last 192 - 189 = 3 characters of the record's own buffer, so they must be
    // read before that buffer is overwritten or freed.
    r->text.setText(r->messageTextW() + 189);
    EXPECT_EQ(std::u16string(r->messageTextW()), u"abc");
}

TEST_F(ErrorTest, DiscardLastDeletesOnlyRealRecords) {
    post("42000");
    discardLastDiagnostic();
    EXPECT_EQ(list.count, 0u);
    noteOutOfMemory();
    // Here the last diagnostic is the pending state. Discarding it ends the state but must not
    // delete the static record, which is part of the list.
    discardLastDiagnostic();
    EXPECT_FALSE(list.isOutOfMemory());
    EXPECT_EQ(list.errorCount, 0u);
    // On an empty list this does nothing, and the number of the last message then reads 0.
    discardLastDiagnostic();
    EXPECT_EQ(lastDiagnostic(), nullptr);
    EXPECT_EQ(lastMessageNumber(), 0);
}

TEST(CurrentList, PushPopAndOwner) {
    EXPECT_EQ(popThreadErrorList(), nullptr) << "an empty slot stays empty";
    XuObject handle;
    XuErrorList outer(&handle), inner;
    pushThreadErrorList(&outer);
    EXPECT_EQ(currentErrorListConnection(), &handle);
    pushThreadErrorList(&inner);
    EXPECT_EQ(currentErrorList(), &inner);
    // The lists themselves form the stack: each remembers the one it covered, and popping makes
    // that one current again.
    EXPECT_EQ(inner.previous, &outer);
    EXPECT_EQ(inner.slotAddress, threadSlotAddress(0));
    EXPECT_EQ(popThreadErrorList(), &inner);
    EXPECT_EQ(currentErrorList(), &outer);
    {
        XuErrorList shortLived;
        pushThreadErrorList(&shortLived);
    }
    EXPECT_EQ(currentErrorList(), &outer) << "a list that dies while current is taken off";
    EXPECT_EQ(popThreadErrorList(), &outer);
    EXPECT_EQ(currentErrorList(), nullptr);
}

TEST(CurrentList, NoListMeansNowhereToPost) {
    ASSERT_EQ(currentErrorList(), nullptr);
    // Without a list the caller still gets a frozen record, so code that chains inserts works
    // outside a call as well.
    XuError *r = postError(2709);
    EXPECT_TRUE(r->isFrozen());
    noteOutOfMemory(); // nothing to mark, nothing to crash
    EXPECT_EQ(lastDiagnostic(), nullptr);
}

TEST(ThreadRecords, EachThreadStartsCleanAndEndsItsRecord) {
    XuErrorList mainList;
    pushThreadErrorList(&mainList);
    std::vector<uint64_t> ids;
    for (int i = 0; i < 64; ++i) {
        uint64_t id = 0;
        // Starts out non-null, so the null seen later can only have been written by the thread.
        void *slotSeen = &id;
        std::thread t([&] {
            slotSeen = threadSlot(0);
            id = currentThreadId();
            XuErrorList own;
            pushThreadErrorList(&own); // left pushed on purpose: the thread ends with it
            postError(1);
        });
        // The thread writes both variables through references, so they may be read only after the
        // join.
        t.join();
        EXPECT_EQ(slotSeen, nullptr) << "a new thread never sees another thread's list";
        // Despite its name, the function creates nothing for an identifier whose thread has ended.
        EXPECT_EQ(findOrCreateThreadInfo(id), nullptr) << "the ended thread's record is gone";
        ids.push_back(id);
    }
    // Sorting puts equal identifiers side by side, the only place where std::unique finds them.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "identifiers are never reused";
    // The slot belongs to each thread separately, so 64 threads pushing lists leave this one's
    // untouched.
    EXPECT_EQ(currentErrorList(), &mainList);
    EXPECT_EQ(findOrCreateThreadInfo(currentThreadId()), currentThreadInfo());
    popThreadErrorList();
}

} // namespace
