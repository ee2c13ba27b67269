// Parameters through the Driver Manager against the test server: values of several C and SQL types
// bound for INSERT, both prepared (Bind) and run directly (literals in the text); parameter arrays
// with status and operation arrays and a failing row; data at execution with SQLParamData and
// SQLPutData; SQLNumParams and SQLDescribeParam. What arrived is read from a second session.
#include "odbcharness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include <unistd.h>

using namespace gptest;

namespace {

// Fixture for the tests below. A test gets a connection, a statement and a table of its own;
// prepare(), direct() and run() send SQL through the statement under test, while row() and
// adminQuery() read the outcome from another session. That second reader sees committed rows
// alone, so a matching result also shows that the insert was committed.
class Params : public ::testing::Test {
protected:
    // A fatal assertion here makes googletest skip the test body but still call TearDown(), which
    // therefore has to cope with a statement that was not allocated. Derived fixtures call this
    // first and rely on the connection and the table being there afterwards.
    void SetUp() override {
        ASSERT_TRUE(conn.ok());
        SQLRETURN rc = conn.driverConnect(md5ConnectionString());
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << all(diagnostics(SQL_HANDLE_DBC, conn.dbc()));
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc(), &stmt), SQL_SUCCESS);
        // The process id keeps test programs running at the same time apart, and the hash of the
        // test name, cut to 0..99999, keeps tests within one process apart. The schema is spelled
        // out so that both sessions mean the same table. Some tests append a suffix such as _b to
        // name a second table.
        table = "public.par_" + std::to_string(getpid()) + "_" +
                std::to_string(std::hash<std::string>()(
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name()) %
                               100000);
        // A table left under the same name, for instance after an aborted run whose process id
        // came up again, would make the CREATE below fail.
        adminQuery("DROP TABLE IF EXISTS " + table);
        // The column order matters: the test that binds Values inserts without a column list, so
        // parameter 1 goes to id and parameter 7 to note. The primary key is what makes duplicate
        // ids fail in the array tests.
        ASSERT_EQ(direct("CREATE TABLE " + table +
                         " (id int PRIMARY KEY, name varchar(40), amount numeric(12,3), ratio float8,"
                         " day date, stamp timestamp(3), note text)"),
                  SQL_SUCCESS)
            << diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    void TearDown() override {
        if (stmt)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        // Disconnect before the drop. The DROP runs in another session and would have to wait for
        // a lock this connection still held on the table.
        SQLDisconnect(conn.dbc());
        adminQuery("DROP TABLE IF EXISTS " + table);
    }
    SQLRETURN prepare(const std::string &sql) {
        std::u16string text = toU16(sql);
        return SQLPrepareW(stmt, w(text), SQL_NTS);
    }
    SQLRETURN direct(const std::string &sql) {
        std::u16string text = toU16(sql);
        return SQLExecDirectW(stmt, w(text), SQL_NTS);
    }
    // Prepared and executed, or run directly.
    SQLRETURN run(const std::string &sql, bool prepared) {
        if (!prepared)
            return direct(sql);
        SQLRETURN rc = prepare(sql);
        // A failed prepare is returned without an execute, so that diag() still shows the records
        // of the prepare. SQL_NEED_DATA from either way of running reaches the caller unchanged,
        // and the tests with data at execution depend on that.
        return SQL_SUCCEEDED(rc) ? SQLExecute(stmt) : rc;
    }
    std::string diag() { return all(diagnostics(SQL_HANDLE_STMT, stmt)); }
    std::string row(int id) {
        // concat_ws leaves out null arguments, which would shift the later columns, so a null is
        // first turned into the word NULL. A row with just an id of 4 reads
        // 4|NULL|NULL|NULL|NULL|NULL.
        return adminQuery("SELECT concat_ws('|', id, coalesce(name, 'NULL'), coalesce(amount::text, 'NULL'), "
                          "coalesce(ratio::text, 'NULL'), coalesce(day::text, 'NULL'), "
                          "coalesce(stamp::text, 'NULL'), coalesce(note, 'NULL')) FROM " +
                          table + " WHERE id = " + std::to_string(id));
    }
    Connection conn;
    // The null handle tells TearDown() that there is nothing to free when SetUp() stopped early.
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    std::string table;
};

// One row of every kind of value, bound as an application would.
struct Values {
    SQLINTEGER id = 0;
    // Characters of one, two and three bytes in UTF-8, so a conversion that mixes up characters
    // and bytes changes the text.
    std::u16string name = u"Gr\u00fc\u00dfe \u65e5\u672c \u20ac";
    char amount[16] = "-12345.678";
    // One eighth has an exact binary form, so the text read back can be compared literally.
    double ratio = 0.125;
    SQL_DATE_STRUCT day{2024, 2, 29};
    // The last field counts nanoseconds: 123000000 is .123 seconds, which fits the three decimals
    // of the stamp column without rounding.
    SQL_TIMESTAMP_STRUCT stamp{2023, 12, 31, 23, 59, 58, 123000000};
    // Must not arrive: noteInd is SQL_NULL_DATA, which makes the parameter null whatever the
    // buffer holds.
    char note[8] = "unused";
    SQLLEN nameLength = SQL_NTS, amountLength = SQL_NTS, ratioInd = 0, dayInd = 0, stampInd = 0,
           noteInd = SQL_NULL_DATA;
};

// ratioType: SQL_DOUBLE, or SQL_NUMERIC so that a direct execution writes every value as a literal
// into the text (a float parameter makes it bind them instead).
void bindValues(SQLHSTMT s, Values &v, SQLSMALLINT ratioType) {
    // Binding records addresses, and the values are read at execution. The Values object must
    // therefore stay alive and in place until the statement has run or the bindings are reset.
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v.id, 0, nullptr),
              SQL_SUCCESS);
    // The buffer length is in bytes and the column size in characters. The ten characters of the
    // name and their terminator make 2 * 11 = 22 bytes.
    ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 40, 0, v.name.data(),
                               SQLLEN(2 * (v.name.size() + 1)), &v.nameLength),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 12, 3, v.amount,
                               sizeof v.amount, &v.amountLength),
              SQL_SUCCESS);
    // The indicator is 0 because a double has a fixed size; for such types the indicator matters
    // for marking a null, not for a length.
    ASSERT_EQ(
        SQLBindParameter(s, 4, SQL_PARAM_INPUT, SQL_C_DOUBLE, ratioType, 15, 6, &v.ratio, 0, &v.ratioInd),
        SQL_SUCCESS);
    ASSERT_EQ(
        SQLBindParameter(s, 5, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &v.day, 0, &v.dayInd),
        SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s, 6, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3,
                               &v.stamp, 0, &v.stampInd),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s, 7, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, v.note, sizeof v.note,
                               &v.noteInd),
              SQL_SUCCESS);
}

// Runs the same insert three ways and expects the same stored row from each, so a difference
// between binding and writing literals shows up as a differing text from row().
TEST_F(Params, ValuesOfEachTypeArriveWhetherBoundOrWrittenAsLiterals) {
    struct Case {
        bool prepared;
        SQLSMALLINT ratioType;
        const char *name;
    } cases[] = {{true, SQL_DOUBLE, "prepared"},
                 {false, SQL_DOUBLE, "direct, bound"},
                 {false, SQL_NUMERIC, "direct, literals"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const bool prepared = k.prepared;
        Values v;
        // k is a reference into the array, so the pointer difference is its index, and the three
        // cases insert ids 1, 2 and 3 without a key conflict.
        v.id = int(&k - cases) + 1;
        bindValues(stmt, v, k.ratioType);
        SQLRETURN rc = run("INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?, ?, ?)", prepared);
        ASSERT_EQ(rc, SQL_SUCCESS) << diag();
        SQLLEN count = 0;
        EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(row(v.id), std::to_string(v.id) +
                                 "|Gr\u00fc\u00dfe \u65e5\u672c \u20ac|-12345.678|0.125|2024-02-29|"
                                 "2023-12-31 23:59:58.123|NULL");
        SQLFreeStmt(stmt, SQL_CLOSE);
        // The bindings point into v, which goes out of scope at the end of this round. Resetting
        // them keeps the statement from holding addresses of a dead object.
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    }
}

// Inserts each text both ways and compares the stored name with the original. The text with
// question marks checks that a marker inside a value is not counted as a further parameter.
TEST_F(Params, TextThatLooksLikeSqlStaysAValue) {
    // Quotes, a backslash and a comment marker inside a value must not change the statement.
    const char *texts[] = {"it's", "a\\'b", "x'); DROP TABLE t; --", "? and ?"};
    for (bool prepared : {true, false}) {
        for (int i = 0; i < 4; ++i) {
            // Ids 10 to 13 belong to the prepared round and 20 to 23 to the direct one, so the
            // eight rows do not collide and each can be read back by its id.
            SQLINTEGER id = (prepared ? 10 : 20) + i;
            char name[40];
            std::strcpy(name, texts[i]);
            SQLLEN nts = SQL_NTS;
            ASSERT_EQ(
                SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
                SQL_SUCCESS);
            ASSERT_EQ(
                SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, name, 40, &nts),
                SQL_SUCCESS);
            ASSERT_EQ(run("INSERT INTO " + table + " (id, name) VALUES (?, ?)", prepared), SQL_SUCCESS)
                << texts[i] << "\n"
                << diag();
            EXPECT_EQ(adminQuery("SELECT name FROM " + table + " WHERE id = " + std::to_string(id)),
                      texts[i]);
            // Closing keeps the bindings, but the next round binds both parameters again before it
            // runs, so the old addresses of id, name and nts are replaced before they could be
            // read.
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
    }
}

TEST_F(Params, ArrayWithAFailingRowKeepsTheRowsBeforeItAndLeavesTheRestUnused) {
    // The third id repeats the first, so row 3 breaks the primary key after two good rows and
    // before one that should not be tried.
    SQLINTEGER ids[4] = {10, 11, 10, 12};
    // Arrays are bound by column here, the default. Element i is found at names + 8 * i, the
    // stride being the buffer length given in the binding, and its length at nameLengths[i].
    char names[4][8] = {"a", "b", "dup", "c"};
    SQLLEN nameLengths[4] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
    // 99 is none of the SQL_PARAM_ status codes, so an entry the driver leaves unwritten fails the
    // checks below.
    SQLUSMALLINT statuses[4] = {99, 99, 99, 99};
    SQLULEN processed = 0;
    // The attribute is an integer passed by value in the pointer argument; 4 is not an address.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)4, 0), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, names, 8, nameLengths),
        SQL_SUCCESS);
    ASSERT_EQ(prepare("INSERT INTO " + table + " (id, name) VALUES (?, ?)"), SQL_SUCCESS) << diag();
    SQLRETURN rc = SQLExecute(stmt);
    // Not SQL_ERROR, because part of the array was stored. The application has to look at the
    // status array to learn which rows those were.
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << diag();
    EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(statuses[1], SQL_PARAM_SUCCESS);
    EXPECT_EQ(statuses[2], SQL_PARAM_ERROR);
    EXPECT_EQ(statuses[3], SQL_PARAM_UNUSED);
    // The failing row counts as processed: two successes and one error make 3, and the unused
    // fourth row is left out.
    EXPECT_EQ(processed, 3u);
    // The duplicate key is reported for row 3.
    SQLLEN rowNumber = 0;
    SQLCHAR state[6] = {};
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_ROW_NUMBER, &rowNumber, 0, nullptr),
              SQL_SUCCESS);
    // Row numbers in diagnostics start at 1, so row 3 is ids[2], the entry with status
    // SQL_PARAM_ERROR.
    EXPECT_EQ(rowNumber, 3);
    SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(state)), "23000") << diag();
    // The names show which rows are in the table: 10 still carries a from the first row and not
    // dup from the failing one, and 12 is absent. Autocommit is on, so the two rows are visible to
    // the other session.
    EXPECT_EQ(adminQuery("SELECT string_agg(id || name, ',' ORDER BY id) FROM " + table), "10a,11b");
}

TEST_F(Params, ArrayInAnOpenTransactionFailsWholeWhenARowFails) {
    // The server discards the transaction with the failing row, so the rows before it are lost
    // too: the call must not report them as done.
    ASSERT_EQ(SQLSetConnectAttr(conn.dbc(), SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0),
              SQL_SUCCESS);
    SQLINTEGER ids[3] = {1, 1, 2};
    SQLUSMALLINT statuses[3] = {99, 99, 99};
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(prepare("INSERT INTO " + table + " (id) VALUES (?)"), SQL_SUCCESS) << diag();
    // Contrast with the autocommit test above, where the same kind of failure yields
    // SQL_SUCCESS_WITH_INFO because the earlier rows survive.
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(statuses[1], SQL_PARAM_ERROR);
    EXPECT_EQ(statuses[2], SQL_PARAM_UNUSED);
    // The transaction has to be ended here: ODBC refuses to disconnect while one is open, and
    // TearDown() disconnects without ending it.
    SQLEndTran(SQL_HANDLE_DBC, conn.dbc(), SQL_ROLLBACK);
    EXPECT_EQ(adminQuery("SELECT count(*) FROM " + table), "0");
}

TEST_F(Params, IgnoredRowsOfAnArrayAreSkipped) {
    SQLINTEGER ids[3] = {1, 2, 3};
    // Read along with the parameter rows, one entry for each. The middle row is left out, which
    // checks that skipping does not shift the values of the row after it.
    SQLUSMALLINT operations[3] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
    SQLUSMALLINT statuses[3] = {99, 99, 99};
    SQLULEN processed = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(direct("INSERT INTO " + table + " (id) VALUES (?)"), SQL_SUCCESS) << diag();
    EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS);
    // An ignored row is reported with the same code as one that was not reached after an error.
    EXPECT_EQ(statuses[1], SQL_PARAM_UNUSED);
    EXPECT_EQ(statuses[2], SQL_PARAM_SUCCESS);
    // Two counts that differ on purpose: the processed count is 3 because it includes the ignored
    // row, while the row count below is 2 because it covers inserted rows.
    EXPECT_EQ(processed, 3u);
    SQLLEN count = 0;
    EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(adminQuery("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + table), "1,3");
}

// Follows the whole exchange: execution answers SQL_NEED_DATA, SQLParamData names the parameter
// wanted, SQLPutData delivers it, and the next SQLParamData moves on or, after the last parameter,
// runs the statement.
TEST_F(Params, DataAtExecutionInPiecesAndAsNull) {
    for (bool prepared : {true, false}) {
        SCOPED_TRACE(prepared ? "prepared" : "direct");
        SQLINTEGER id = prepared ? 1 : 2;
        // Two ways to mark a parameter for data at execution. The macro can carry an announced
        // total length, here 0; the plain constant carries none.
        SQLLEN noteInd = SQL_LEN_DATA_AT_EXEC(0), nameInd = SQL_DATA_AT_EXEC;
        // The addresses of these variables serve as tokens. What is bound as the value pointer
        // comes back from SQLParamData, so their contents 7 and 8 play no part in the inserted
        // row.
        int noteToken = 7, nameToken = 8;
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100000, 0,
                                   &noteToken, 0, &noteInd),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 40, 0, &nameToken, 0,
                                   &nameInd),
                  SQL_SUCCESS);
        ASSERT_EQ(run("INSERT INTO " + table + " (id, note, name) VALUES (?, ?, ?)", prepared), SQL_NEED_DATA)
            << diag();
        SQLPOINTER token = nullptr;
        // The first request is for parameter 2. Parameter 1 has an ordinary value and is not asked
        // for.
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << diag();
        EXPECT_EQ(token, &noteToken);
        // One piece is 3000 letters plus one character of two bytes, so 3001 characters in 3002
        // bytes. Sent three times it gives 9003 characters, the figure expected from length()
        // below; a count of bytes would be 9006.
        std::string piece(3000, 'x');
        piece += "\u00e9";
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(SQLPutData(stmt, piece.data(), SQLLEN(piece.size())), SQL_SUCCESS) << diag();
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << diag();
        EXPECT_EQ(token, &nameToken);
        // A single call with SQL_NULL_DATA makes the whole value null; no piece of data goes with
        // it.
        ASSERT_EQ(SQLPutData(stmt, nullptr, SQL_NULL_DATA), SQL_SUCCESS) << diag();
        // With no parameter left to ask for, this call runs the insert, and its return code is
        // that of the execution.
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << diag();
        EXPECT_EQ(adminQuery("SELECT length(note) || ',' || (name IS NULL) FROM " + table +
                             " WHERE id = " + std::to_string(id)),
                  "9003,true");
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

TEST_F(Params, AFixedSizeValueAtExecutionComesInOnePiece) {
    SQLINTEGER id = 5;
    SQLLEN ind = SQL_DATA_AT_EXEC;
    // The address of id has two roles here: it is the token SQLParamData returns and, later, the
    // source of the data handed to SQLPutData.
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &ind),
              SQL_SUCCESS);
    ASSERT_EQ(prepare("INSERT INTO " + table + " (id) VALUES (?)"), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << diag();
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
    ASSERT_EQ(SQLPutData(stmt, &id, 4), SQL_SUCCESS) << diag();
    // Pieces are for character and binary data. The first call already delivered the four bytes of
    // the integer, so a second one cannot be appended to it.
    EXPECT_EQ(SQLPutData(stmt, &id, 4), SQL_ERROR) << "a fixed-size value comes in one piece";
    EXPECT_EQ(diagnostics(SQL_HANDLE_STMT, stmt).at(0).state, "22003");
    // The failure ended the exchange: nothing ran, and the prepared statement runs again.
    EXPECT_EQ(adminQuery("SELECT count(*) FROM " + table), "0");
    // Neither a new prepare nor a new binding is needed, but the exchange starts from the
    // beginning: the value accepted before the error has to be sent again.
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << diag();
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
    ASSERT_EQ(SQLPutData(stmt, &id, 4), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << diag();
    EXPECT_EQ(adminQuery("SELECT count(*) FROM " + table + " WHERE id = 5"), "1");
}

TEST_F(Params, NumParamsAndDescribeParamOfAPreparedStatement) {
    ASSERT_EQ(prepare("INSERT INTO " + table + " (id, name, amount) VALUES (?, ?, ?)"), SQL_SUCCESS)
        << diag();
    // Starts at -1 so that a call which succeeds without writing the count would be noticed.
    SQLSMALLINT n = -1;
    ASSERT_EQ(SQLNumParams(stmt, &n), SQL_SUCCESS) << diag();
    EXPECT_EQ(n, 3);
    SQLSMALLINT type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeParam(stmt, 1, &type, &size, &digits, &nullable), SQL_SUCCESS) << diag();
    EXPECT_EQ(type, SQL_INTEGER);
    // Parameters are numbered from 1, so 4 is one past the last of three and gives the state for
    // an invalid descriptor index.
    EXPECT_EQ(SQLDescribeParam(stmt, 4, &type, &size, &digits, &nullable), SQL_ERROR);
    EXPECT_EQ(diagnostics(SQL_HANDLE_STMT, stmt).at(0).state, "07009");
}

} // namespace

namespace {

TEST_F(Params, DescribeParamAnswersFromTheServersDescription) {
    ASSERT_EQ(prepare("SELECT id FROM " + table + " WHERE amount = ? AND name = ?"), SQL_SUCCESS) << diag();
    SQLSMALLINT type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeParam(stmt, 1, &type, &size, &digits, &nullable), SQL_SUCCESS) << diag();
    EXPECT_EQ(type, SQL_NUMERIC);
    // The column is numeric(12,3), but the parameter compared with it has no precision or scale of
    // its own. The upper limits are reported instead: 1000 digits, with 500 after the point.
    EXPECT_EQ(size, 1000u) << "MaxNumericPrecision";
    EXPECT_EQ(digits, 500);
    // The server types a parameter compared with varchar as text, which is long text unless
    // DescribeTextAsVarchar is on.
    ASSERT_EQ(SQLDescribeParam(stmt, 2, &type, &size, &digits, &nullable), SQL_SUCCESS) << diag();
    EXPECT_EQ(type, SQL_LONGVARCHAR);
    SQLFreeStmt(stmt, SQL_CLOSE);

    // Run directly with its value written into the text, the statement was never prepared on the
    // server: its parameter is described as character varying.
    SQLINTEGER id = 9;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(direct("INSERT INTO " + table + " (id) VALUES (?)"), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLDescribeParam(stmt, 1, &type, &size, &digits, &nullable), SQL_SUCCESS) << diag();
    // The bound type was SQL_INTEGER, so this shows that the answer does not come from the
    // application's binding.
    EXPECT_EQ(type, SQL_VARCHAR);
}

// Sends the same bytes by both routes and compares them in hexadecimal, which keeps the check
// independent of how the driver would read binary data back.
TEST_F(Params, BinaryValuesKeepEveryByte) {
    ASSERT_EQ(direct("CREATE TABLE " + table + "_b (id int, data bytea)"), SQL_SUCCESS) << diag();
    SQLFreeStmt(stmt, SQL_CLOSE);
    const unsigned char bytes[6] = {0x00, 0xff, 0x27, 0x5c, 0x00, 0x80};
    SQLINTEGER id = 1;
    // The explicit length is needed because the value contains zero bytes, so its end cannot be
    // found by looking for a terminator.
    SQLLEN length = sizeof bytes;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
              SQL_SUCCESS);
    // The cast removes const because SQLBindParameter takes a plain pointer for every direction;
    // an input parameter is read and not written.
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 16, 0, (void *)bytes,
                               16, &length),
              SQL_SUCCESS);
    for (bool prepared : {true, false}) {
        SCOPED_TRACE(prepared ? "prepared" : "direct");
        ASSERT_EQ(run("INSERT INTO " + table + "_b VALUES (?, ?)", prepared), SQL_SUCCESS) << diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
        // The parameters are bound once, outside the loop. Closing the statement keeps the
        // bindings, and the next execution reads the new id through the same address, giving rows
        // 1 and 2.
        ++id;
    }
    EXPECT_EQ(adminQuery("SELECT string_agg(encode(data, 'hex'), ',' ORDER BY id) FROM " + table + "_b"),
              "00ff275c0080,00ff275c0080");
    // TearDown() drops the table named by the fixture and knows nothing of this second one.
    adminQuery("DROP TABLE IF EXISTS " + table + "_b");
}

// Same table and helpers as Params, but the connection is opened again with a further option. The
// tests go on using conn and stmt, which now refer to the new session.
class BinaryTransfer : public Params {
protected:
    void SetUp() override {
        Params::SetUp();
        // Reconnect with integers and floats sent in binary form.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        // The statement is freed before its connection is closed, and the same connection handle
        // then serves for the second connect. Storing the new statement in stmt lets the inherited
        // helpers and TearDown() work unchanged.
        SQLDisconnect(conn.dbc());
        ASSERT_TRUE(SQL_SUCCEEDED(conn.driverConnect(md5ConnectionString(";ESVQBF=1"))))
            << all(diagnostics(SQL_HANDLE_DBC, conn.dbc()));
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc(), &stmt), SQL_SUCCESS);
    }
};

// Negative values check the sign at different widths, and c needs more than 32 bits, so a wrong
// width or byte order would change the number. The fractions 1.5 and -2.25 are exact in binary and
// can be compared as text.
TEST_F(BinaryTransfer, IntegersAndFloatsOfEveryWidthArrive) {
    ASSERT_EQ(direct("CREATE TABLE " + table + "_n (a int2, b int4, c int8, d float4, e float8, f int4)"),
              SQL_SUCCESS)
        << diag();
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLSMALLINT a = -2;
    SQLINTEGER b = -123456789;
    SQLBIGINT c = -1234567890123LL;
    float d = 1.5f;
    double e = -2.25;
    SQLUINTEGER f = 7; // unsigned: converted rather than sent as it is
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, 0, &a, 0, nullptr),
              0);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, nullptr), 0);
    ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &c, 0, nullptr), 0);
    ASSERT_EQ(SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_FLOAT, SQL_REAL, 0, 0, &d, 0, nullptr), 0);
    ASSERT_EQ(SQLBindParameter(stmt, 5, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &e, 0, nullptr), 0);
    ASSERT_EQ(SQLBindParameter(stmt, 6, SQL_PARAM_INPUT, SQL_C_ULONG, SQL_INTEGER, 0, 0, &f, 0, nullptr), 0);
    ASSERT_EQ(prepare("INSERT INTO " + table + "_n VALUES (?, ?, ?, ?, ?, ?)"), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diag();
    // The same prepared statement again, with the decisions of the first execution.
    b = 42;
    // No new prepare or binding: the changed b is picked up through its bound address while the
    // other five values repeat. Ordering by b puts the first row, with -123456789, ahead of this
    // one with 42.
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diag();
    EXPECT_EQ(adminQuery("SELECT string_agg(concat_ws('|', a, b, c, d, e, f), ',' ORDER BY b) FROM " + table +
                         "_n"),
              "-2|-123456789|-1234567890123|1.5|-2.25|7,-2|42|-1234567890123|1.5|-2.25|7");
    adminQuery("DROP TABLE IF EXISTS " + table + "_n");
}

} // namespace

namespace {

// Uses parameters in a condition instead of an insert, and reads the result through the driver
// itself.
TEST_F(Params, ASelectWithParametersFindsItsRows) {
    ASSERT_EQ(direct("INSERT INTO " + table + " (id, name) VALUES (1, 'eins'), (2, 'zwei'), (3, 'drei')"),
              SQL_SUCCESS)
        << diag();
    SQLFreeStmt(stmt, SQL_CLOSE);
    for (bool prepared : {true, false}) {
        SCOPED_TRACE(prepared ? "prepared" : "direct");
        SQLINTEGER low = 2;
        // Matches names ending in ei, so zwei and drei. The row eins fails both this pattern and
        // the lower limit of 2.
        char pattern[8] = "%ei";
        SQLLEN nts = SQL_NTS;
        ASSERT_EQ(
            SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &low, 0, nullptr),
            SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, pattern, 8, &nts),
                  SQL_SUCCESS);
        ASSERT_EQ(run("SELECT id FROM " + table + " WHERE id >= ? AND name LIKE ? ORDER BY id", prepared),
                  SQL_SUCCESS)
            << diag();
        SQLINTEGER id = 0;
        SQLLEN ind = 0;
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &ind), SQL_SUCCESS) << diag();
        std::string ids;
        SQLRETURN rc;
        // Any code but SQL_SUCCESS ends the loop, an error included, so the check after it must
        // confirm that the end of the rows was the reason.
        while ((rc = SQLFetch(stmt)) == SQL_SUCCESS)
            ids += std::to_string(id) + ",";
        EXPECT_EQ(rc, SQL_NO_DATA) << diag();
        EXPECT_EQ(ids, "2,3,");
        SQLFreeStmt(stmt, SQL_CLOSE);
        // Column 1 is bound to variables of this round, and the next round executes before it
        // binds again. Unbinding drops those addresses in time.
        SQLFreeStmt(stmt, SQL_UNBIND);
    }
}

} // namespace

namespace {

// One value of a C type bound for an SQL type, and the text the column holds afterwards.
struct Conversion {
    // Names the column the value goes into; the other value columns of that row stay null.
    const char *column; // of the table below
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    // Column size and decimal digits are handed to SQLBindParameter as they stand. They describe
    // the parameter and may differ from the column, as with 10 and 2 for the numeric structure
    // stored in numeric(20,4).
    SQLULEN size;
    SQLSMALLINT digits;
    // Raw memory of the value in a string, so that text, numbers and structures fit one table.
    // Zero bytes inside are part of it.
    std::string bytes; // the C value
    const char *stored;
};

// The count is passed explicitly, so zero bytes do not end the copy as they would with a C string.
std::string bytesOf(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

template <typename T> std::string bytesOf(const T &v) { return bytesOf(&v, sizeof v); }

// length() counts 16-bit units, hence the factor 2. The terminator is not included.
std::string wide(const char16_t *t) { return bytesOf(t, 2 * std::char_traits<char16_t>::length(t)); }

TEST_F(Params, CTypesConvertToTheBoundSqlType) {
    ASSERT_EQ(direct("CREATE TABLE " + table +
                     "_c (k int, i int, bi bigint, n numeric(20,4), d date, t time, ts timestamp(6),"
                     " s varchar(40), b boolean, u uuid)"),
              SQL_SUCCESS)
        << diag();
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQL_NUMERIC_STRUCT numeric = {};
    numeric.precision = 10;
    numeric.scale = 2;
    // The digits form one integer with the lowest byte first: 0x39 + 0x30 * 256 = 57 + 12288 =
    // 12345. Scale 2 makes it 123.45, the sign field makes it negative, and the column with four
    // decimals shows -123.4500.
    numeric.sign = 0;      // negative
    numeric.val[0] = 0x39; // 12345 = 0x3039
    numeric.val[1] = 0x30;
    SQL_TIME_STRUCT time{13, 14, 15};
    // 999999000 nanoseconds are .999999 seconds, the last value timestamp(6) can hold before the
    // next second. Rounding upward would change the year.
    SQL_TIMESTAMP_STRUCT stamp{1999, 12, 31, 23, 59, 59, 999999000};
    SQLGUID guid{0x12345678, 0x9abc, 0xdef0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
    // Some values are picked to expose a detour. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold, so going through floating point would alter it. The leading space in the first
    // entry must be accepted, and a date may come plain or in the ODBC escape form.
    const Conversion cases[] = {
        {"i", SQL_C_CHAR, SQL_INTEGER, 0, 0, " 42", "42"},
        {"i", SQL_C_DOUBLE, SQL_INTEGER, 0, 0, bytesOf(7.0), "7"},
        {"bi", SQL_C_UBIGINT, SQL_BIGINT, 0, 0, bytesOf(uint64_t(9007199254740993ULL)), "9007199254740993"},
        {"n", SQL_C_SBIGINT, SQL_NUMERIC, 20, 4, bytesOf(int64_t(-5)), "-5.0000"},
        {"n", SQL_C_NUMERIC, SQL_NUMERIC, 10, 2, bytesOf(numeric), "-123.4500"},
        {"n", SQL_C_WCHAR, SQL_DECIMAL, 20, 4, wide(u"0.5"), "0.5000"},
        {"d", SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, "2020-01-02", "2020-01-02"},
        {"d", SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, "{d '2021-03-04'}", "2021-03-04"},
        {"d", SQL_C_WCHAR, SQL_TYPE_DATE, 10, 0, wide(u"2022-05-06"), "2022-05-06"},
        {"t", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, bytesOf(time), "13:14:15"},
        {"ts", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, bytesOf(stamp), "1999-12-31 23:59:59.999999"},
        {"s", SQL_C_SLONG, SQL_VARCHAR, 40, 0, bytesOf(int32_t(-17)), "-17"},
        {"s", SQL_C_CHAR, SQL_CHAR, 40, 0, "caf\xc3\xa9", "caf\xc3\xa9"},
        {"b", SQL_C_BIT, SQL_BIT, 1, 0, bytesOf(uint8_t(1)), "t"},
        {"u", SQL_C_GUID, SQL_GUID, 36, 0, bytesOf(guid), "12345678-9abc-def0-0123-456789abcdef"},
    };
    // Runs on through both rounds: 15 cases prepared take keys 1 to 15, and the same cases run
    // directly take 16 to 30, so each result is read from its own row.
    int key = 0;
    for (bool prepared : {true, false}) {
        for (const Conversion &c : cases) {
            ++key;
            SCOPED_TRACE(std::string(prepared ? "prepared " : "direct ") + c.column + " " + c.stored);
            // A copy that can be modified, as the binding takes a non-const pointer. The two zero
            // bytes added can end either an 8-bit or a 16-bit text, and the length below leaves
            // them out.
            std::string value = c.bytes;
            value.push_back('\0');
            value.push_back('\0');
            SQLLEN length = SQLLEN(c.bytes.size());
            SQLINTEGER k = key;
            ASSERT_EQ(
                SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, nullptr),
                SQL_SUCCESS);
            ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, c.cType, c.sqlType, c.size, c.digits,
                                       value.data(), SQLLEN(value.size()), &length),
                      SQL_SUCCESS)
                << diag();
            const std::string sql = "INSERT INTO " + table + "_c (k, " + c.column + ") VALUES (?, ?)";
            // Not a fatal check, so one conversion that fails does not hide the results of the
            // cases after it.
            EXPECT_EQ(run(sql, prepared), SQL_SUCCESS) << diag();
            // A fresh statement: the same text prepared again keeps the first binding's description.
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc(), &stmt), SQL_SUCCESS);
            EXPECT_EQ(adminQuery(std::string("SELECT ") + c.column + " FROM " + table +
                                 "_c WHERE k = " + std::to_string(key)),
                      c.stored);
        }
    }
    adminQuery("DROP TABLE IF EXISTS " + table + "_c");
}

} // namespace

namespace {

TEST_F(Params, ACancelledExchangeLeavesNothingForTheNextExecution) {
    // Run directly with literals: parameter 1 is written into the text before the exchange stops.
    SQLINTEGER id = 1;
    char name[8] = "first";
    // Two indicators for the same parameter: dae starts an exchange in the first execution, and
    // nts supplies the buffer as ordinary text in the second.
    SQLLEN dae = SQL_DATA_AT_EXEC, nts = SQL_NTS;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, name, 8, &dae),
              SQL_SUCCESS);
    const std::string sql = "INSERT INTO " + table + " (id, name) VALUES (?, ?)";
    ASSERT_EQ(direct(sql), SQL_NEED_DATA) << diag();
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << diag();
    // Ends the exchange while parameter 2 is still waiting for its data, so the insert with id 1
    // is not run.
    ASSERT_EQ(SQLCancel(stmt), SQL_SUCCESS) << diag();
    // Parameter 1 stays bound to this variable and is not bound again. If its literal from the
    // cancelled attempt were kept, the row would not come out as 2first.
    id = 2;
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, name, 8, &nts),
              SQL_SUCCESS);
    ASSERT_EQ(direct(sql), SQL_SUCCESS) << diag();
    EXPECT_EQ(adminQuery("SELECT string_agg(id || name, ',') FROM " + table), "2first");
}

} // namespace

namespace {

TEST_F(Params, RowWiseArrayWithABindOffsetAndDataAtExecutionInItsSecondRow) {
    // Values and lengths lie side by side, so the distance from one parameter row to the next is
    // sizeof(Row) for both the data and the indicators.
    struct Row {
        SQLINTEGER id;
        SQLLEN idInd;
        char name[12];
        SQLLEN nameLength;
    };
    for (bool prepared : {true, false}) {
        SCOPED_TRACE(prepared ? "prepared" : "direct");
        // The first round inserts ids 1 to 3 and the second 11 to 13, so both fit in the same
        // table.
        const int base = prepared ? 0 : 10;
        // The bindings name a dummy row; the offset moves them onto the application's rows.
        Row rows[4] = {};
        rows[1] = {base + 1, 0, "one", SQL_NTS};
        // The text two must not be stored. The indicator asks for data at execution, and put is
        // sent in its place.
        rows[2] = {base + 2, 0, "two", SQL_DATA_AT_EXEC};
        rows[3] = {base + 3, 0, "", SQL_NULL_DATA};
        // The address used for parameter row i is bound address + offset + i * sizeof(Row). With
        // an offset of one structure, row 0 comes from rows[1] and row 2 from rows[3].
        SQLLEN offset = sizeof(Row);
        SQLUSMALLINT statuses[3] = {99, 99, 99};
        // A structure size in this attribute switches from column-wise to row-wise binding.
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0), SQL_SUCCESS)
            << diag();
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS) << diag();
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &rows[0].id, 0,
                                   &rows[0].idInd),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 12, 0, rows[0].name, 12,
                                   &rows[0].nameLength),
                  SQL_SUCCESS);
        ASSERT_EQ(run("INSERT INTO " + table + " (id, name) VALUES (?, ?)", prepared), SQL_NEED_DATA)
            << diag();
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << diag();
        // The token is the computed address and not the bound one: rows[0].name plus one structure
        // for the offset and one for the second parameter row.
        EXPECT_EQ(token, rows[2].name) << "the token of the second row";
        ASSERT_EQ(SQLPutData(stmt, (SQLPOINTER) "put", 3), SQL_SUCCESS) << diag();
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << diag();
        EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS);
        EXPECT_EQ(statuses[1], SQL_PARAM_SUCCESS);
        EXPECT_EQ(statuses[2], SQL_PARAM_SUCCESS);
        // The bounds pick out the rows of this round: 0 < id < 10 first, then 10 < id < 20.
        EXPECT_EQ(adminQuery("SELECT string_agg(id || ':' || coalesce(name, 'NULL'), ',' ORDER BY id) FROM " +
                             table + " WHERE id > " + std::to_string(base) + " AND id < " +
                             std::to_string(base + 10)),
                  std::to_string(base + 1) + ":one," + std::to_string(base + 2) + ":put," +
                      std::to_string(base + 3) + ":NULL");
        // The offset, the status array and the rows are local to this round, and the statement's
        // attributes refer to them. A new handle starts with defaults, which drops all of them at
        // once.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc(), &stmt), SQL_SUCCESS);
    }
}

} // namespace

namespace {

TEST_F(Params, AValueThatDoesNotConvertNamesItsParameter) {
    for (bool prepared : {true, false}) {
        SCOPED_TRACE(prepared ? "prepared" : "direct");
        SQLINTEGER id = 1;
        // Declared as numeric but not a number as a whole: the leading 12 must not be taken while
        // the x is ignored.
        char amount[8] = "12x";
        SQLLEN nts = SQL_NTS;
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 12, 3, amount, 8, &nts),
                  SQL_SUCCESS);
        ASSERT_EQ(run("INSERT INTO " + table + " (id, amount) VALUES (?, ?)", prepared), SQL_ERROR);
        // Collected before any further call on the statement, because the next ODBC function on
        // the handle would discard the records.
        auto recs = diagnostics(SQL_HANDLE_STMT, stmt);
        ASSERT_FALSE(recs.empty());
        EXPECT_EQ(recs[0].state, "22018") << all(recs);
        EXPECT_NE(recs[0].text.find("(parameter 2)"), std::string::npos) << all(recs);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Also explains why both rounds may use id 1: neither stores a row, so there is no key
    // conflict.
    EXPECT_EQ(adminQuery("SELECT count(*) FROM " + table), "0");
}

} // namespace

namespace {

// An ODBC 2 application on a connection of its own.
class Odbc2Params : public Params {
protected:
    void SetUp() override {
        Params::SetUp();
        // The ODBC version belongs to the environment and has to be set before a connection is
        // allocated in it. That is why this fixture needs a whole chain of handles beside the one
        // from Params.
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env2), SQL_SUCCESS);
        ASSERT_EQ(SQLSetEnvAttr(env2, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC2, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env2, &dbc2), SQL_SUCCESS);
        std::u16string in = toU16(md5ConnectionString());
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLDriverConnectW(dbc2, nullptr, w(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
            << all(diagnostics(SQL_HANDLE_DBC, dbc2));
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &stmt2), SQL_SUCCESS);
    }
    // Handles are released from the inside out: statement, connection, environment. The base class
    // comes last, so this second connection is closed before the table is dropped.
    void TearDown() override {
        if (stmt2)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt2);
        SQLDisconnect(dbc2);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc2);
        SQLFreeHandle(SQL_HANDLE_ENV, env2);
        Params::TearDown();
    }
    SQLHENV env2 = SQL_NULL_HENV;
    SQLHDBC dbc2 = SQL_NULL_HDBC;
    SQLHSTMT stmt2 = SQL_NULL_HSTMT;
};

// Binds the date with the ODBC 2 codes and then sends a text longer than its parameter, checking
// both effects in one stored row.
TEST_F(Odbc2Params, OldDateCodesAndTextCutWithAWarning) {
    SQLINTEGER id = 1;
    DATE_STRUCT day{2001, 2, 3};
    SQLLEN dayInd = 0, nameInd = SQL_DATA_AT_EXEC;
    char token[] = "t";
    ASSERT_EQ(SQLBindParameter(stmt2, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt2, 2, SQL_PARAM_INPUT, SQL_C_DATE, SQL_DATE, 10, 0, &day, 0, &dayInd),
              SQL_SUCCESS)
        << all(diagnostics(SQL_HANDLE_STMT, stmt2));
    // The limit is the column size of 4 given here; the name column itself would take 40
    // characters. Of the six characters sent, abcd is stored.
    ASSERT_EQ(SQLBindParameter(stmt2, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, token, 0, &nameInd),
              SQL_SUCCESS);
    std::u16string sql = toU16("INSERT INTO " + table + " (id, day, name) VALUES (?, ?, ?)");
    ASSERT_EQ(SQLPrepareW(stmt2, w(sql), SQL_NTS), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt2));
    ASSERT_EQ(SQLExecute(stmt2), SQL_NEED_DATA) << all(diagnostics(SQL_HANDLE_STMT, stmt2));
    SQLPOINTER got = nullptr;
    ASSERT_EQ(SQLParamData(stmt2, &got), SQL_NEED_DATA);
    // Longer than the parameter: an ODBC 2 application gets the value cut and a warning.
    EXPECT_EQ(SQLPutData(stmt2, (SQLPOINTER) "abcdef", 6), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(diagnostics(SQL_HANDLE_STMT, stmt2).at(0).state, "01004");
    ASSERT_EQ(SQLParamData(stmt2, &got), SQL_SUCCESS) << all(diagnostics(SQL_HANDLE_STMT, stmt2));
    EXPECT_EQ(adminQuery("SELECT day || ' ' || name FROM " + table + " WHERE id = 1"), "2001-02-03 abcd");
}

// Counterpart of the ODBC 2 test above with the same six characters for a parameter of four. Here
// the piece is an error with the state for text truncated on the right, and no row is inserted.
TEST_F(Params, TextLongerThanItsParameterAtExecutionIsRefused) {
    SQLINTEGER id = 1;
    SQLLEN nameInd = SQL_DATA_AT_EXEC;
    char token[] = "t";
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, token, 0, &nameInd),
              SQL_SUCCESS);
    ASSERT_EQ(prepare("INSERT INTO " + table + " (id, name) VALUES (?, ?)"), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << diag();
    SQLPOINTER got = nullptr;
    ASSERT_EQ(SQLParamData(stmt, &got), SQL_NEED_DATA);
    EXPECT_EQ(SQLPutData(stmt, (SQLPOINTER) "abcdef", 6), SQL_ERROR);
    EXPECT_EQ(diagnostics(SQL_HANDLE_STMT, stmt).at(0).state, "22001");
    EXPECT_EQ(adminQuery("SELECT count(*) FROM " + table), "0");
}

} // namespace

namespace {

// A column size above 65535 is kept whole: values longer than its low 16 bits arrive intact.
TEST_F(Params, LongTextWithAColumnSizeAbove65535ArrivesWhole) {
    struct Case {
        SQLSMALLINT cType;
        SQLSMALLINT sqlType;
        // Counted in characters; a wide value takes twice as many bytes.
        size_t length;
        bool prepared;
        bool atExecution;
        // Prepares before anything is bound, so the column size is not known until after the
        // prepare. Such a case executes the prepared statement itself and does not look at the
        // prepared field.
        bool bindAfterPrepare;
    };
    // At execution the total is announced as 0 (unknown), as applications usually do.
    const Case cases[] = {
        {SQL_C_CHAR, SQL_LONGVARCHAR, 18000, true, false, false},
        {SQL_C_CHAR, SQL_LONGVARCHAR, 100000, false, false, false},
        {SQL_C_CHAR, SQL_LONGVARCHAR, 18000, true, true, false},
        {SQL_C_CHAR, SQL_LONGVARCHAR, 100000, true, true, true},
        {SQL_C_CHAR, SQL_LONGVARCHAR, 100000, false, true, false},
        {SQL_C_CHAR, SQL_VARCHAR, 100000, true, false, true},
        {SQL_C_WCHAR, SQL_WLONGVARCHAR, 18000, true, true, false},
        {SQL_C_WCHAR, SQL_WLONGVARCHAR, 100000, false, false, false},
    };
    SQLINTEGER id = 0;
    for (const Case &c : cases) {
        ++id;
        SCOPED_TRACE("case " + std::to_string(id));
        const bool wideValue = c.cType == SQL_C_WCHAR;
        std::string value(c.length, ' ');
        // 7 and 26 share no factor, so a block of 26 runs through the whole alphabet, and k / 26
        // shifts the next block by one letter. Position 0 gives a, position 1 gives h and position
        // 26 gives b. The pattern repeats after 676 characters, so text lost or moved by 65536
        // positions does not line up again.
        for (size_t k = 0; k < c.length; ++k)
            value[k] = char('a' + (k * 7 + k / 26) % 26);
        std::u16string wideText(value.begin(), value.end());
        void *data = wideValue ? static_cast<void *>(wideText.data()) : static_cast<void *>(value.data());
        const SQLLEN bytes = SQLLEN(c.length * (wideValue ? 2 : 1));
        SQLLEN length = c.atExecution ? SQL_LEN_DATA_AT_EXEC(0) : bytes;
        const std::string sql = "INSERT INTO " + table + " (id, note) VALUES (?, ?)";
        if (c.bindAfterPrepare) {
            ASSERT_EQ(prepare(sql), SQL_SUCCESS) << diag();
        }
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
                  SQL_SUCCESS);
        // The low 16 bits of 400000 are 6784. Both lengths used, 18000 and 100000, are above that,
        // so a size cut to 16 bits would not let them through whole.
        ASSERT_EQ(
            SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, c.cType, c.sqlType, 400000, 0, data, bytes, &length),
            SQL_SUCCESS);
        SQLRETURN rc = c.bindAfterPrepare ? SQLExecute(stmt) : run(sql, c.prepared);
        if (c.atExecution) {
            ASSERT_EQ(rc, SQL_NEED_DATA) << diag();
            SQLPOINTER token = nullptr;
            ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << diag();
            // Dividing by 4 and then doubling gives about half, rounded down to an even number, so
            // a 16-bit character is not split between the two pieces. For 36000 bytes the cut
            // falls at 18000.
            const SQLLEN half = bytes / 4 * 2;
            ASSERT_EQ(SQLPutData(stmt, data, half), SQL_SUCCESS) << diag();
            ASSERT_EQ(SQLPutData(stmt, static_cast<char *>(data) + half, bytes - half), SQL_SUCCESS)
                << diag();
            rc = SQLParamData(stmt, &token);
        }
        ASSERT_EQ(rc, SQL_SUCCESS) << diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
        // The next case may prepare before it binds, and that prepare should find no parameters
        // left over from this one.
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);

        ASSERT_EQ(direct("SELECT note FROM " + table + " WHERE id = " + std::to_string(id)), SQL_SUCCESS)
            << diag();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diag();
        // One byte more than the text, for the terminator SQLGetData writes. Without it the value
        // would be cut and the call would return SQL_SUCCESS_WITH_INFO.
        std::string back(c.length + 1, '\0');
        SQLLEN got = 0;
        ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, back.data(), SQLLEN(back.size()), &got), SQL_SUCCESS)
            << diag();
        ASSERT_EQ(got, SQLLEN(c.length));
        back.resize(size_t(got));
        // Compared inside EXPECT_TRUE so that a failure does not print two texts of up to 100000
        // characters.
        EXPECT_TRUE(back == value) << "the value read back differs";
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

} // namespace
