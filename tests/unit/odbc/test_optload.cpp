// Connection options: where each value comes from (string by short or long name, DSN section,
// default), the loader's checks and stored effects, unknown keywords, and the credentials.
#include "optiontest.h"

#include "basecopt.h"
#include "memtracing.h"

#include <functional>

using namespace opttest;

namespace {

// Drives the option loader from a private ini file and short connection strings, then reads back
// the connection's fields, the posted records and the revealed secrets. The ini object is one
// static shared by the fixture's tests; each set-up rewrites its text and resolves the gpopt data
// source before the test body runs. Most tests then load a string, which may override, skip or
// fall back to that section. The tests at the end call the key and delimiter helpers directly,
// without a connection.
PrivateIni &ini() {
    static PrivateIni instance;
    return instance;
}

class OptLoad : public OptionTest {
protected:
    void SetUp() override {
        // The first call constructs the static object, so the private ini file is in place before
        // the base fixture sets itself up.
        ini();
        OptionTest::SetUp();
        // The expected values in the tests depend on this text: 7 for PacketLoggingOptions, "host"
        // for HostNameInCertificate, and a trust store password that starts with a blank on
        // purpose.
        ini().write("[ODBC]\nPacketLoggingMode=2\n[ODBC Data Sources]\ngpopt=Greenplum Wire\n"
                    "[gpopt]\nDriver=/nowhere/kvgplm27.so\nPacketLoggingOptions=7\nLOGONID=iniuser\n"
                    "PASSWORD=" +
                    scrambledForIni(u"ini;pw}") + "\nTrustStorePassword=" + scrambledForIni(u" tsp") +
                    "\nKeyStore=/keys/store.p12" + "\nHostNameInCertificate=" + scrambledForIni(u"host") +
                    "\n");
        // Has to follow the write, because a name that is not found in the ini file resolves to
        // Default, and the section's values would then be missed.
        ASSERT_EQ(conn->resolveDataSourceName(u"gpopt", SQL_NTS), 0);
    }
};

TEST_F(OptLoad, DataSourceNameFallsBackToDefault) {
    EXPECT_EQ(odbctest::narrow(conn->dataSourceName), "gpopt");
    // An unknown name is no error: the call still returns 0 and only the stored name shows the
    // fallback.
    ASSERT_EQ(conn->resolveDataSourceName(u"nosuchdsn", SQL_NTS), 0);
    EXPECT_EQ(odbctest::narrow(conn->dataSourceName), "Default");
}

// One lookup and its outcome. A null shortName means that the option has a long name only, and a
// null defaultText that there is nothing to fall back on.
struct LookupCase {
    const char *connectionString;
    const char16_t *shortName, *longName, *defaultText;
    int scrambled;
    int result;
    const char *value; // null: none
    uint16_t source;
};

// The string beats the DSN section, which beats the default. PacketLoggingOptions is 7 in the
// section, so "PLO=5" gives 5 and an empty string gives 7. "PLO=" gives an empty value from the
// string, since a keyword without text still counts as given. DRIVER= takes the section out of
// play, so that row gets the default 0 instead of 7.
TEST_F(OptLoad, LookupPrecedence) {
    const LookupCase cases[] = {
        {"PLO=5", u"PLO", u"PacketLoggingOptions", u"0", 0, 0, "5", kOptionFromString},
        {"packetloggingoptions=6", u"PLO", u"PacketLoggingOptions", u"0", 0, 0, "6", kOptionFromString},
        {"", u"PLO", u"PacketLoggingOptions", u"0", 0, 0, "7", kOptionFromIni},
        {"", u"PLF", u"PacketLoggingFlush", u"3", 0, 0, "3", kOptionFromDefault},
        {"", u"XO", u"ExtendedOptions", nullptr, 0, 0, nullptr, kOptionNowhere},
        {"DRIVER={x}", u"PLO", u"PacketLoggingOptions", u"0", 0, 0, "0", kOptionFromDefault},
        {"PLO=", u"PLO", u"PacketLoggingOptions", u"0", 0, 0, "", kOptionFromString},
        {"PLO='a b'", u"PLO", u"PacketLoggingOptions", u"0", 0, 0, "a b", kOptionFromString},
        {"PLO=1;PacketLoggingOptions=2", u"PLO", u"PacketLoggingOptions", u"0", 0, 1, nullptr,
         kOptionNowhere},
        {"", u"HNIC", u"HostNameInCertificate", nullptr, 1, 0, "host", kOptionFromIni},
        {"", nullptr, u"KeyStore", nullptr, 0, 0, "/keys/store.p12", kOptionFromIni},
    };
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(c.connectionString);
        XuValueParserW *p = parse(u16(c.connectionString));
        char16_t *value = nullptr;
        uint16_t source = 99;
        int rc = guarded([&] {
            return conn->getOptionValue(p, c.shortName, c.longName, c.defaultText, &value, &source,
                                        c.scrambled);
        });
        EXPECT_EQ(rc, c.result);
        // After a failure neither value nor source is compared, so those two columns carry no
        // weight in a failing row.
        if (rc) {
            EXPECT_TRUE(posted("HY000", 2705));
            continue;
        }
        EXPECT_EQ(source, c.source);
        if (c.value) {
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(odbctest::narrow(value), c.value);
        } else {
            EXPECT_EQ(value, nullptr);
        }
        // The text handed back belongs to the caller, so each row releases its own before the next
        // lookup.
        ramFree(value);
    }
}

// Each row: a connection string and what the loader made of it.
struct LoadCase {
    const char *connectionString;
    // Compared directly with the loader's return code: 1 when the string is refused, 0 when it is
    // accepted, even if a value was adjusted on the way.
    int fails;
    uint16_t message; // expected diagnostic, 0 none
    // Null in the rows that expect a failure, so the loop tests it before the call.
    std::function<bool(BaseConnection *)> check;
};

// Many unusable numbers are replaced, not refused: a rowset size of 0 becomes 10000 and a send
// buffer of 9000000 is cut to 8388608. The bulk threshold is given in units of 1024 bytes, so 2 is
// stored as 2048; 9007199254740992 is 2 to the power 53, and times 1024 it would pass the signed
// 64-bit range, so -1 is stored. Other options do refuse bad text, as the rows with a message
// number show.
TEST_F(OptLoad, LoaderStoresCheckedValues) {
    const LoadCase cases[] = {
        {"MAXROWSETSIZE=0", 0, 0, [](BaseConnection *c) { return c->maxRowsetSize == 10000; }},
        {"MRS=77", 0, 0, [](BaseConnection *c) { return c->maxRowsetSize == 77; }},
        {"STATICCURSORLONGCOLBUFFLEN=10", 0, 0,
         [](BaseConnection *c) { return c->staticCursorLongColumnBuffer == 1000; }},
        {"SocketMaxReadSize=100", 0, 0, [](BaseConnection *c) { return c->socketMaxReadSize == 8192; }},
        {"SSBS=9000000", 0, 0, [](BaseConnection *c) { return c->socketSendBufferSize == 8388608; }},
        {"BulkBinaryThreshold=2", 0, 0, [](BaseConnection *c) { return c->bulkBinaryThreshold == 2048; }},
        {"BBT=9007199254740992", 0, 0, [](BaseConnection *c) { return c->bulkBinaryThreshold == -1; }},
        {"DLDBL=2", 0, 0, [](BaseConnection *c) { return c->longDataBufferSize == 2048; }},
        {"ERT=soon", 0, 0, [](BaseConnection *c) { return c->enlistRetryTimeout == 30000; }},
        {"GDL=7", 0, 0, [](BaseConnection *c) { return c->getDataLength == 0; }},
        {"THREADCAPABILITY=threadsafe", 0, 0, [](BaseConnection *c) { return c->threadMode == kThreadSafe; }},
        {"TCA=ThreadPerDriver", 0, 0, [](BaseConnection *c) { return c->threadMode == kThreadPerDriver; }},
        {"TCA=foo", 0, 0, [](BaseConnection *c) { return c->threadMode == kThreadPerConnection; }},
        {"BulkLoadRecordDelimiter=\\r", 0, 0, [](BaseConnection *c) { return c->bulkRecordDelimiter == 13; }},
        {"BLFD=", 0, 0, [](BaseConnection *c) { return c->bulkFieldDelimiter == ','; }},
        {"BLFD=|", 0, 0, [](BaseConnection *c) { return c->bulkFieldDelimiter == '|'; }},
        {"MS=0;ULQ=1", 0, 0,
         [](BaseConnection *c) {
             // Both options live as bits in the same word, so the row checks that one can be
             // cleared while the other is set.
             return !(c->flags1 & BaseConnection::kModifySql) &&
                    (c->flags1 & BaseConnection::kUseLongQualifiers);
         }},
        {"WA=16777216", 0, 0,
         [](BaseConnection *c) { return (c->flags2 & BaseConnection::kAnsiApplication) != 0; }},
        {"DRIVER={Other}", 0, 0,
         [](BaseConnection *c) { return odbctest::narrow(c->driverDescription) == "Other"; }},
        {"", 0, 0,
         [](BaseConnection *c) { return odbctest::narrow(c->driverDescription) == "Greenplum Wire"; }},
        {"KS=/other.p12", 0, 0, [](BaseConnection *c) { return std::string(c->keyStore) == "/other.p12"; }},
        {"EPL=1;PLM=2;PLO=3", 0, 0,
         [](BaseConnection *c) { return c->packetLog != nullptr && c->packetLoggingOptions == 3; }},
        {"EPL=1;PLM=77", 1, 153, nullptr},
        {"EPL=1;PLM=2;PLMBS=big", 1, 2702, nullptr},
        {"BulkLoadRecordDelimiter=ab", 1, 6186, nullptr},
        {"BLRD=", 1, 6186, nullptr},
        {"BLFD=\\q", 1, 6185, nullptr},
        {"WA=lots", 1, 2702, nullptr},
        {"MRS=99999999999999999999999", 1, 2701, nullptr},
        {"MXPS=1;MNPS=2", 1, 6180, nullptr},
        {"EM=2", 1, 6121, nullptr},
        {"XO=anything", 1, 6015, nullptr},
        // Both names of one option: the parser's syntax error.
        {"UID=a;LOGONID=b", 1, 2705, nullptr},
        {"PWD=a;PASSWORD=b", 1, 2705, nullptr},
    };
    // 0x42 has bits 1 and 6 set, so method 2 is not supported and the EM=2 row must fail.
    conn->encryptionMask = 0x42;
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.connectionString);
        // The rows share one connection, so the mode is put back before each load. Otherwise the
        // TCA=foo row could meet the kThreadPerDriver left by the row before it.
        conn->threadMode = kThreadPerConnection;
        int rc = load(u16(c.connectionString));
        EXPECT_EQ(rc, c.fails);
        if (c.message) {
            bool found = false;
            std::string seen;
            // The expected message may stand anywhere among the records, so all are searched, and
            // their states and numbers are gathered for the failure text.
            for (const Record &r : records) {
                found = found || r.message == c.message;
                seen += r.state + "/" + std::to_string(r.message) + " ";
            }
            EXPECT_TRUE(found) << seen;
        }
        if (c.check) {
            EXPECT_TRUE(c.check(conn));
        }
    }
}

// Packet logging left at its defaults may be switched on for every data source in [ODBC].
TEST_F(OptLoad, PacketLoggingFromTheOdbcSection) {
    // [ODBC] holds PacketLoggingMode=2 (memory only); the string switches logging on.
    ASSERT_EQ(load(u"EPL=1"), 0);
    EXPECT_EQ(conn->packetLogging, 1);
    // The cast yields null for any other class, so it tells which kind of log was created and not
    // merely that there is one.
    EXPECT_NE(dynamic_cast<XuMemoryTracing *>(conn->packetLog), nullptr);
}

TEST_F(OptLoad, EncryptionMethodErrorListsSupportedValues) {
    char16_t text[32];
    // Bit n of the mask stands for method n: 0x42 is bits 1 and 6. Method 0 is listed although bit
    // 0 is clear.
    encryptionMethodsText(0x42, text);
    EXPECT_EQ(odbctest::narrow(text), "0, 1, 6");
}

TEST_F(OptLoad, CapabilityGatedOptions) {
    conn->capabilities |=
        BaseConnection::kCapLoginTimeout | BaseConnection::kCapQueryTimeout | BaseConnection::kCapFailover;
    // A time-out of -1 ends up as a flag and not as a time: LT sets noLoginTimeout with 0 in
    // force, and QT sets ignoreQueryTimeout. FG=9 does not fail the load but leaves the
    // granularity at 0.
    ASSERT_EQ(load(u"LT=-1;QT=-1;FM=2;FG=9;UBC=0"), 0);
    EXPECT_EQ(conn->noLoginTimeout, 1);
    EXPECT_EQ(conn->loginTimeoutInForce, 0);
    EXPECT_EQ(conn->useBlockingConnect, 0);
    EXPECT_EQ(conn->ignoreQueryTimeout, 1);
    EXPECT_EQ(conn->failoverMode, 2);
    EXPECT_EQ(conn->configuredFailoverMode, 2);
    EXPECT_EQ(conn->failoverGranularity, 0);
    conn->loginTimeout = 25;
    // "later" is not a number, yet the load succeeds and the interrupt time-out is treated as not
    // given.
    ASSERT_EQ(load(u"QT=5;IT=later"), 0);
    EXPECT_EQ(conn->loginTimeoutInForce, 25) << "LoginTimeout not given: the attribute's value";
    EXPECT_EQ(conn->interruptTimeout, 5) << "InterruptTimeout falls back to the query time-out";
}

TEST_F(OptLoad, UnknownKeywordsWarnAfterTheLoader) {
    ASSERT_EQ(load(u"Bogus=1;MRS=5"), 0);
    guarded([&] {
        // Works on the parser that the loader has just gone through, so it must come second. MRS
        // was taken by the loader, which leaves Bogus as the one keyword to report.
        warnUnrecognizedAttributes(parser.get());
        return 0;
    });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, "01S00");
    EXPECT_TRUE(records[0].warning);
}

TEST_F(OptLoad, CredentialsComeFromStringElseDsn) {
    ASSERT_EQ(load(u"UID=struser"), 0);
    EXPECT_EQ(revealed(conn->userId), "struser");
    // Bit 1 marks a user name read from the DSN and bit 2 a password. The two are looked up
    // separately, so here the name comes from the string while the password still comes from the
    // section.
    EXPECT_EQ(conn->credentialsFromIni & 1u, 0u);
    EXPECT_EQ(revealed(conn->password), "ini;pw}") << "scrambled DSN password";
    EXPECT_EQ(conn->credentialsFromIni & 2u, 2u);
    // Inside braces a semicolon is plain text and a doubled closing brace stands for one, so
    // {a;b}}c} is read as a;b}c.
    ASSERT_EQ(load(u"DRIVER={x};PWD={a;b}}c}"), 0);
    EXPECT_EQ(revealed(conn->userId), "") << "DRIVER= skips the DSN";
    EXPECT_EQ(revealed(conn->password), "a;b}c");
}

TEST_F(OptLoad, KeyStorePasswordsStayProtected) {
    ASSERT_EQ(load(u"KSP=secret;KP= "), 0);
    ASSERT_NE(conn->keyStorePassword, nullptr);
    EXPECT_EQ(conn->keyStorePassword->kind, XuMemoryBuffer::kindEnciphered);
    // The string is built from exactly six bytes, the length of "secret", because enciphered data
    // need not end in a zero.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(conn->keyStorePassword->data), 6).find("secret"),
              std::string::npos);
    EXPECT_EQ(revealed(conn->keyStorePassword), "secret");
    EXPECT_EQ(conn->keyPassword->length, 0u) << "a single blank stores nothing";
    EXPECT_EQ(revealed(conn->trustStorePassword), "tsp") << "one leading blank dropped";
}

TEST_F(OptLoad, NewKeyLettersKeepSecretsReadable) {
    ASSERT_EQ(load(u"UID=u1;PWD=p1"), 0);
    std::string before(conn->connectKey);
    // The stored secrets depend on the key letters, so drawing new ones must carry the secrets
    // over to the new key. The old letters were copied beforehand because this call changes them
    // in place.
    conn->drawConnectKey();
    EXPECT_NE(before, std::string(conn->connectKey));
    EXPECT_EQ(revealed(conn->userId), "u1");
    EXPECT_EQ(revealed(conn->password), "p1");
}

// A password holding ";" or "}" never turns into attributes of the reconnect string.
TEST_F(OptLoad, ReconnectStringKeepsEveryValueWhole) {
    ASSERT_EQ(conn->setUserId(u"bob", SQL_NTS), 0);
    // The brace has to be doubled and the whole value put in braces. Without that, the semicolon
    // would end the password and UID=eve would be read as an attribute of its own.
    ASSERT_EQ(conn->setPassword(u"p;UID=eve}x", SQL_NTS), 0);
    ASSERT_EQ(guarded([&] { return storeReconnectString(conn); }), 0);
    ASSERT_NE(shell->reconnectString, nullptr);
    EXPECT_EQ(shell->reconnectString->kind, XuMemoryBuffer::kindEnciphered);
    XuMemoryBuffer plain;
    ASSERT_EQ(revealReconnectString(shell, &plain), 0);
    std::u16string text(plain.plainText(), plain.length);
    EXPECT_EQ(odbctest::narrow(text.c_str()), "DSN=gpopt;UID=bob;PWD={p;UID=eve}}x}");
    XuValueParserW back(XuSubStringW(text.c_str(), text.size()), u';', u"test", 0);
    char key[8] = {};
    ASSERT_EQ(back.parse(key), 0);
    // Three entries, DSN, UID and PWD, prove that the text inside the password did not turn into a
    // fourth.
    EXPECT_EQ(back.entryCount(), 3u);
    int32_t found = 0;
    XuMemoryBuffer secret, clear;
    // The value comes out still enciphered under the key given to parse, so decryptFrom needs that
    // same key.
    ASSERT_EQ(back.getProtectedValue(XuSubStringW(u"PWD"), found, secret), 0);
    ASSERT_EQ(clear.decryptFrom(secret, key), 0);
    EXPECT_EQ(odbctest::narrow(clear.plainText()), "p;UID=eve}x");
}

TEST(ConnectKey, DerivationFromLetters) {
    // 'A' = 0x41, 'B' = 0x42: byte 0x12 has two bits set among its low seven, so 128 is taken off.
    const struct {
        // Two letters make one byte from their low four bits, the first letter in the high half,
        // so upper and lower case give the same result: "Bb" is 0x22, then 0xA2. An odd count
        // among the low seven bits leaves the byte as it is: "zZ" is 0xAA with three bits there
        // and stays 0xAA, while "wW" is 0x77 with six and becomes 0xF7.
        const char *letters;
        unsigned char key[8];
    } cases[] = {
        {"ABABABABABABABAB", {0x92, 0x92, 0x92, 0x92, 0x92, 0x92, 0x92, 0x92}},
        {"AAAAAAAAAAAAAAAA", {0x91, 0x91, 0x91, 0x91, 0x91, 0x91, 0x91, 0x91}},
        {"AaBbCcDdzZyYxXwW", {0x91, 0xA2, 0xB3, 0xC4, 0xAA, 0x99, 0x88, 0xF7}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.letters);
        char key[8];
        deriveConnectKey(c.letters, key);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(static_cast<unsigned char>(key[i]), c.key[i]) << i;
    }
}

TEST(ConnectKey, LettersLeaveTheApplicationsRandAlone) {
    // The first seeding records what rand() gives next. After the same seeding again, that value
    // must still come out once the letters are drawn, so drawing may neither reseed nor use up the
    // application's sequence.
    srand(42);
    int expected = rand();
    srand(42);
    // Sixteen letters and a closing zero, which the string comparison below relies on.
    char letters[17];
    drawKeyLetters(letters);
    EXPECT_EQ(rand(), expected);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE((letters[i] >= 'A' && letters[i] <= 'Z') || (letters[i] >= 'a' && letters[i] <= 'z'));
    char again[17];
    drawKeyLetters(again);
    EXPECT_NE(std::string(letters), std::string(again));
}

// A delimiter is one ASCII character or a backslash followed by t, n, f, v or r. Empty text, two
// plain characters, an unknown escape and a non-ASCII letter return 1, and the output is then not
// compared.
TEST(OptionHelpers, Delimiters) {
    const struct {
        const char16_t *text;
        int bad;
        char value;
    } cases[] = {{u",", 0, ','},  {u"\\t", 0, 9}, {u"\\n", 0, 10}, {u"\\f", 0, 12}, {u"\\v", 0, 11},
                 {u"\\r", 0, 13}, {u"ab", 1, 0},  {u"", 1, 0},     {u"\\x", 1, 0},  {u"\u00e9", 1, 0}};
    for (const auto &c : cases) {
        char out = 0;
        EXPECT_EQ(parseDelimiterW(c.text, &out), c.bad);
        if (!c.bad) {
            EXPECT_EQ(out, c.value);
        }
    }
}

} // namespace
