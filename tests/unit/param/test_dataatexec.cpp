// Data at execution: SQLPutData pieces, their limits and order, and what reaches the database layer.
#include "paramtest.h"

#include <vector>

#include "basepara.h"

namespace {

// Feeds parameter values piece by piece to the data-at-execution functions, with a recording
// callback standing where the database layer would be. Pieces normally gather in the buffer and
// leave in one call when the value is finished, while fixed-size values and streamed long data go
// out as they arrive. The state and the buffer carry over from one piece to the next, so a test
// that starts another value sets the state back and, as a rule, resets the buffer.
struct Sent {
    int32_t number;
    std::string data;
    int64_t length;
    int mode;
};

class DataAtExecTest : public paramtest::PostingTest {
protected:
    // Static, so that it can be passed as a plain function pointer; the fixture travels in owner.
    // The call is recorded before a refusal is reported, so refused values appear in sent as well.
    static int record(void *owner, int32_t number, const void *data, int64_t length, int mode) {
        auto *self = static_cast<DataAtExecTest *>(owner);
        // A NULL value arrives with a negative length, which must not be turned into a string
        // size. The raw length is kept beside the bytes, so NULL and empty data can still be told
        // apart.
        std::string bytes =
            data && length > 0 ? std::string(static_cast<const char *>(data), size_t(length)) : "";
        self->sent.push_back({number, bytes, length, mode});
        if (self->refuse) {
            postErrorCode(27); // the link broke while the value was sent
            return 1;
        }
        return 0;
    }
    // The fixed 3 is the parameter number that the tests look for in the recorded calls and in the
    // message texts.
    BasePutDataTarget target(int32_t cType, int32_t sqlType, int64_t length = 20, int64_t longLength = 0) {
        return BasePutDataTarget{3, cType, sqlType, length, longLength};
    }
    int put(const BasePutDataTarget &t, const void *data, int64_t length) {
        return putDataPiece(rules, t, &buffer, &state, data, length, record, this);
    }
    int finish(const BasePutDataTarget &t) { return finishPutData(rules, t, &buffer, record, this); }
    // Meant for buffered data only. After a NULL the count is SQL_NULL_DATA, and streaming counts
    // bytes that are not kept, so in neither case is it the size of data.
    std::string buffered() const {
        return std::string(buffer.data ? buffer.data : "", size_t(buffer.accumulated));
    }

    BaseParamRules rules;
    BasePutDataBuffer buffer;
    int32_t state = PARAM_STATE_MUST_PUT;
    std::vector<Sent> sent;
    bool refuse = false;
};

TEST_F(DataAtExecTest, CharacterPiecesAreJoinedAndSentOnce) {
    auto t = target(SQL_C_CHAR, SQL_VARCHAR);
    ASSERT_EQ(put(t, "abc", 3), 0);
    EXPECT_EQ(state, PARAM_STATE_CAN_PUT);
    ASSERT_EQ(put(t, "def", 3), 0);
    // SQL_NTS measures up to the first zero, so this piece adds 2 bytes. With the empty piece
    // after it the total is 3 + 3 + 2 + 0 = 8.
    ASSERT_EQ(put(t, "gh\0ignored", SQL_NTS), 0);
    ASSERT_EQ(put(t, "", 0), 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(buffer.accumulated, 8);
    ASSERT_EQ(finish(t), 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, "abcdefgh");
    EXPECT_EQ(sent[0].length, 8);
    EXPECT_EQ(sent[0].mode, 0);
    EXPECT_EQ(sent[0].number, 3);
    EXPECT_EQ(states(), "");
}

TEST_F(DataAtExecTest, WideTerminatedDataCountsBytes) {
    auto t = target(SQL_C_WCHAR, SQL_WVARCHAR);
    const char16_t two[] = u"ab";
    ASSERT_EQ(put(t, two, SQL_NTS), 0);
    // The count is in bytes: two characters of two bytes each.
    EXPECT_EQ(buffer.accumulated, 4);
}

// After NEED_DATA the application must call SQLParamData, and after MUST_PUT at least one
// SQLPutData. Only CAN_PUT allows either, since a first piece is in and more may follow.
TEST_F(DataAtExecTest, WrongOrderIsASequenceError) {
    struct {
        int32_t state;
        bool paramDataAllowed;
        bool putDataAllowed;
    } cases[] = {
        {0, false, false},
        {1, false, false},
        {PARAM_STATE_NEED_DATA, true, false},
        {PARAM_STATE_MUST_PUT, false, true},
        {PARAM_STATE_CAN_PUT, true, true},
        {5, false, false},
        {6, false, false},
    };
    for (auto &c : cases) {
        clear();
        EXPECT_EQ(checkParamDataState(c.state), c.paramDataAllowed ? 0 : 1) << c.state;
        EXPECT_EQ(states(), c.paramDataAllowed ? "" : "HY010") << c.state;
        clear();
        state = c.state;
        // An empty buffer leaves the state as the only possible reason for a refusal.
        buffer.reset();
        EXPECT_EQ(put(target(SQL_C_CHAR, SQL_VARCHAR), "x", 1), c.putDataAllowed ? 0 : 1) << c.state;
        EXPECT_EQ(states(), c.putDataAllowed ? "" : "HY010") << c.state;
    }
    EXPECT_TRUE(sent.empty());
}

TEST_F(DataAtExecTest, NullIsOneWholePiece) {
    auto t = target(SQL_C_CHAR, SQL_VARCHAR);
    ASSERT_EQ(put(t, nullptr, SQL_NULL_DATA), 0);
    EXPECT_EQ(buffer.accumulated, SQL_NULL_DATA);
    // Once NULL is given, neither data nor a second NULL may follow. The refused pieces leave the
    // buffer alone, so finish still sends the NULL.
    EXPECT_EQ(put(t, "x", 1), 1);
    EXPECT_EQ(states(), "HY020");
    clear();
    EXPECT_EQ(put(t, nullptr, SQL_NULL_DATA), 1);
    EXPECT_EQ(states(), "HY020");
    ASSERT_EQ(finish(t), 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].length, SQL_NULL_DATA);

    // NULL after data.
    clear();
    buffer.reset();
    state = PARAM_STATE_MUST_PUT;
    ASSERT_EQ(put(t, "x", 1), 0);
    EXPECT_EQ(put(t, nullptr, SQL_NULL_DATA), 1);
    EXPECT_EQ(states(), "HY020");
}

TEST_F(DataAtExecTest, FixedSizeValueGoesAtOnceAndOnlyOnce) {
    auto t = target(SQL_C_LONG, SQL_INTEGER);
    int32_t v = 42;
    ASSERT_EQ(put(t, &v, 0), 0); // the length of a fixed-size value is not read
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mode, 0);
    EXPECT_EQ(sent[0].data.size(), 0u);
    EXPECT_EQ(state, PARAM_STATE_CAN_PUT);
    // A fixed-size value is complete after one piece, so a second is refused and not sent.
    EXPECT_EQ(put(t, &v, 4), 1);
    EXPECT_EQ(states(), "22003");
    EXPECT_EQ(sent.size(), 1u);
    // Finishing succeeds but sends nothing more, because the value went out with its piece.
    ASSERT_EQ(finish(t), 0);
    EXPECT_EQ(sent.size(), 1u);
}

// SQL_NTS has a meaning for character data only, so it is a bad length for SQL_C_LONG. A null
// pointer with a positive length has its own state, HY009.
TEST_F(DataAtExecTest, BadLengths) {
    struct {
        int32_t cType;
        int64_t length;
        const void *data;
        const char *state;
    } cases[] = {
        {SQL_C_CHAR, -5, "x", "HY090"},
        {SQL_C_LONG, SQL_NTS, "x", "HY090"},
        {SQL_C_BINARY, SQL_DATA_AT_EXEC, "x", "HY090"},
        {SQL_C_CHAR, 4, nullptr, "HY009"},
    };
    for (auto &c : cases) {
        clear();
        state = PARAM_STATE_MUST_PUT;
        buffer.reset();
        EXPECT_EQ(put(target(c.cType, SQL_VARCHAR), c.data, c.length), 1);
        EXPECT_EQ(states(), c.state);
        if (std::string(c.state) == "HY090") {
            EXPECT_EQ(lastMessage(), PARAM_MSG_BAD_LENGTH);
            EXPECT_NE(lastText().find('3'), std::string::npos) << lastText(); // the parameter number
        }
        // A refused piece does not advance the state, so the parameter still waits for its first
        // piece.
        EXPECT_EQ(state, PARAM_STATE_MUST_PUT);
    }
    EXPECT_TRUE(sent.empty());
}

// With a limit of 5, "abc" leaves room for 2 more bytes. ODBC 3 behaviour, or the strict flag,
// refuses "def" whole and keeps "abc"; ODBC 2 behaviour takes "de", warns and returns 0.
TEST_F(DataAtExecTest, DataBeyondTheParameter) {
    struct {
        int32_t odbcVersion;
        uint32_t flags2;
        const char *state;
        int rc;
        std::string kept;
    } cases[] = {
        {3, 0, "22001", 1, "abc"},
        {2, 0, "01004", 0, "abcde"},
        {2, PARAM_F2_STRICT_PUT_DATA, "22001", 1, "abc"},
    };
    for (auto &c : cases) {
        clear();
        rules.odbcVersion = c.odbcVersion;
        rules.flags2 = c.flags2;
        buffer.reset();
        state = PARAM_STATE_MUST_PUT;
        auto t = target(SQL_C_CHAR, SQL_VARCHAR, 5);
        ASSERT_EQ(put(t, "abc", 3), 0);
        EXPECT_EQ(put(t, "def", 3), c.rc);
        EXPECT_EQ(states(), c.state);
        EXPECT_EQ(buffered(), c.kept);
    }
}

// Character data for a binary column is hexadecimal, two digits a byte, so the limit doubles: 10
// gives 20 and a long length of 300 gives 600. Long types use longLength and ignore length, and a
// longLength of 0 means no limit.
TEST_F(DataAtExecTest, Limits) {
    struct {
        int32_t cType;
        int32_t sqlType;
        int64_t length;
        int64_t longLength;
        uint32_t capabilities;
        int64_t limit;
    } cases[] = {
        {SQL_C_CHAR, SQL_VARCHAR, 10, 0, 0, 10},
        {SQL_C_WCHAR, SQL_WCHAR, 10, 0, 0, 10},
        {SQL_C_BINARY, SQL_VARBINARY, 10, 0, 0, 10},
        {SQL_C_CHAR, SQL_VARBINARY, 10, 0, 0, 20}, // hexadecimal text
        {SQL_C_WCHAR, SQL_BINARY, 10, 0, 0, 20},
        {SQL_C_CHAR, SQL_LONGVARCHAR, 10, 300, 0, 300},
        {SQL_C_CHAR, SQL_LONGVARCHAR, 10, 0, 0, INT64_MAX},
        {SQL_C_CHAR, SQL_LONGVARBINARY, 10, 300, 0, 600},
        {SQL_C_BINARY, SQL_LONGVARBINARY, 10, 300, 0, 300},
        {SQL_C_CHAR, -96, 10, 0, 0, 4096},
        {SQL_C_CHAR, -96, 10, 0, PARAM_CAP_GRAPHIC_TYPES, 10},
        {SQL_C_CHAR, SQL_INTEGER, 10, 0, 0, 4096},
    };
    for (auto &c : cases) {
        rules.capabilities = c.capabilities;
        EXPECT_EQ(putDataLimit(rules, target(c.cType, c.sqlType, c.length, c.longLength)), c.limit)
            << c.cType << " " << c.sqlType;
    }
}

TEST_F(DataAtExecTest, LongDataBuffersManyPieces) {
    auto t = target(SQL_C_BINARY, SQL_LONGVARBINARY);
    std::string expected;
    for (int i = 0; i < 5; ++i) {
        // Five such pieces make 50000 bytes, so the buffer has to grow without losing earlier
        // ones. The target's length of 20 does not apply to a long type.
        std::string piece(10000, char('a' + i));
        ASSERT_EQ(put(t, piece.data(), int64_t(piece.size())), 0);
        expected += piece;
    }
    EXPECT_EQ(buffered(), expected);
    ASSERT_EQ(finish(t), 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, expected);
}

TEST_F(DataAtExecTest, StreamedLongDataGoesPieceByPiece) {
    rules.flags1 = PARAM_F1_STREAMS_LONG_DATA;
    auto t = target(SQL_C_CHAR, SQL_LONGVARCHAR);
    ASSERT_EQ(put(t, "one", 3), 0);
    ASSERT_EQ(put(t, "two", 3), 0);
    ASSERT_EQ(put(t, "three", 5), 0);
    EXPECT_EQ(buffer.data, nullptr); // nothing kept
    EXPECT_EQ(buffer.accumulated, 11);
    ASSERT_EQ(finish(t), 0);
    ASSERT_EQ(sent.size(), 4u);
    // Mode 1 opens a streamed value, 2 continues it and 3 closes it without data. Mode 0 marks a
    // value sent whole in one call.
    EXPECT_EQ(sent[0].mode, 1);
    EXPECT_EQ(sent[0].data, "one");
    EXPECT_EQ(sent[1].mode, 2);
    EXPECT_EQ(sent[2].mode, 2);
    EXPECT_EQ(sent[2].data, "three");
    EXPECT_EQ(sent[3].mode, 3);
    EXPECT_EQ(sent[3].length, 0);

    // A type that is not long is still buffered.
    sent.clear();
    buffer.reset();
    state = PARAM_STATE_MUST_PUT;
    auto v = target(SQL_C_CHAR, SQL_VARCHAR);
    ASSERT_EQ(put(v, "ab", 2), 0);
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(finish(v), 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mode, 0);
}

TEST_F(DataAtExecTest, RefusedValueNamesTheParameter) {
    refuse = true;
    auto t = target(SQL_C_CHAR, SQL_VARCHAR);
    // Succeeds although the callback refuses, because a buffered piece is not sent until the value
    // is finished.
    ASSERT_EQ(put(t, "abc", 3), 0);
    EXPECT_EQ(finish(t), 1);
    EXPECT_EQ(states(), "08S01"); // the refusal's SQLSTATE stays
    EXPECT_EQ(lastMessage(), PARAM_MSG_VALUE_REFUSED);
    EXPECT_NE(lastText().find('3'), std::string::npos) << lastText();

    clear();
    state = PARAM_STATE_MUST_PUT;
    int32_t v = 1;
    // A fixed-size value is sent by the put itself, so the refusal shows here and the state does
    // not move on.
    EXPECT_EQ(put(target(SQL_C_LONG, SQL_INTEGER), &v, 4), 1);
    EXPECT_EQ(lastMessage(), PARAM_MSG_VALUE_REFUSED);
    EXPECT_EQ(state, PARAM_STATE_MUST_PUT);
}

TEST_F(DataAtExecTest, FirstPieceStartsAfreshAfterANullParameter) {
    auto t = target(SQL_C_CHAR, SQL_VARCHAR, 5);
    ASSERT_EQ(put(t, nullptr, SQL_NULL_DATA), 0);
    // The buffer is deliberately not reset and still holds the NULL marker. The state alone must
    // make the next piece start from zero, and five bytes then fill the limit of 5 exactly.
    state = PARAM_STATE_MUST_PUT; // the next parameter's first piece
    ASSERT_EQ(put(t, "abcde", 5), 0);
    EXPECT_EQ(buffered(), "abcde");
}

// The first code page serves SQL_C_CHAR and the second SQL_C_WCHAR; types that hold no characters
// get 0.
TEST_F(DataAtExecTest, CodePageOfCharacterData) {
    EXPECT_EQ(appCodePageForCType(106, 1014, SQL_C_CHAR), 106);
    EXPECT_EQ(appCodePageForCType(106, 1014, SQL_C_WCHAR), 1014);
    EXPECT_EQ(appCodePageForCType(106, 1014, SQL_C_BINARY), 0);
    EXPECT_EQ(appCodePageForCType(106, 1014, SQL_C_LONG), 0);
}

// An indicator means data at execution if it is SQL_DATA_AT_EXEC (-2) or lies at or below the
// offset of -100. SQL_LEN_DATA_AT_EXEC(10) is -10 - 100 = -110, while -99 falls just short.
TEST_F(DataAtExecTest, DataAtExecIndicators) {
    EXPECT_TRUE(isDataAtExec(SQL_DATA_AT_EXEC));
    EXPECT_TRUE(isDataAtExec(SQL_LEN_DATA_AT_EXEC_OFFSET));
    EXPECT_TRUE(isDataAtExec(SQL_LEN_DATA_AT_EXEC(10)));
    EXPECT_FALSE(isDataAtExec(SQL_NULL_DATA));
    EXPECT_FALSE(isDataAtExec(SQL_NTS));
    EXPECT_FALSE(isDataAtExec(-99));
    EXPECT_FALSE(isDataAtExec(0));
}

} // namespace
