// The diagnostic core: composed texts, SQLGetDiagRecW/SQLGetDiagFieldW answers, record order,
// ODBC 2 states, all-messages joining and the dynamic-function table.
#include "odbctest.h"

#include "basecls.h"
#include "basestr.h"

#include <cstring>
#include <vector>

using namespace odbctest;

namespace {

// Every expected message below starts with this text, and most expected lengths are computed from
// it. It is 50 characters long. Two tests spell parts of it out instead: the one for a list
// without a connection and the one for a message field cut to eight units, so a changed prefix
// must be changed there too.
constexpr const char *kPrefix = "[Kelvra Orvix to Greenplum][ODBC Greenplum driver]";

// Tests post records inside an open call and read them back after the call has ended, because
// ending it can reorder the records and add a pending one. The helpers keep that order: call()
// posts, while state() and message() read by record number, starting at 1.
class DiagTest : public HandleTest {
protected:
    // Calls are entered on `conn`, but their records are read from the shell's list, so the tests
    // also prove that both share one list.
    BaseErrorList &list() { return shell->errorList; }
    // Runs `post` inside a guarded call on the connection.
    template <class F> SQLRETURN call(F post, SQLRETURN rc = SQL_SUCCESS) {
        // The post functions take no list argument. The call entered here decides where their
        // records go, so posting has to happen between enterApi and exitApi. Entering also empties
        // the list, which is why a test can use call() twice and find its new record at number 1.
        EXPECT_EQ(conn->enterApi(kApiGetInfo), 0);
        post();
        // The return value is the code after exitApi has weighed it against the posted records,
        // which can differ from the `rc` passed in.
        return conn->exitApi(rc);
    }
    std::string state(int n) {
        // Five characters and the terminator. Starting from zeros makes a failed read come back as
        // an empty string rather than as stray units.
        SQLWCHAR s[6] = {};
        EXPECT_TRUE(SQL_SUCCEEDED(list().getDiagRec(SQLSMALLINT(n), s, nullptr, nullptr, 0, nullptr)));
        return narrow(reinterpret_cast<char16_t *>(s));
    }
    std::string message(int n) {
        // The buffer is far longer than any message these tests post, so nothing is cut here.
        // Cutting has its own tests with exact sizes.
        SQLWCHAR text[1024];
        SQLSMALLINT len = 0;
        list().getDiagRec(SQLSMALLINT(n), nullptr, nullptr, text, 1024, &len);
        return narrow(reinterpret_cast<char16_t *>(text));
    }
};

TEST_F(DiagTest, CodeAloneTakesItsStateAndDefaultMessage) {
    call([] { postErrorCode(kErrGeneral); }, SQL_ERROR);
    SQLWCHAR s[6];
    // Starting at -1 makes the expected 0 proof that the native error was really written.
    SQLINTEGER native = -1;
    SQLWCHAR text[256];
    SQLSMALLINT len = 0;
    ASSERT_EQ(list().getDiagRec(1, s, &native, text, 256, &len), SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(s)), "HY000");
    EXPECT_EQ(native, 0);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(text)), std::string(kPrefix) + "General error");
    // SQLGetDiagRecW counts characters without the terminator, here 50 + 13 = 63. The field call
    // counts bytes, so the same message is 126 there.
    EXPECT_EQ(len, SQLSMALLINT(std::strlen(kPrefix) + std::strlen("General error")));
}

TEST_F(DiagTest, MessageNumberAloneIsTheNativeError) {
    // No error code is given, only a message number. The state falls back to HY000 and the number
    // shows up as the native error of the record call, but not in the native field read further
    // down.
    call([] { postError(6066); }, SQL_ERROR);
    SQLWCHAR s[6];
    SQLINTEGER native = 0;
    ASSERT_EQ(list().getDiagRec(1, s, &native, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(s)), "HY000");
    EXPECT_EQ(native, 6066);
    // SQL_DIAG_NATIVE has no message-number substitute.
    SQLINTEGER field = -1;
    ASSERT_EQ(list().getDiagField(1, SQL_DIAG_NATIVE, &field, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(field, 0);
}

// The two calls disagree on bad numbers on purpose of this check: the record call gives SQL_ERROR
// for 0 and for negative numbers, and SQL_NO_DATA past the end, while the field call gives
// SQL_NO_DATA for a negative number as well.
TEST_F(DiagTest, RecordNumbersOutsideTheList) {
    call([] { postErrorCode(kErrGeneral); }, SQL_ERROR);
    SQLWCHAR s[6];
    EXPECT_EQ(list().getDiagRec(0, s, nullptr, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(list().getDiagRec(-1, s, nullptr, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(list().getDiagRec(2, s, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
    SQLINTEGER n = 0;
    EXPECT_EQ(list().getDiagField(-1, SQL_DIAG_NUMBER, &n, 0, nullptr), SQL_NO_DATA);
    EXPECT_EQ(list().getDiagField(2, SQL_DIAG_NATIVE, &n, 0, nullptr), SQL_NO_DATA);
    // Record 0 is the header. It can answer SQL_DIAG_NUMBER but has no native error, so a record
    // field asked of it is an error and not an absence of data.
    EXPECT_EQ(list().getDiagField(0, SQL_DIAG_NATIVE, &n, 0, nullptr), SQL_ERROR);
    // The record exists here, so the error comes from the unknown field identifier alone.
    EXPECT_EQ(list().getDiagField(1, 999, &n, 0, nullptr), SQL_ERROR);
}

struct CutCase {
    int extra;           // buffer size relative to the full length + 1
    // Bit 0x2000000 changes only the return code: the text is still cut and the full length still
    // reported, but the call answers SQL_SUCCESS instead of SQL_SUCCESS_WITH_INFO.
    uint64_t workaround; // WORKAROUNDS
    SQLRETURN rc;
};

class MessageCut : public DiagTest, public ::testing::WithParamInterface<CutCase> {};

// The room is size - 1; a text one character longer than the room is cut and reported.
TEST_P(MessageCut, CutToTheRoom) {
    CutCase tc = GetParam();
    conn->workarounds = tc.workaround;
    call([] { postErrorCode(kErrGeneral); }, SQL_ERROR);
    std::string full = std::string(kPrefix) + "General error";
    // The full text has 63 characters, so `extra` 0 gives a size of 64, an exact fit with the
    // terminator. With -1 the size is 63 and the last character is lost; with -40 it is 24 and 23
    // characters remain.
    SQLSMALLINT size = SQLSMALLINT(full.size() + 1 + tc.extra);
    // Four units beyond the stated size hold a marker value, so that a write past the end hits
    // memory the test owns and can be seen.
    std::vector<SQLWCHAR> buf(size + 4, 0x7777);
    SQLSMALLINT len = 0;
    EXPECT_EQ(list().getDiagRec(1, nullptr, nullptr, buf.data(), size, &len), tc.rc);
    // The length is that of the whole text even when it was cut, which lets an application
    // allocate a large enough buffer and ask again.
    EXPECT_EQ(len, SQLSMALLINT(full.size()));
    std::string got = narrow(reinterpret_cast<char16_t *>(buf.data()));
    // For `extra` 5 the requested 68 characters exceed the text; substr then yields all 63, so one
    // expression covers both the cut and the uncut cases.
    EXPECT_EQ(got, full.substr(0, size - 1));
    EXPECT_EQ(buf[size], 0x7777) << "wrote past the buffer";
}

INSTANTIATE_TEST_SUITE_P(Sizes, MessageCut,
                         ::testing::Values(CutCase{0, 0, SQL_SUCCESS}, CutCase{-1, 0, SQL_SUCCESS_WITH_INFO},
                                           CutCase{-40, 0, SQL_SUCCESS_WITH_INFO},
                                           CutCase{-1, 0x2000000, SQL_SUCCESS}, CutCase{5, 0, SQL_SUCCESS}));

TEST_F(DiagTest, CutNeverSplitsASurrogatePair) {
    // The character outside the basic plane takes two UTF-16 units, so the posted text is six
    // units long: a, b, the two halves, c, d.
    call([] { postErrorTextW(kErrGeneral, 0, u"ab\U0001F600cd"); }, SQL_ERROR);
    XUSIZE_T p = std::strlen(kPrefix);
    // Room for the prefix, "ab" and the high half only.
    std::vector<SQLWCHAR> buf(p + 8, 0);
    SQLSMALLINT len = 0;
    // A size of p + 4 leaves room for p + 3 units: the prefix, a, b and one half of the pair. A
    // lone half would be invalid UTF-16, so it is dropped too and the text ends one unit earlier
    // than the room allows.
    EXPECT_EQ(list().getDiagRec(1, nullptr, nullptr, buf.data(), SQLSMALLINT(p + 4), &len),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(buf.data())), std::string(kPrefix) + "ab");
}

TEST_F(DiagTest, ServerErrorsNameTheServer) {
    // A message number other than 0 marks the text as coming from the server and adds the server's
    // name in brackets after the driver prefix. With number 0 the same text counts as the driver's
    // own and gets no such part.
    call([] { postErrorTextW(kErrGeneral, 1234, u"relation missing"); }, SQL_ERROR);
    EXPECT_EQ(message(1), std::string(kPrefix) + "[Greenplum]relation missing");
    call([] { postErrorTextW(kErrGeneral, 0, u"relation missing"); }, SQL_ERROR);
    EXPECT_EQ(message(1), std::string(kPrefix) + "relation missing");
}

TEST_F(DiagTest, ListWithoutConnectionHasAnEmptyDriverPrefix) {
    // The environment's list has no connection to take a driver name from. The brackets of that
    // part stay in the text with nothing after "ODBC ", and the connection name is an empty string
    // with SQL_SUCCESS, not an error.
    env->enterApi(kApiGetEnvAttr);
    postErrorCode(kErrNotImplemented);
    env->exitApi(SQL_ERROR);
    SQLWCHAR text[256];
    ASSERT_EQ(env->errorList.getDiagRec(1, nullptr, nullptr, text, 256, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(text)),
              "[Kelvra Orvix to Greenplum][ODBC ]Optional feature not implemented");
    // The first unit and the length start with wrong values, so finding 0 in both shows that an
    // empty answer is still written out.
    SQLWCHAR name[64] = {1};
    SQLSMALLINT len = -1;
    ASSERT_EQ(env->errorList.getDiagField(1, SQL_DIAG_CONNECTION_NAME, name, sizeof name, &len), SQL_SUCCESS);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(name[0], 0);
}

// Text fields in buffers the application sized wrongly: cut to whole units with
// SQL_SUCCESS_WITH_INFO, the full byte length reported, nothing written past the buffer; a negative
// length is SQL_ERROR; no buffer is a length query.
TEST_F(DiagTest, TextFieldsInShortOrBadBuffers) {
    call([] { postErrorCode(kErrNotImplemented); }, SQL_ERROR);
    // Buffer lengths are in bytes. A state has five characters, so 12 bytes hold it with its
    // terminator, while 4 bytes hold one character and a terminator. The reported length stays 10
    // in each state case that does not fail.
    const struct {
        SQLSMALLINT field;
        SQLSMALLINT bufferLength;
        // With 0 a null pointer is passed, which turns the call into a length query: success,
        // nothing cut, and the full length reported.
        int withBuffer;
        SQLRETURN rc;
        const char *text; // what the buffer holds
        SQLSMALLINT length;
    } cases[] = {
        {SQL_DIAG_SQLSTATE, 12, 1, SQL_SUCCESS, "HYC00", 10},
        {SQL_DIAG_SQLSTATE, 4, 1, SQL_SUCCESS_WITH_INFO, "H", 10},
        {SQL_DIAG_SQLSTATE, 5, 1, SQL_SUCCESS_WITH_INFO, "H", 10}, // odd: the last byte stays unused
        {SQL_DIAG_SQLSTATE, 1, 1, SQL_SUCCESS_WITH_INFO, "", 10},
        {SQL_DIAG_SQLSTATE, -2, 1, SQL_ERROR, "#", 0},
        {SQL_DIAG_SQLSTATE, 0, 0, SQL_SUCCESS, "#", 10},
        {SQL_DIAG_CLASS_ORIGIN, 6, 1, SQL_SUCCESS_WITH_INFO, "IS", 16},
        {SQL_DIAG_SUBCLASS_ORIGIN, -1, 1, SQL_ERROR, "#", 0},
        {SQL_DIAG_MESSAGE_TEXT, -4, 1, SQL_ERROR, "#", 0},
        {SQL_DIAG_DYNAMIC_FUNCTION, -4, 1, SQL_ERROR, "#", 0},
    };
    for (const auto &c : cases) {
        SQLWCHAR buf[8];
        // The marker fills the buffer before each case, so an untouched buffer can be told from
        // one holding an empty string.
        for (auto &u : buf)
            u = u'#';
        SQLSMALLINT len = 0;
        EXPECT_EQ(list().getDiagField(1, c.field, c.withBuffer ? buf : nullptr, c.bufferLength, &len), c.rc)
            << c.field << " " << c.bufferLength;
        // A buffer whose first unit is still the marker has no terminator, so it must not be
        // converted as a string. "#" stands for that case in the table. One byte of room clears
        // the low byte of the first unit, which reads as an empty string.
        std::string got = buf[0] == u'#' ? "#" : narrow(reinterpret_cast<char16_t *>(buf));
        EXPECT_EQ(got, c.text) << c.field << " " << c.bufferLength;
        if (c.rc != SQL_ERROR) {
            EXPECT_EQ(len, c.length) << c.field << " " << c.bufferLength;
        }
        if (c.bufferLength >= 0 && c.bufferLength < 12) {
            // The index is that of the first unit lying wholly outside the given bytes: 4 bytes
            // give unit 2, and 5 bytes give unit 3, because unit 2 is partly inside.
            EXPECT_EQ(buf[(c.bufferLength + 1) / 2], u'#') << "written past the buffer";
        }
    }
    SQLWCHAR text[8];
    EXPECT_EQ(list().getDiagRec(1, nullptr, nullptr, text, -1, nullptr), SQL_ERROR);
}

// Codes posted alone, by the handles and by the conversion engine, carry their default text.
TEST_F(DiagTest, CodesPostedAloneHaveTheirOwnText) {
    // None of the lambdas captures anything, which is what lets them be stored as plain function
    // pointers beside their expected state and text.
    const struct {
        void (*post)();
        const char *state;
        const char *text;
    } cases[] = {
        {[] { postWarningCode(kErrCannotSetNow); }, "HY011", "Attribute cannot be set now"},
        {[] {
             // The target, the length and the indicator are all absent, so writeNull has nowhere
             // to record the null value and posts 22002 instead.
             BaseOutString out(nullptr, int64_t(0), static_cast<int64_t *>(nullptr), nullptr);
             out.writeNull(1);
         },
         "22002", "Indicator variable required but not supplied"},
        {[] { postConvError(CVT_E_RANGE); }, "22003", "Numeric value out of range"},
    };
    for (const auto &c : cases) {
        list().clear();
        // The posts differ in kind, one a warning code, one from an output object and one a
        // conversion result, but each must end up as record 1 with its own default text behind the
        // usual prefix.
        call(c.post, SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(state(1), c.state);
        EXPECT_EQ(message(1), std::string(kPrefix) + c.text);
    }
}

struct FieldCase {
    SQLSMALLINT field;
    const char *text;
};

class TextField : public DiagTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(TextField, Answers) {
    call([] { postErrorCode(kErrNotImplemented); }, SQL_ERROR);
    SQLWCHAR buf[128];
    SQLSMALLINT len = 0;
    ASSERT_EQ(list().getDiagField(1, GetParam().field, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(buf)), GetParam().text);
    // Field lengths count bytes without the terminator: "HYC00" gives 10 and the empty dynamic
    // function gives 0.
    EXPECT_EQ(len, SQLSMALLINT(2 * std::strlen(GetParam().text)));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, TextField,
    ::testing::Values(FieldCase{SQL_DIAG_SQLSTATE, "HYC00"}, FieldCase{SQL_DIAG_CLASS_ORIGIN, "ISO 9075"},
                      FieldCase{SQL_DIAG_SUBCLASS_ORIGIN, "ISO 9075"},
                      FieldCase{SQL_DIAG_CONNECTION_NAME, "Veltrix ODBC Greenplum driver"},
                      FieldCase{SQL_DIAG_SERVER_NAME, "Default"}, FieldCase{SQL_DIAG_DYNAMIC_FUNCTION, ""}));

TEST_F(DiagTest, ClassOriginOfDriverManagerStates) {
    // Posting returns the new record, so its state can be replaced before the call ends. The IM
    // class belongs to ODBC and not to ISO 9075, which changes the origin.
    call([] { postErrorCode(kErrGeneral)->setSqlState("IM009"); }, SQL_ERROR);
    SQLWCHAR buf[32];
    ASSERT_EQ(list().getDiagField(1, SQL_DIAG_CLASS_ORIGIN, buf, sizeof buf, nullptr), SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(buf)), "ODBC 3.0");
    // The extra last argument asks for the ODBC 2 form of the answer. Only the version in the
    // origin text changes.
    ASSERT_EQ(list().getDiagField(1, SQL_DIAG_CLASS_ORIGIN, buf, sizeof buf, nullptr, 1), SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(buf)), "ODBC 2.0");
}

TEST_F(DiagTest, MessageFieldReportsBytesAndTruncation) {
    call([] { postErrorCode(kErrGeneral); }, SQL_ERROR);
    SQLWCHAR buf[8];
    SQLSMALLINT len = 0;
    // Sixteen bytes are eight units, so seven characters and the terminator fit, while the length
    // reports all 126 bytes.
    EXPECT_EQ(list().getDiagField(1, SQL_DIAG_MESSAGE_TEXT, buf, sizeof buf, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(len, SQLSMALLINT(2 * (std::strlen(kPrefix) + std::strlen("General error"))));
    EXPECT_EQ(narrow(reinterpret_cast<char16_t *>(buf)), "[Kelvra");
}

TEST_F(DiagTest, RowSourceNumbersTheRecords) {
    // The row counter is zero-based and reported one higher, so 4 comes back as row 5. The column
    // is reported as it stands.
    uint64_t row = 4;
    uint16_t column = 2;
    call(
        [&] {
            list().rowSource = &row;
            list().columnSource = &column;
            postErrorCode(kErrGeneral);
            // The sources are pointers to variables of this test, so they are detached before the
            // variables go away. The first record keeps its numbers regardless, and the second
            // one, posted without sources, has none.
            list().rowSource = nullptr;
            list().columnSource = nullptr;
            postErrorCode(kErrGeneral);
        },
        SQL_ERROR);
    // The row number is written as SQLLEN and the column number as SQLINTEGER. A variable of the
    // narrower type for the row would be overwritten past its end where the two sizes differ.
    SQLLEN r = 0;
    SQLINTEGER c = 0;
    SQLSMALLINT len = 0;
    // Records without a row sort first.
    ASSERT_EQ(list().getDiagField(1, SQL_DIAG_ROW_NUMBER, &r, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(r, SQL_NO_ROW_NUMBER);
    EXPECT_EQ(len, SQLSMALLINT(sizeof(SQLLEN)));
    ASSERT_EQ(list().getDiagField(2, SQL_DIAG_ROW_NUMBER, &r, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(r, 5);
    ASSERT_EQ(list().getDiagField(2, SQL_DIAG_COLUMN_NUMBER, &c, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(len, SQLSMALLINT(sizeof(SQLINTEGER)));
}

TEST_F(DiagTest, RecordsLeaveTheCallInDiagnosticOrder) {
    // The six records are posted in a deliberately wrong order. The lost link 08S01 must come
    // first, the row warning 01S01 ahead of the errors, the IM state after the other errors and
    // the general warning last. 42000 and 08001 keep the order in which they were posted.
    call(
        [] {
            postWarningCode(kErrGeneralWarning); // 01000
            postErrorCode(51);                   // 42000
            // The state is replaced after the record is in the list, so the order has to follow
            // the state a record holds at the end, not the one its code began with.
            postErrorCode(kErrGeneral)->setSqlState("IM001");
            postErrorCode(kErrCommunicationLink); // 08S01
            postWarningCode(8);                   // 01S01
            postErrorCode(kErrConnectFailed);     // 08001
        },
        SQL_ERROR);
    std::vector<std::string> got;
    for (int i = 1; i <= 6; ++i)
        got.push_back(state(i));
    EXPECT_EQ(got, (std::vector<std::string>{"08S01", "01S01", "42000", "08001", "IM001", "01000"}));
    SQLINTEGER n = 0;
    // Record 0 is the header, where the count of records is read.
    ASSERT_EQ(list().getDiagField(0, SQL_DIAG_NUMBER, &n, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(n, 6);
}

TEST_F(DiagTest, WarningsAloneTurnSuccessIntoInfo) {
    // A warning on its own raises SQL_SUCCESS to SQL_SUCCESS_WITH_INFO. Once an error stands
    // beside it the given code is left alone, so a caller that means failure must pass SQL_ERROR
    // itself. An empty list changes nothing.
    EXPECT_EQ(call([] { postWarningCode(kErrOptionValueChanged); }), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(call([] {
                  postWarningCode(kErrOptionValueChanged);
                  postErrorCode(kErrGeneral);
              }),
              SQL_SUCCESS);
    EXPECT_EQ(call([] {}), SQL_SUCCESS);
    EXPECT_EQ(list().count, 0u) << "the next call starts with an empty list";
}

TEST_F(DiagTest, PendingOutOfMemoryIsRecordOne) {
    call(
        [] {
            postErrorCode(kErrGeneral);
            // Only a note is left here, after another error was already posted. It still counts as
            // a record, making two, and takes the first place.
            noteOutOfMemory();
        },
        SQL_ERROR);
    SQLINTEGER n = 0;
    ASSERT_EQ(list().getDiagField(0, SQL_DIAG_NUMBER, &n, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(state(1), "HY001");
    EXPECT_EQ(message(1), std::string(kPrefix) + "Out Of Memory");
    EXPECT_EQ(state(2), "HY000");
}

TEST_F(DiagTest, AllMessagesJoinsAndClears) {
    call(
        [] {
            postErrorCode(kErrGeneral);
            postErrorCode(kErrNotImplemented);
            postErrorCode(kErrTimeout);
        },
        SQL_ERROR);
    char16_t *all = list().allMessages();
    ASSERT_NE(all, nullptr);
    std::string text = narrow(all);
    // The joined text belongs to the caller and is released with ramFree, so it is copied into
    // `text` beforehand. Messages are separated by a newline with none after the last, and the
    // call also empties the list.
    ramFree(all);
    EXPECT_EQ(text, std::string(kPrefix) + "General error\n" + kPrefix +
                        "Optional feature not implemented\n" + kPrefix + "Timeout expired");
    EXPECT_EQ(list().count, 0u);
}

struct MapCase {
    const char *from;
    // The entry point matters for 07009, whose ODBC 2 state depends on the function that reported
    // it. The rows for other states use 0.
    uint16_t api;
    const char *to;
};

class Odbc2Map : public ::testing::TestWithParam<MapCase> {};

TEST_P(Odbc2Map, Maps) {
    BaseErrorList list;
    // No call is entered here. The bare list only has to carry the function number that the
    // mapping looks at.
    list.apiId = GetParam().api;
    char16_t s[6];
    for (int i = 0; i < 6; ++i)
        s[i] = char16_t(GetParam().from[i]);
    // The mapping rewrites the five characters in place, so the array needs its terminator copied
    // in as well, which the loop to 6 does.
    mapSqlStateToOdbc2(&list, reinterpret_cast<SQLWCHAR *>(s));
    EXPECT_EQ(narrow(s), GetParam().to);
}

// 07009 becomes S1093 for functions 72 and 58, S1002 for 43 and 1021, and stays itself for 9.
// HY010 and HYC00 just swap HY for S1, while HY024, HY018 and HY020 show that this is no general
// rule. 08S01 and 22003 pass unchanged.
INSTANTIATE_TEST_SUITE_P(States, Odbc2Map,
                         ::testing::Values(MapCase{"42S02", 0, "S0002"}, MapCase{"HY010", 0, "S1010"},
                                           MapCase{"07009", 72, "S1093"}, MapCase{"07009", 58, "S1093"},
                                           MapCase{"07009", 43, "S1002"}, MapCase{"07009", 1021, "S1002"},
                                           MapCase{"07009", 9, "07009"}, MapCase{"01S07", 0, "01004"},
                                           MapCase{"42000", 0, "37000"}, MapCase{"22018", 0, "22005"},
                                           MapCase{"22007", 0, "22008"}, MapCase{"HY024", 0, "S1009"},
                                           MapCase{"HY018", 0, "70100"}, MapCase{"HY020", 0, "S1011"},
                                           MapCase{"07005", 0, "24000"}, MapCase{"08S01", 0, "08S01"},
                                           MapCase{"22003", 0, "22003"}, MapCase{"HYC00", 0, "S1C00"}));

TEST(DynamicFunction, Table) {
    struct Case {
        int statement, object, positioned, call;
        const char *text;
        int code;
    };
    // The positioned flag picks between the two update texts, and the call flag wins over the
    // statement kind, so a select marked as a call gives "CALL". A pair without an entry, such as
    // altering an index, gives an empty text and code 0.
    const Case cases[] = {
        {kStmtSelect, kObjectNone, 0, 0, "SELECT CURSOR", 85},
        {kStmtUpdate, kObjectNone, 1, 0, "DYNAMIC UPDATE CURSOR", 81},
        {kStmtUpdate, kObjectNone, 0, 0, "UPDATE WHERE", 82},
        {kStmtDrop, kObjectIndex, 0, 0, "DROP INDEX", -2},
        {kStmtCreate, kObjectView, 0, 0, "CREATE VIEW", 84},
        {kStmtSelect, kObjectNone, 0, 1, "CALL", 7},
        {kStmtAlter, kObjectIndex, 0, 0, "", 0},
        {kStmtNone, kObjectNone, 0, 0, "", 0},
    };
    // One list serves all the cases, so the empty ones also show that the text and code of the
    // case before are replaced and not left standing.
    BaseErrorList list;
    for (const Case &c : cases) {
        list.setDynamicFunction(c.statement, c.object, c.positioned, c.call);
        EXPECT_EQ(narrow(list.dynamicFunction), c.text);
        EXPECT_EQ(list.dynamicFunctionCode, c.code);
    }
}

} // namespace
