// The Greenplum options: the data-source option table and the driver's reading of its options.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dbsqlconn.h"
#include "dbsqlopts.h"
#include "dbsqltest.h"
#include "xuresmod.h"
#include "xustringw.h"
#include "xuvaluep.h"

namespace {

// Checks the table as data: two fixed positions, names that don't repeat, rules for each kind of
// control, and then lookups by name.
TEST(DsnOptionTable, RowsInOrderWithTheirNames) {
    EXPECT_EQ(std::u16string(kDbSqlDsnOptions[0].longName), u"Description");
    EXPECT_EQ(std::u16string(kDbSqlDsnOptions[42].longName), u"ExtendedOptions");
    // Long and short names share one set, so a short name that equals another option's long name
    // fails as well.
    std::set<std::u16string> names;
    for (const DbSqlDsnOption &o : kDbSqlDsnOptions) {
        EXPECT_TRUE(names.insert(o.longName).second) << "repeated long name";
        if (o.shortName) {
            EXPECT_TRUE(names.insert(o.shortName).second) << "repeated short name";
        }
        if (o.kind == kOptionList) {
            // A list's default is one of its entries.
            std::u16string choices = o.choices;
            EXPECT_NE(choices.find(o.defaultText), std::u16string::npos);
            EXPECT_EQ(o.maxLength, 0);
        }
        if (o.kind == kOptionCheckBox) {
            EXPECT_NE(o.choices, nullptr);
        }
    }
    const DbSqlDsnOption *em = findDbSqlDsnOption(u"em");
    ASSERT_NE(em, nullptr);
    EXPECT_EQ(em->control, 333);
    EXPECT_EQ(std::u16string(em->choices), u"0 - No Encryption,1 - SSL,6 - Request SSL");
    const DbSqlDsnOption *host = findDbSqlDsnOption(u"HostName");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->maxLength, 60);
    EXPECT_EQ(host->resetRestoresDefault, 0);
    // A name outside the table gives a null pointer, so the result has to be tested before it is
    // used.
    EXPECT_EQ(findDbSqlDsnOption(u"NoSuchOption"), nullptr);
}

// Feeds connection strings to the connection's option reader. The connection's own error list is
// made the thread's list for the test, so that diagnostics raised on the way can be looked up
// there.
class OptionRead : public dbsqltest::ConnectionWithTextsTest {
protected:
    void SetUp() override {
        ConnectionWithTextsTest::SetUp();
        pushThreadErrorList(conn->getErrorList());
    }
    void TearDown() override {
        // The list belongs to the connection, so it is taken off before the base class tears down.
        popThreadErrorList();
        delete parsed;
        ConnectionWithTextsTest::TearDown();
    }
    int read(const std::u16string &text) {
        delete parsed;
        // The parser gets a pointer into this text, so the text is kept in a member that outlives
        // the call; the old parser goes first.
        source = text;
        parsed = new XuValueParserW(XuSubStringW(source.data(), source.size()), u';', nullptr, 1);
        EXPECT_EQ(parsed->parse(nullptr), 0);
        // Drops whatever parsing left, so a later check sees only diagnostics of the option
        // reading.
        conn->getErrorList()->clear();
        return conn->readConnectOptionsW(parsed);
    }
    uint16_t lastMessage() {
        XuError *e = lastDiagnostic();
        return e ? e->messageNumber : 0;
    }
    XuValueParserW *parsed = nullptr;
    std::u16string source;
};

// Only the host is given; the other values checked here are what a missing option yields.
TEST_F(OptionRead, Defaults) {
    ASSERT_EQ(read(u"DRIVER={x};Host=h"), 0);
    EXPECT_EQ(std::u16string(conn->hostName), u"h");
    EXPECT_EQ(std::u16string(conn->portNumber), u"5432");
    EXPECT_EQ(conn->channelBuffer, 65536u);
    EXPECT_EQ(conn->enableDescribeParam, 1);
    EXPECT_EQ(conn->xmlDescribeType, -10);
    EXPECT_EQ(conn->transactionErrorMode, 1);
    EXPECT_EQ(conn->maxNumericPrecision, 1000);
    EXPECT_EQ(conn->maxCharSize, 10485760);
    EXPECT_EQ(conn->maxVarcharSize, INT64_MAX);
    EXPECT_EQ(conn->fetchRefCursorAutoCommit, 1);
    EXPECT_EQ(conn->getErrorList()->count, 0u);
}

TEST_F(OptionRead, ValuesAndTheirCorrections) {
    // Out-of-range numbers fall back without failing the read: MNP=5000 becomes 1000 and
    // MCS=20000000 becomes 10485760. Switches take a word or another number, so EKC=2 is stored as
    // 1.
    ASSERT_EQ(read(u"DRIVER={x};SCMBS=0;MNP=5000;XDT=7;ESVQBF=yes;EKC=2;TEB=0;FRC=0;MCS=20000000;MVS=77"), 0);
    EXPECT_EQ(conn->channelBuffer, 65536u);
    EXPECT_EQ(conn->maxNumericPrecision, 1000);
    EXPECT_EQ(conn->xmlDescribeType, -10);
    EXPECT_EQ(conn->binaryTransfer, 1);
    EXPECT_EQ(conn->keysetCursors, 1);
    EXPECT_EQ(conn->transactionErrorMode, 0);
    EXPECT_EQ(conn->fetchRefCursorAutoCommit, 0) << "read only when FetchRefCursor is set";
    EXPECT_EQ(conn->maxCharSize, 10485760);
    EXPECT_EQ(conn->maxVarcharSize, 77);
    ASSERT_EQ(read(u"DRIVER={x};XMLDescribeType=-4;SCMBS=4096;MaxNumericPrecision=0"), 0);
    EXPECT_EQ(conn->xmlDescribeType, -4);
    EXPECT_EQ(conn->channelBuffer, 4096u);
    EXPECT_EQ(conn->maxNumericPrecision, 1000);
    ASSERT_EQ(read(u"DRIVER={x};XDT=abc"), 0);
    EXPECT_EQ(conn->xmlDescribeType, -10);
    EXPECT_EQ(conn->getErrorList()->count, 0u) << "the parse diagnostic is taken off";
}

TEST_F(OptionRead, NonPositiveSizesWarn) {
    // The replacement for a bad size need not be the default: MVS=0 gives 10485760, while a
    // missing option gives INT64_MAX.
    const struct {
        const char16_t *text;
        int64_t DbSqlConnection::*field;
        int64_t used;
    } cases[] = {
        {u"DRIVER={x};MaxCharSize=-1", &DbSqlConnection::maxCharSize, 10485760},
        {u"DRIVER={x};MVS=0", &DbSqlConnection::maxVarcharSize, 10485760},
        {u"DRIVER={x};MLVS=-5", &DbSqlConnection::maxLongVarcharSize, 1073741823},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(read(c.text), 0);
        EXPECT_EQ(conn->*c.field, c.used);
        ASSERT_NE(lastDiagnostic(), nullptr);
        EXPECT_EQ(lastMessage(), 1212);
        EXPECT_TRUE(lastDiagnostic()->isWarning());
    }
}

// A return of 1 means the reading stopped, even where the posted message is only a warning.
// Options differ in this: XDT=abc falls back quietly but MNP=abc stops, and SCMBS=0 is corrected
// while SCMBS=-3 is not.
TEST_F(OptionRead, BadValuesEndTheReading) {
    EXPECT_EQ(read(u"DRIVER={x};TEB=5"), 1);
    EXPECT_EQ(lastMessage(), 6015);
    EXPECT_TRUE(lastDiagnostic()->isWarning());
    EXPECT_EQ(read(u"DRIVER={x};MNP=abc"), 1);
    EXPECT_EQ(read(u"DRIVER={x};SCMBS=-3"), 1);
}

} // namespace
