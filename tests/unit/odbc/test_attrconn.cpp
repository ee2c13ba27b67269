// Connection attributes (buffered in the shell, applied at attach, checked on the connection),
// SQLDisconnect with a dead link, SQLGetFunctions, SQLNativeSqlW and the translation library.
#include "optiontest.h"

#include "baseevent.h"
#include "baseinfo.h"
#include "xustreampools.h"

#include <cstring>

using namespace opttest;

namespace {

// The mask 15 is 1+2+4+8, the four ODBC isolation levels. The attribute table below relies on it:
// isolation 8 lies inside the mask and is accepted, while 16 lies outside and yields HYC00.
const InfoEntry kTxnRows[] = {{SQL_TXN_ISOLATION_OPTION, 15, kInfoMask}};
const InfoTable kTxnTable = {1, nullptr, kTxnRows};

// A connection whose transactions the test drives.
class TxConnection : public odbctest::TestConnection {
public:
    // The login time-out capability is what lets a buffered SQL_ATTR_LOGIN_TIMEOUT take effect at
    // attach; a plain TestConnection lacks it and gets warnings instead. The info table is a
    // constant at namespace scope, so the stored pointer outlives every connection.
    explicit TxConnection(DummyEnv *env) : TestConnection(env) {
        capabilities |= kCapLoginTimeout | kCapUnicodeAttributes;
        infoTable = &kTxnTable;
    }
    // Completion 0 is SQL_COMMIT, so rollbacks leave the counter alone. Returning 0 reports
    // success without any server, which lets the auto-commit test go on to check the flags and the
    // warning.
    int commitOrRollback(int completion) override {
        commits += completion == 0;
        return 0;
    }
    int commits = 0;
};

// ODBC passes integer attributes in the pointer argument itself, so the result carries a number
// and must not be dereferenced.
SQLPOINTER asPointer(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

// Reported records count from 1 here, whereas guarded() walks the underlying list from 0. An empty
// list gives "", which the case tables use to mean that no diagnostic is expected. The buffer
// holds the five characters of an SQLSTATE and the terminator.
std::string firstState(BaseErrorList *list) {
    if (list->reportedCount() < 1)
        return "";
    char16_t state[6];
    list->recordAt(1)->reportedSqlState(state);
    return odbctest::narrow(state);
}

std::string lib(const char *name) { return std::string(GP_ODBC_TEST_LIB_DIR) + "/" + name; }

class AttrTest : public OptionTest {
protected:
    // Attaching is the moment the shell applies its buffered attributes, so a test that wants them
    // on the connection must set them before this call.
    TxConnection *attachNew() {
        auto *c = new TxConnection(env);
        shell->attachConnection(c);
        return c;
    }
    // Goes straight to the connection and bypasses the shell's buffer, so it exercises the checks
    // that depend on the connected flag.
    SQLRETURN set(BaseConnection *c, SQLINTEGER attribute, intptr_t value, SQLINTEGER length = 0) {
        return c->setConnectAttr(attribute, asPointer(value), length);
    }
};

TEST_F(AttrTest, BufferedBeforeConnectAndAppliedAtAttach) {
    ASSERT_EQ(shell->setBufferedAttribute(SQL_ATTR_LOGIN_TIMEOUT, asPointer(5), 0), SQL_SUCCESS);
    ASSERT_EQ(shell->setBufferedAttribute(SQL_ATTR_LOGIN_TIMEOUT, asPointer(7), 0), SQL_SUCCESS);
    ASSERT_EQ(shell->setBufferedAttribute(SQL_ATTR_AUTOCOMMIT, asPointer(0), 0), SQL_SUCCESS);
    // An out-of-range number is not refused here; it is stored as given and only becomes 1 when it
    // reaches the connection.
    ASSERT_EQ(shell->setBufferedAttribute(1062, asPointer(9), 0), SQL_SUCCESS);
    ASSERT_EQ(shell->setBufferedAttribute(SQL_ATTR_CURRENT_CATALOG, const_cast<char16_t *>(u"db1"), SQL_NTS),
              SQL_SUCCESS);
    // Five sets leave four entries, because the time-out of 7 took the place of the 5 in the same
    // slot. The order of first use is kept, which is why the catalog is found at index 3 below.
    EXPECT_EQ(shell->bufferedAttributes.count, 4u) << "a second set replaces the first";
    TxConnection *c = attachNew();
    EXPECT_EQ(c->loginTimeoutInForce, 7);
    EXPECT_EQ(c->attribute1062, 1u) << "values above 4 become 1";
    EXPECT_EQ(c->autoCommit, 1u) << "auto-commit waits for the connection";
    EXPECT_EQ(shell->bufferedAttributes.count, 4u) << "applied entries stay for the next connection";
    auto *catalog = static_cast<BaseBufferedAttr *>(shell->bufferedAttributes.at(3));
    EXPECT_EQ(catalog->owned, 1);
    EXPECT_EQ(odbctest::narrow(reinterpret_cast<char16_t *>(catalog->value)), "db1") << "text copied";
}

TEST_F(AttrTest, BufferedValueThatFailsBecomesAWarningAndGoes) {
    ASSERT_EQ(shell->setBufferedAttribute(SQL_ATTR_LOGIN_TIMEOUT, asPointer(5), 0), SQL_SUCCESS);
    // The plain test connection has no login time-out capability.
    auto *c = new odbctest::TestConnection(env);
    // The guard has to be entered before the attach: the failing attribute posts its diagnostics
    // to the current list, and entering the call is what makes the list read below current.
    ASSERT_EQ(c->enterApi(kApiConnect), 0);
    shell->attachConnection(c);
    XuErrorList *list = currentErrorList(); // the list the running call made current
    EXPECT_EQ(list->errorCount, 0u);
    EXPECT_EQ(list->warningCount, 2u) << "the downgraded HYC00 and warning 109";
    c->exitApi(SQL_SUCCESS_WITH_INFO);
    // Unlike an entry that applied, a failed one is dropped, so it would not fail again on a later
    // connection of this shell.
    EXPECT_EQ(shell->bufferedAttributes.count, 0u);
}

TEST_F(AttrTest, AnsiAppIsRefusedButRemembered) {
    // The error return does not mean the call had no effect: the shell keeps the ANSI setting, and
    // it shows up as a flag on the connection attached afterwards.
    EXPECT_EQ(shell->setBufferedAttribute(SQL_ATTR_ANSI_APP, asPointer(SQL_AA_TRUE), 0), SQL_ERROR);
    EXPECT_EQ(firstState(&shell->errorList), "HYC00");
    TxConnection *c = attachNew();
    EXPECT_TRUE(c->flags2 & BaseConnection::kAnsiApplication);
}

TEST_F(AttrTest, ShellRejectsNegativeTextLength) {
    // SQL_NTS is -3, so -8 is neither a character count nor the marker for null-terminated text.
    EXPECT_EQ(shell->setBufferedAttribute(SQL_ATTR_TRANSLATE_LIB, const_cast<char16_t *>(u"x"), -8),
              SQL_ERROR);
    EXPECT_EQ(firstState(&shell->errorList), "HY090");
}

TEST_F(AttrTest, ConnectionChecksEachAttribute) {
    TxConnection *c = attachNew();
    // All rows run on one connection in this order, so values set by successful rows persist and
    // are checked after the loop. Some attributes depend on the state: 1069 succeeds when
    // connected and gives HY000 when not, while the login time-out is refused once connected.
    struct Case {
        bool connected;
        SQLINTEGER attribute;
        intptr_t value;
        SQLRETURN rc;
        const char *state;
    } cases[] = {
        {false, SQL_ATTR_TRANSLATE_OPTION, 1, SQL_ERROR, "HY011"},
        {false, SQL_ATTR_PACKET_SIZE, 4096, SQL_SUCCESS, ""},
        {true, SQL_ATTR_LOGIN_TIMEOUT, 5, SQL_ERROR, "HY011"},
        {true, SQL_ATTR_AUTOCOMMIT, 5, SQL_ERROR, "HY024"},
        {true, SQL_ATTR_ACCESS_MODE, 3, SQL_ERROR, "HY024"},
        {true, SQL_ATTR_ROW_BIND_TYPE, 0, SQL_ERROR, "HY092"},
        {true, SQL_ATTR_PARAMSET_SIZE, 0, SQL_ERROR, "HY092"},
        {true, 9999, 0, SQL_ERROR, "HYC00"},
        {true, 1070, 0, SQL_ERROR, "HY011"},
        {true, SQL_ATTR_ENLIST_IN_DTC, 1, SQL_ERROR, "HYC00"},
        {true, SQL_ATTR_TXN_ISOLATION, 16, SQL_ERROR, "HYC00"},
        {true, SQL_ATTR_TXN_ISOLATION, 8, SQL_SUCCESS, ""},
        {true, SQL_ATTR_ACCESS_MODE, 1, SQL_SUCCESS, ""},
        {true, 1061, 2, SQL_SUCCESS, ""},
        {true, 1069, 0, SQL_SUCCESS, ""},
        {false, 1069, 0, SQL_ERROR, "HY000"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.attribute);
        // Only the connected bit is switched, by hand and without a real link; the other flags
        // carry over from row to row.
        c->flags1 =
            k.connected ? c->flags1 | BaseConnection::kConnected : c->flags1 & ~BaseConnection::kConnected;
        EXPECT_EQ(set(c, k.attribute, k.value), k.rc);
        // The packet size row expects "" right after a row that failed with HY011, so each call
        // must start by clearing the diagnostics of the previous one.
        EXPECT_EQ(firstState(c->getErrorList()), k.state);
    }
    EXPECT_EQ(c->txnIsolation, 8u);
    EXPECT_EQ(c->accessMode, 1u);
    EXPECT_EQ(c->appStringMode, 3) << "1061 = 2 is UTF-8";
    EXPECT_EQ(c->packetSize, 0u) << "not applied before connect, only recorded";
}

TEST_F(AttrTest, AutoCommitOnCommitsTheOpenTransaction) {
    TxConnection *c = attachNew();
    c->flags1 |= BaseConnection::kConnected;
    // Auto-commit starts as 1, so it has to be off first; otherwise the later set to 1 would not
    // be a change from manual to automatic commits.
    ASSERT_EQ(set(c, SQL_ATTR_AUTOCOMMIT, 0), SQL_SUCCESS);
    // No statement runs in this test, so the flag stands in for an open transaction.
    c->flags1 |= BaseConnection::kTransactionOpen;
    EXPECT_EQ(set(c, SQL_ATTR_TXN_ISOLATION, 2), SQL_ERROR) << "no isolation change inside a transaction";
    EXPECT_EQ(firstState(c->getErrorList()), "HY011");
    // Switching auto-commit on ends the open transaction by committing it, not by rolling it back.
    // The application learns of this through SQL_SUCCESS_WITH_INFO and message 6048, and the flag
    // must be cleared so that later calls do not see a transaction that is gone.
    EXPECT_EQ(set(c, SQL_ATTR_AUTOCOMMIT, 1), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(c->commits, 1);
    EXPECT_FALSE(c->flags1 & BaseConnection::kTransactionOpen);
    EXPECT_EQ(c->getErrorList()->recordAt(1)->messageNumber, 6048);
}

TEST_F(AttrTest, EventsRecordEverySetForReplay) {
    TxConnection *c = attachNew();
    c->flags1 |= BaseConnection::kConnected;
    set(c, SQL_ATTR_ACCESS_MODE, 1);
    set(c, SQL_ATTR_ACCESS_MODE, 0);
    EXPECT_EQ(c->events.count, 1u) << "without failover the last value replaces the earlier one";
    // With failover on, the history matters: the third set is added beside the existing entry for
    // the same attribute, so the count goes from 1 to 2 instead of staying at 1.
    c->failoverMode = 1;
    set(c, SQL_ATTR_ACCESS_MODE, 1);
    EXPECT_EQ(c->events.count, 2u);
    // Recorded before connecting, applied once connected.
    c->flags1 &= ~BaseConnection::kConnected;
    c->failoverMode = 0;
    set(c, SQL_ATTR_TXN_ISOLATION, 4);
    // The set was accepted but only recorded, so the field keeps its initial 0 until the pending
    // settings are applied.
    EXPECT_EQ(c->txnIsolation, 0u);
    c->flags1 |= BaseConnection::kConnected;
    // Applying the settings can post diagnostics, so it runs inside a guard that provides the list
    // checked afterwards.
    ASSERT_EQ(c->enterApi(kApiConnect), 0);
    c->applyPendingSettings();
    EXPECT_EQ(c->txnIsolation, 4u);
    EXPECT_EQ(c->getErrorList()->count, 0u) << "warning 109 is taken back after success";
    c->exitApi(SQL_SUCCESS);
}

TEST_F(AttrTest, GetConnectAttr) {
    TxConnection *c = attachNew();
    // 99 is none of the expected values, so a getter that returned success without writing would
    // be caught on the first row.
    SQLUINTEGER v = 99;
    SQLINTEGER length = 0;
    EXPECT_EQ(c->getConnectAttr(SQL_ATTR_AUTOCOMMIT, &v, 4, &length), SQL_NO_DATA) << "not connected";
    c->flags1 |= BaseConnection::kConnected;
    const struct {
        SQLINTEGER attribute;
        SQLUINTEGER value;
    } cases[] = {{SQL_ATTR_AUTOCOMMIT, 1},
                 {SQL_ATTR_LOGIN_TIMEOUT, 15},
                 {1043, 0},
                 {1061, 0},
                 {SQL_ATTR_CONNECTION_DEAD, SQL_CD_FALSE}};
    for (const auto &k : cases) {
        EXPECT_EQ(c->getConnectAttr(k.attribute, &v, 4, &length), SQL_SUCCESS) << k.attribute;
        EXPECT_EQ(v, k.value) << k.attribute;
    }
    // The dead-connection attribute follows this field, so the same read that gave SQL_CD_FALSE in
    // the loop now gives SQL_CD_TRUE while the connected flag is still set.
    c->linkLost = 1;
    ASSERT_EQ(c->getConnectAttr(SQL_ATTR_CONNECTION_DEAD, &v, 4, &length), SQL_SUCCESS);
    EXPECT_EQ(v, SQLUINTEGER(SQL_CD_TRUE));
    // The 9s show that all six counters are written: any slot the call skipped would still hold 9
    // instead of the expected 1 or 0.
    int64_t stats[6] = {9, 9, 9, 9, 9, 9};
    ASSERT_EQ(c->getConnectAttr(1070, stats, sizeof stats, &length), SQL_SUCCESS);
    EXPECT_EQ(std::vector<int64_t>(stats, stats + 6), (std::vector<int64_t>{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(c->getConnectAttr(SQL_ATTR_ANSI_APP, &v, 4, &length), SQL_ERROR);
    EXPECT_EQ(firstState(c->getErrorList()), "HYC00");
}

// A dead link lets a connection with an open transaction go; a live one keeps it.
TEST_F(AttrTest, DisconnectWithOpenTransaction) {
    TxConnection *c = attachNew();
    // Both flags are set by hand. With a live link the disconnect must fail with 25000 and leave
    // the connection connected, so the application can still commit or roll back.
    c->flags1 |= BaseConnection::kConnected | BaseConnection::kTransactionOpen;
    EXPECT_EQ(c->disconnect(), SQL_ERROR);
    EXPECT_EQ(firstState(c->getErrorList()), "25000");
    EXPECT_TRUE(c->isConnected());
    c->linkLost = 1;
    EXPECT_EQ(c->disconnect(), SQL_SUCCESS);
    EXPECT_FALSE(c->isConnected());
    c->flags1 |= BaseConnection::kConnected;
    // 0x2000 is one of the bits in 0xF000. The call then reports success although the connection
    // stays connected, so a caller cannot infer from the return code that the link is closed.
    c->workarounds = 0x2000;
    EXPECT_EQ(c->disconnect(), SQL_SUCCESS);
    EXPECT_TRUE(c->isConnected()) << "WORKAROUNDS 0xF000 keeps the link";
}

TEST_F(AttrTest, PhysicalDisconnectForgetsTheSession) {
    // Each option fills something that the disconnect must empty: user, both passwords, the
    // translation library and, through EPL and PLM, the packet log.
    std::u16string text = u"UID=u;PWD=p;KSP=k;EPL=1;PLM=2;TRANSLATIONDLL=" + u16(lib("kvtranslate.so"));
    ASSERT_EQ(load(text), 0);
    conn->flags1 |= BaseConnection::kConnected;
    // Leaves auto-commit at 0 and a recorded event behind, so the checks for 1 and for an empty
    // event list prove a reset rather than an untouched default.
    ASSERT_EQ(set(conn, SQL_ATTR_AUTOCOMMIT, 0), SQL_SUCCESS);
    ASSERT_NE(conn->packetLog, nullptr);
    ASSERT_EQ(conn->disconnect(), SQL_SUCCESS);
    EXPECT_FALSE(conn->isConnected());
    // The credential buffers themselves survive with length 0, while the library, the log, the
    // data source name and the converter set become null pointers.
    EXPECT_EQ(conn->userId->length, 0u);
    EXPECT_EQ(conn->password->length, 0u);
    EXPECT_EQ(conn->keyStorePassword->length, 0u);
    EXPECT_EQ(conn->translationLibrary, nullptr);
    EXPECT_EQ(conn->packetLog, nullptr);
    EXPECT_EQ(conn->events.count, 0u);
    EXPECT_EQ(conn->autoCommit, 1u);
    EXPECT_EQ(conn->dataSourceName, nullptr);
    EXPECT_EQ(conn->converterSet, nullptr);
}

TEST_F(AttrTest, RecyclingPoolsKeepUpTo256PerKind) {
    std::vector<XuDataSink *> sinks;
    char buffer[16];
    // All 257 sinks are taken before any is given back, so the pool cannot hand the same object
    // out twice and the returns exceed the limit by exactly one.
    for (int i = 0; i < 257; ++i) {
        XuDataSink *s = conn->takeMemorySink(buffer, sizeof buffer);
        ASSERT_NE(s, nullptr);
        sinks.push_back(s);
    }
    for (XuDataSink *s : sinks)
        conn->returnDataSink(s, XuDataSink::kMemory);
    EXPECT_EQ(conn->streamPools->pooledSinks(XuDataSink::kMemory), 256) << "the 257th was deleted";
    // The pool works as a stack. Returns 0 to 255 filled it and sinks[256] was deleted, so the top
    // is sinks[255]; the pointer in sinks[256] must not be used any more.
    XuDataSink *again = conn->takeDataSink(XuDataSink::kMemory);
    EXPECT_EQ(again, sinks[255]) << "the last one given back is taken first";
    conn->returnDataSink(again, XuDataSink::kMemory);
    EXPECT_EQ(guarded([&] { return conn->takeDataSink(42) == nullptr ? 1 : 0; }), 1)
        << "unknown kind: the driver's hook";
    EXPECT_TRUE(posted("HY000"));
    conn->clearRecyclingPools();
    EXPECT_EQ(conn->streamPools, nullptr);
}

TEST_F(AttrTest, GetFunctionsBitmaps) {
    SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
    // The bitmap holds 16 functions per word: SQLGetInfo is 45, which is bit 13 of word 2. The
    // array has 250 words, so 3999 is the last id it can describe.
    auto has = [&](int id) { return SQL_FUNC_EXISTS(bits, id) == SQL_TRUE; };
    ASSERT_EQ(conn->getFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, bits), SQL_SUCCESS);
    for (int id : {SQL_API_SQLGETINFO, SQL_API_SQLEXTENDEDFETCH, SQL_API_SQLSETDESCFIELD,
                   SQL_API_SQLALLOCHANDLE, SQL_API_SQLFETCHSCROLL, SQL_API_SQLDRIVERCONNECT})
        EXPECT_TRUE(has(id)) << id;
    for (int id :
         {SQL_API_SQLALLOCENV, SQL_API_SQLERROR, SQL_API_SQLTRANSACT, SQL_API_SQLBROWSECONNECT + 1000, 3999})
        EXPECT_FALSE(has(id)) << id << " is not exported";
    // Together these two workaround bits hide SQLExtendedFetch and SQLSetDescField, both of which
    // were reported as present just before.
    conn->workarounds = 0x400 | 0x4000000;
    ASSERT_EQ(conn->getFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, bits), SQL_SUCCESS);
    EXPECT_FALSE(has(SQL_API_SQLEXTENDEDFETCH));
    EXPECT_FALSE(has(SQL_API_SQLSETDESCFIELD));
    // The older form uses one whole element per function, indexed directly by its id, so only ids
    // below 100 can be reported. SQLSetDescField, at 1017, has no place in it.
    SQLUSMALLINT all[100];
    ASSERT_EQ(conn->getFunctions(SQL_API_ALL_FUNCTIONS, all), SQL_SUCCESS);
    EXPECT_EQ(all[SQL_API_SQLGETINFO], SQL_TRUE);
    EXPECT_EQ(all[SQL_API_SQLEXTENDEDFETCH], SQL_FALSE);
    // 7 is neither SQL_TRUE nor SQL_FALSE, so the answer must have been written by the call.
    SQLUSMALLINT one = 7;
    ASSERT_EQ(conn->getFunctions(SQL_API_SQLGETCONNECTATTR, &one), SQL_SUCCESS);
    EXPECT_EQ(one, SQL_TRUE);
    EXPECT_EQ(conn->getFunctions(SQL_API_SQLGETINFO, nullptr), SQL_SUCCESS);
}

// SQLNativeSqlW with SQL_NTS and counted texts, output sizes in characters and bad arguments.
TEST_F(AttrTest, NativeSql) {
    const char16_t *select = u"SELECT 1";
    const char16_t *pair = u"SELECT '\U0001F600'"; // the pair at units 8 and 9
    // The size includes the terminator. With size 10, nine units fit, but the ninth would be half
    // of the surrogate pair, so the text stops after eight. With size 11 the whole pair fits and
    // only the closing quote is lost. Both report the full length of 11. A null output is a plain
    // length query and succeeds, whereas a real buffer of size 0 counts as truncation.
    const struct {
        const char16_t *in;
        SQLINTEGER inLength;
        int withOut;
        SQLINTEGER outSize;
        SQLRETURN rc;
        const char *state;
        std::u16string out; // u"#" when nothing is written
        SQLINTEGER length;
    } cases[] = {
        {select, SQL_NTS, 1, 32, SQL_SUCCESS, "", u"SELECT 1", 8},
        {select, 6, 1, 4, SQL_SUCCESS_WITH_INFO, "01004", u"SEL", 6},
        {select, 0, 1, 4, SQL_SUCCESS, "", u"", 0},
        {select, SQL_NTS, 0, 0, SQL_SUCCESS, "", u"#", 8},
        {select, SQL_NTS, 1, 0, SQL_SUCCESS_WITH_INFO, "01004", u"#", 8},
        {pair, SQL_NTS, 1, 10, SQL_SUCCESS_WITH_INFO, "01004", u"SELECT '", 11},
        {pair, SQL_NTS, 1, 11, SQL_SUCCESS_WITH_INFO, "01004", u"SELECT '\U0001F600", 11},
        {nullptr, SQL_NTS, 1, 4, SQL_ERROR, "HY009", u"#", -1},
        {select, -7, 1, 4, SQL_ERROR, "HY090", u"#", -1},
        {select, SQL_NTS, 1, -1, SQL_ERROR, "HY090", u"#", -1},
    };
    for (const auto &c : cases) {
        // The fill marks untouched units: a '#' in front means nothing was written, not even a
        // terminator, and a '#' at index outSize shows that the call stayed within its limit.
        char16_t out[32];
        for (auto &u : out)
            u = u'#';
        SQLINTEGER length = -1;
        EXPECT_EQ(conn->nativeSql(reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(c.in)), c.inLength,
                                  c.withOut ? reinterpret_cast<SQLWCHAR *>(out) : nullptr, c.outSize,
                                  &length),
                  c.rc)
            << c.state << " " << c.outSize;
        EXPECT_EQ(firstState(conn->getErrorList()), c.state) << c.outSize;
        std::u16string got = out[0] == u'#' ? u"#" : std::u16string(out);
        EXPECT_TRUE(got == c.out) << c.outSize;
        EXPECT_EQ(length, c.length) << c.outSize;
        // Leaves out the row with size -1 and the one with size 32, whose index would lie outside
        // the array.
        if (c.outSize >= 0 && c.outSize < 31) {
            EXPECT_EQ(out[c.outSize], u'#') << "written past " << c.outSize;
        }
    }
}

TEST_F(AttrTest, TranslationLibrary) {
    std::u16string path = u16(lib("kvtranslate.so"));
    // The option steers the test library: 0 converts "abC1" to upper case in place, and 1, 2 and 3
    // make the translation fail with messages 6024, 6025 and 6026.
    struct Case {
        uint64_t option;
        int fails;
        uint16_t message;
        const char *after;
    } cases[] = {{0, 0, 0, "ABC1"}, {1, 1, 6024, nullptr}, {2, 1, 6025, nullptr}, {3, 1, 6026, nullptr}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.option);
        char data[] = "abC1";
        int rc = guarded([&] {
            // -1 differs from both expected results, 0 and 1, so a library that does not load
            // cannot pass for a failed translation.
            if (conn->loadTranslationLibrary(path.c_str()))
                return -1;
            conn->translationOption = k.option;
            return conn->translateDataSourceToDriver(SQL_CHAR, data, 4);
        });
        EXPECT_EQ(rc, k.fails);
        if (k.after) {
            EXPECT_EQ(std::string(data), k.after);
        } else {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].message, k.message);
        }
    }
    // The option is still 3 from the last round, yet this direction succeeds and converts to lower
    // case.
    char data[] = "XyZ";
    EXPECT_EQ(conn->translateDriverToDataSource(SQL_CHAR, data, 3), 0);
    EXPECT_STREQ(data, "xyz");
    for (const char *bad : {"kvtranslatehalf.so", "nosuchlibrary.so"}) {
        std::u16string p = u16(lib(bad));
        EXPECT_EQ(guarded([&] { return conn->loadTranslationLibrary(p.c_str()); }), 1) << bad;
        EXPECT_TRUE(posted("IM009")) << bad;
        // A library loaded earlier does not survive a failed load, so the connection ends up
        // without translation instead of keeping the old one.
        EXPECT_EQ(conn->translationLibrary, nullptr);
    }
    EXPECT_EQ(conn->translateDataSourceToDriver(SQL_CHAR, data, 3), 0) << "no library: nothing happens";
}

TEST_F(AttrTest, TranslationLibraryFromTheOptionsAndItsName) {
    std::u16string text = u"TRANSLATIONDLL=" + u16(lib("kvtranslate.so")) + u";TRANSLATIONOPTION=1";
    ASSERT_EQ(load(text), 0);
    ASSERT_NE(conn->translationLibrary, nullptr);
    EXPECT_EQ(conn->translationOption, 1u);
    conn->flags1 |= BaseConnection::kConnected;
    // Five units are ten bytes, enough for four characters and the terminator. Sizes of connection
    // attributes count bytes, so the reported length is twice the number of characters in the full
    // path.
    char16_t name[5];
    SQLINTEGER length = 0;
    ASSERT_EQ(conn->getConnectAttr(SQL_ATTR_TRANSLATE_LIB, name, sizeof name, &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(odbctest::narrow(name), lib("kvtranslate.so").substr(0, 4)) << "cut to the buffer";
    EXPECT_EQ(length, SQLINTEGER(lib("kvtranslate.so").size() * 2));
    EXPECT_EQ(firstState(conn->getErrorList()), "01004");
    std::u16string half = u"TRANSLATIONDLL=" + u16(lib("kvtranslatehalf.so"));
    EXPECT_EQ(load(half), 1);
    EXPECT_TRUE(posted("IM009"));
}

} // namespace
