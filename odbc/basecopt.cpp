/*
 * Fills a connection's option members from the connection string, ODBC.INI, the driver's own extra
 * source and a table of defaults, in that order of preference. loadConnectionOptions walks the
 * table in a fixed sequence; an OptionReader fetches one text at a time through getOptionValue,
 * and the loader then parses it, limits it and stores it in the connection. The data source name
 * has to be settled first, because the ODBC.INI lookups use it as their section. Int results are 0
 * for success and 1 for failure, and a failure ends the load with the members set so far left as
 * they are. Numeric options come in two kinds: those whose parse error stops the connect, and
 * those that drop the diagnostic and use a stated value.
 */
#include "basecopt.h"

#include "basecred.h"

#include "appcodepage.h"
#include "baseconn.h"
#include "bos.h"
#include "crypt.h"
#include "icucache.h"
#include "tracingmgr.h"
#include "ucnvconv.h"
#include "xuinifil.h"
#include "xumemory.h"
#include "xumemorybuffer.h"
#include "xunumtxt.h"
#include "xustrcmp.h"
#include "xutextw.h"
#include "xutxtcnv.h"
#include "xuvaluep.h"

#include <cstdio>
#include <cstring>

// Indexed by the kOpt ids, so the rows must stay in the order of those ids; a row inserted on its
// own shifts the options after it. The columns are short name, long name and default text. A null
// short name means the option is searched by its long name only, and a null default leaves an
// option that is set nowhere without a value, which callers can tell from an empty one.
const BaseOptionDescriptor kBaseOptions[kOptCount] = {
    {u"XO", u"ExtendedOptions", nullptr},
    {u"DESC", u"DESCRIPTION", nullptr},
    {nullptr, u"FILEDSN", nullptr},
    {u"UID", u"LOGONID", nullptr},
    {u"PWD", u"PASSWORD", nullptr},
    {u"MS", u"MODIFYSQL", u"1"},
    {u"WA", u"WORKAROUNDS", u"0"},
    {u"WA2", u"WORKAROUNDS2", u"0"},
    {u"WA3", u"WORKAROUNDS3", u"0"},
    {u"DLDBL", u"DEFAULTLONGDATABUFFLEN", u"1024"},
    {u"ERT", u"ENLISTRETRYTIMEOUT", u"30"},
    {u"CO", u"CATALOGOPTIONS", u"0"},
    {u"MRS", u"MAXROWSETSIZE", u"0"},
    {u"FH", u"FILEHANDLES", u"0"},
    {nullptr, u"TRANSLATIONDLL", nullptr},
    {nullptr, u"TRANSLATIONOPTION", u"0"},
    {u"STK", u"STATICTOKEYSET", u"0"},
    {u"DCOMP", u"DRIVERCOMPATIBILITY", u"0"},
    {u"ULQ", u"USELONGQUALIFIERS", u"0"},
    {u"UPS", u"USEPOSITIVESCALE", u"1"},
    {u"AUT", u"APPLICATIONUSINGTHREADS", u"1"},
    {u"SUW", u"SETUNICODEWORKAROUNDS", u"0"},        // "1" when the driver asks for it
    {u"INCS", u"IdentifierNameCaseSensitive", u"0"}, // the driver's flag decides
    {u"TCA", u"THREADCAPABILITY", nullptr},
    {u"SCLCBL", u"STATICCURSORLONGCOLBUFFLEN", u"4096"},
    {u"RCCE", u"REPORTCODEPAGECONVERSIONERRORS", u"0"},
    {u"EM", u"EncryptionMethod", u"0"},
    {u"OSO", u"OpenSSLOptions", u"0"},
    {u"TS", u"TrustStore", nullptr},
    {u"TSP", u"TrustStorePassword", nullptr},
    {u"KS", u"KeyStore", nullptr},
    {u"KSP", u"KeyStorePassword", nullptr},
    {u"KP", u"KeyPassword", nullptr},
    {u"HNIC", u"HostNameInCertificate", nullptr},
    {u"VSC", u"ValidateServerCertificate", u"1"},
    {u"SLN", u"SSLLibName", nullptr},
    {u"CLN", u"CryptoLibName", nullptr},
    {u"BLFD", u"BulkLoadFieldDelimiter", u","},
    {u"BLRD", u"BulkLoadRecordDelimiter", nullptr},
    {u"CSAC", u"COLUMNSIZEASCHARACTER", u"0"},
    {u"EPL", u"ENABLEPACKETLOGGING", u"0"},
    {u"PLO", u"PacketLoggingOptions", u"0"},
    {u"PLM", u"PacketLoggingMode", u"0"},
    {u"PLMBS", u"PacketLoggingMemBuffSize", u"1024"},
    {u"PLMFS", u"PacketLoggingMaxFileSize", u"102400"},
    {u"PLMNF", u"PacketLoggingMaxNumFiles", u"10"},
    {u"PLF", u"PacketLoggingFlush", u"0"},
    {u"PLFP", u"PacketLoggingFilePrefix", u"pkt"},
    {u"RBP", u"REPORTBINARYPRECISION", u"1"},
    {u"SSBS", u"SocketSendBufferSize", u"0"},
    {u"SRBS", u"SocketReceiveBufferSize", u"0"},
    {u"SMRS", u"SocketMaxReadSize", u"0"},
    {u"BLBS", u"BulkLoadBatchSize", u"1024"},
    {u"EBL", u"EnableBulkLoad", u"0"},
    {u"BLRBS", u"BULKLOADREADBUFFERSIZE", u"2048"},
    {u"BLP", u"BulkLoadProtocol", u"0"},
    {u"BLO", u"BulkLoadOptions", u"0"},
    {u"BBT", u"BulkBinaryThreshold", u"32"},
    {u"BCT", u"BulkCharacterThreshold", u"-1"},
    {u"GDL", u"GETDATALENGTH", u"0"},
    {u"EFM", u"EnableFallbackMapping", u"0"},
    {u"RAE", u"ReauthenticationEnabled", u"0"},
    {u"LT", u"LoginTimeout", nullptr},
    {u"UBC", u"UseBlockingConnect", u"1"},
    {u"QT", u"QueryTimeout", u"0"},
    {u"IT", u"InterruptTimeout", u"0"},
    {u"FP", u"FailoverPreconnect", u"0"},
    {u"FM", u"FailoverMode", u"0"},
    {u"FG", u"FailoverGranularity", u"0"},
    {u"FCS", u"FailoverCacheSize", u"10"},
    {u"POOL", u"Pooling", u"0"},
    {u"MXPS", u"MaxPoolSize", u"100"},
    {u"MNPS", u"MinPoolSize", u"0"},
    {u"LBT", u"LoadBalanceTimeout", u"0"},
    {u"CR", u"ConnectionReset", u"0"},
    {u"KA", u"KeepAlive", u"0"},
    {u"CT", u"ConnectionTimeout", u"0"},
    {u"OSC", u"OctetSizeCalculation", u"0"},
    {u"TTB", u"TimestampTruncationBehavior", u"0"},
    {u"DRVR", u"DRIVER", nullptr},
    {u"IS", u"InitializationString", nullptr},
    {u"EAS", u"EnableAsyncSupport", u"1"},
    {u"DTSP", u"DoubleToStringPrecision", u"0"},
    {u"RM", u"RoundingMode", u"0"},
    {u"SNB", u"ServerNameBehavior", u"0"},
};

namespace {

enum : uint16_t {
    kMsgOptionRefused = 6015,
    kMsgEncryptionMethod = 6121,
    kMsgPoolSizes = 6180,
    kMsgFieldDelimiter = 6185,
    kMsgRecordDelimiter = 6186,
};

// Both sizes count characters, not bytes, so allocations multiply them by sizeof(char16_t).
constexpr XUSIZE_T kIniSmall = 2048;
constexpr XUSIZE_T kIniLarge = 32768;
constexpr char16_t kOdbcIni[] = u"ODBC.INI";

// A null text gives an empty string rather than null, so a null result can only mean that memory
// ran out.
char16_t *copyValue(const char16_t *text, XUSIZE_T n) {
    char16_t *copy = dupWideN(text ? text : u"", text ? n : 0);
    return copy; // null after the out-of-memory report
}

// A value from the connection string: quotes stripped when it begins and ends with the same one.
char16_t *copyUnquoted(const XuStringW *v) {
    // The parser's own text stays untouched, since the quotes are removed in the copy. The caller
    // frees the copy with ramFree.
    char16_t *copy = copyValue(v->text, v->length);
    if (!copy)
        return nullptr;
    XUSIZE_T n = v->length;
    // At least two characters are needed, so that a lone quote is not taken as both the opening
    // and the closing one. 'a;b' in single quotes becomes a;b, while 'ab" keeps both marks.
    if (n >= 2 && (copy[0] == u'\'' || copy[0] == u'"') && copy[n - 1] == copy[0])
        unquoteW(copy, n, copy[0]);
    return copy;
}

int findInParsed(XuValueParserW *parsed, const char16_t *shortName, const char16_t *longName,
                 XuStringW **out) {
    *out = nullptr;
    // Only the search for two names can fail; its return code is passed on, and a name that is not
    // present is reported through a null *out instead.
    if (shortName)
        return parsed->findValueEither(shortName, longName, *out);
    *out = parsed->findValueByName(longName);
    return 0;
}

} // namespace

// Returns a buffer the caller frees, or null on failure. A missing entry comes back as an empty
// string, because the default handed to the profile read is empty. *large tells the caller that
// the second, bigger buffer was used.
char16_t *readIniOption(const char16_t *dsn, const char16_t *longName, int scrambled, int *large) {
    *large = 0;
    auto *small = static_cast<char16_t *>(ramAlloc(kIniSmall * sizeof(char16_t)));
    if (!small)
        return nullptr;
    small[0] = 0;
    XUSIZE_T n = readProfileStringW(dsn, longName, u"", small, kIniSmall, kOdbcIni);
    // A result of 2047 characters fills the small buffer, so the value may have been cut. It is
    // then read again with room for 32768.
    if (n >= kIniSmall - 1) {
        auto *big = static_cast<char16_t *>(ramAlloc(kIniLarge * sizeof(char16_t)));
        if (!big) {
            ramFree(small);
            return nullptr;
        }
        big[0] = 0;
        // The text of the first read serves as the default here, so the big buffer still gets that
        // much if the second read finds no entry.
        readProfileStringW(dsn, longName, small, big, kIniLarge, kOdbcIni);
        ramFree(small);
        *large = 1;
        return big;
    }
    // Only a value that begins with the mark is unscrambled, and that happens in place; a plain
    // value is returned as it was written, even when the caller allows scrambling.
    if (scrambled && small[0] == kXuScrambledMark) {
        if (unscrambleValueW(small, n) < 0) {
            ramFree(small);
            return nullptr;
        }
    }
    return small;
}

namespace {

// The option's value from one parsed attribute string: 0 taken, 1 failed, -1 not there.
int takeFromParsed(XuValueParserW *parsed, const char16_t *shortName, const char16_t *longName,
                   char16_t **value, uint16_t *source, uint16_t from) {
    // Three results are needed because the caller goes on to the next source only on -1, whereas 0
    // and 1 both end its search.
    XuStringW *found = nullptr;
    if (findInParsed(parsed, shortName, longName, &found))
        return 1;
    if (!found)
        return -1;
    *value = copyUnquoted(found);
    if (!*value)
        return 1;
    if (source)
        *source = from;
    return 0;
}

} // namespace

// Tries the parsed string, then ODBC.INI, then the extra source, then the default, and stops at
// the first that has the option. Success with a null *value means that none had it, and *source is
// then kOptionNowhere. The caller frees *value with ramFree.
int lookupOptionValue(XuValueParserW *parsed, const char16_t *dsn, XuValueParserW *extra,
                      const char16_t *shortName, const char16_t *longName, const char16_t *defaultText,
                      char16_t **value, uint16_t *source, int scrambled) {
    *value = nullptr;
    uint16_t from = kOptionNowhere;
    int skipIni = 0;
    if (parsed) {
        // A string that names a DRIVER does not draw on a data source, so ODBC.INI is left out
        // even when a dsn is passed.
        skipIni = parsed->hasKey(u"DRIVER");
        int rc = takeFromParsed(parsed, shortName, longName, value, source, kOptionFromString);
        // A key found in the string ends the search even when its value is empty. This differs
        // from ODBC.INI below, where an empty entry counts as absent.
        if (rc >= 0)
            return rc;
    }
    if (!skipIni && dsn && dsn[0]) {
        int large = 0;
        char16_t *ini = readIniOption(dsn, longName, scrambled, &large);
        if (!ini)
            return 1;
        // Missing and empty entries look alike here, so an empty text falls through to the next
        // source. A large result is accepted without looking at its first character.
        if (large || ini[0]) {
            *value = ini;
            if (source)
                *source = kOptionFromIni;
            return 0;
        }
        ramFree(ini);
    }
    if (extra) {
        int rc = takeFromParsed(extra, shortName, longName, value, source, kOptionFromDriver);
        if (rc >= 0)
            return rc;
    }
    if (defaultText) {
        *value = copyValue(defaultText, strLenW(defaultText));
        if (!*value)
            return 1;
        from = kOptionFromDefault;
    }
    if (source)
        *source = from;
    return 0;
}

// Accepts one ASCII character or one of the escapes \f, \n, \r, \t and \v written as two
// characters: the text \t gives 9. A single backslash stands for itself, but two backslashes are
// refused. On failure, which includes null and empty text, *out is not written.
int parseDelimiterW(const char16_t *text, char *out) {
    XUSIZE_T n = text ? strLenW(text) : 0;
    if (n == 1 && text[0] < 128) {
        *out = char(text[0]);
        return 0;
    }
    if (n == 2 && text[0] == u'\\') {
        switch (text[1]) {
        case u'f':
            *out = 12;
            return 0;
        case u'n':
            *out = 10;
            return 0;
        case u'r':
            *out = 13;
            return 0;
        case u't':
            *out = 9;
            return 0;
        case u'v':
            *out = 11;
            return 0;
        default:
            break;
        }
    }
    return 1;
}

// -1 stands for both a missing and an unknown word; the loader then leaves the thread mode as it
// was.
int parseThreadCapabilityW(const char16_t *text) {
    if (!text)
        return -1;
    if (strEqualNoCaseW(text, u"THREADSAFE"))
        return kThreadSafe;
    if (strEqualNoCaseW(text, u"THREADPERDRIVER"))
        return kThreadPerDriver;
    if (strEqualNoCaseW(text, u"THREADPERCONNECTION"))
        return kThreadPerConnection;
    return -1;
}

// Builds the list shown in the refusal message. Method 0 is listed whatever the mask says, and
// bits 1 to 7 add their digit: mask 10 (bits 1 and 3) gives "0, 1, 3". The longest text has 22
// characters and a terminator, which fits the 32 given.
void encryptionMethodsText(uint32_t mask, char16_t out[32]) {
    XUSIZE_T n = 0;
    out[n++] = u'0';
    for (int m = 1; m <= 7; ++m) {
        if (mask & (1u << m)) {
            out[n++] = u',';
            out[n++] = u' ';
            out[n++] = char16_t(u'0' + m);
        }
    }
    out[n] = 0;
}

// --- BaseConnection ---------------------------------------------------------------------------

int BaseConnection::getOptionValue(XuValueParserW *parsed, const char16_t *shortName,
                                   const char16_t *longName, const char16_t *defaultText, char16_t **value,
                                   uint16_t *source, int scrambled) {
    // The driver's extra source is asked only when the string and ODBC.INI have nothing, so try
    // those first without it.
    uint16_t from = kOptionNowhere;
    // The default is held back by passing null; otherwise it would be found here and the driver's
    // extra source would never be asked.
    if (lookupOptionValue(parsed, dataSourceName, nullptr, shortName, longName, nullptr, value, &from,
                          scrambled))
        return 1;
    if (!*value) {
        XuValueParserW *extra = nullptr;
        // getExtraOptionsW is called only for a connection working in UTF-16; for others extra
        // stays null and the lookup below goes straight to the default.
        if (worksInUtf16() && getExtraOptionsW(&extra))
            return 1;
        // The string and the dsn are passed as null because both have already been tried, so only
        // the extra source and the default remain.
        if (lookupOptionValue(nullptr, nullptr, extra, shortName, longName, defaultText, value, &from, 0))
            return 1;
    }
    if (source)
        *source = from;
    return 0;
}

// Settles which ODBC.INI section the options are read from. A name without a Driver entry there is
// replaced by "Default", as is a null or empty one. A negative length other than SQL_NTS counts as
// empty.
int BaseConnection::resolveDataSourceName(const char16_t *dsn, SQLINTEGER length) {
    XUSIZE_T n = 0;
    if (dsn)
        n = length == SQL_NTS ? strLenW(dsn) : length < 0 ? 0 : XUSIZE_T(length);
    char16_t *name = nullptr;
    if (n) {
        name = dupWideN(dsn, n);
        if (!name)
            return 1;
        // Only the first character is tested, so it does not matter if a long driver path is cut
        // to this buffer.
        char16_t driver[259];
        driver[0] = 0;
        readProfileStringW(name, u"Driver", u"", driver, 259, kOdbcIni);
        if (!driver[0]) {
            ramFree(name);
            name = nullptr;
        }
    }
    if (!name && !(name = dupWide(u"Default")))
        return 1;
    // The old name is freed only once the new one exists, so running out of memory leaves the
    // connection with its former name.
    ramFree(dataSourceName);
    dataSourceName = name;
    // The narrow form belonged to the old name, so it is dropped along with it.
    ramFree(dataSourceNameA);
    dataSourceNameA = nullptr;
    return 0;
}

namespace {

// Reads one table option at a time into `value`, keeping its source.
class OptionReader {
public:
    OptionReader(BaseConnection *c, XuValueParserW *p) : connection(c), parsed(p) {}
    ~OptionReader() { ramFree(value); }

    int read(int id, const char16_t *defaultOverride = nullptr, int scrambled = 0) {
        // The previous value goes first, which makes a pointer from text() invalid after the next
        // read. Copy or take() whatever has to live longer.
        ramFree(value);
        value = nullptr;
        const BaseOptionDescriptor &d = kBaseOptions[id];
        // A null override means the table's default, so an override can replace that default but
        // cannot remove it.
        return connection->getOptionValue(parsed, d.shortName, d.longName,
                                          defaultOverride ? defaultOverride : d.defaultText, &value, &source,
                                          scrambled);
    }
    // Lets callers look at the first character without a null test; given() is what tells a
    // missing value from an empty one.
    const char16_t *text() const { return value ? value : u""; }
    int given() const { return value != nullptr; }
    // Looks at the first character only. An empty or missing value counts as on, and so does "no";
    // only text beginning with 0 is off.
    int flagNotZero() const { return text()[0] != u'0'; }
    // Stricter than flagNotZero, since an empty value is off, but "10" still counts as on;
    // exactly() also refuses that one.
    int flagOne() const { return text()[0] == u'1'; }
    int exactly(char16_t c) const { return value && value[0] == c && value[1] == 0; }

    // "Fails" numbers: the parse diagnostic stays and the loader stops.
    int u64(uint64_t *out) { return parseUInt64W(text(), out); }
    int u32(uint32_t *out) { return parseUInt32W(text(), out); }
    int u16(uint16_t *out) { return parseUInt16W(text(), out); }
    int s64(int64_t *out) { return parseInt64W(text(), out); }
    // "Falls back" numbers: the diagnostic is taken back and the stated value used.
    template <typename T> void fallback(int failed, T *out, T stated) {
        // The failing parse has posted a diagnostic. It must be taken back, or the application
        // would see an error for a connect that goes on. When the parse succeeded, *out is left
        // alone.
        if (failed) {
            discardLastDiagnostic();
            *out = stated;
        }
    }
    // Hands the value over to the caller (ramFree), or null.
    char16_t *take() {
        // Clearing the member keeps the destructor and the next read from freeing what the caller
        // now owns.
        char16_t *v = value;
        value = nullptr;
        return v;
    }

    BaseConnection *connection;
    XuValueParserW *parsed;
    char16_t *value = nullptr;
    uint16_t source = kOptionNowhere;
};

// A narrow copy in the application's encoding (the ANSI code page), or null with *failed set.
char *narrowCopy(const char16_t *text, int *failed) {
    // *failed is set on failure but not cleared on success, so the caller must start it at 0.
    XuStringW s;
    if (s.initCopyTerminated(text)) {
        *failed = 1;
        return nullptr;
    }
    const char *n = s.toNarrow(XU_KIND_ANSI);
    // Duplicated so that the result outlives the local string; the caller owns the copy.
    char *copy = n ? dupNarrowN(n, strlen(n)) : nullptr;
    if (!copy)
        *failed = 1;
    return copy;
}

// Takes ownership of value, which may be null, and frees what the member held before.
void replaceNarrow(char **member, char *value) {
    ramFree(*member);
    *member = value;
}

// Turns a positive threshold into 1024 times its value, so 32 becomes 32768. From 2 to the 53rd
// on, the product would no longer fit in a signed 64-bit number, so -1 is used instead. Zero and
// negative values pass through unchanged.
int64_t applyThreshold(int64_t v) {
    if (v > 0)
        return v >= (int64_t(1) << 53) ? -1 : v * 1024;
    return v;
}

// Creates the packet-log sink from the PL options; a sink that cannot be configured is dropped and
// the connection goes on without packet logging.
template <typename Reader, typename ReadLogging>
int startPacketLog(BaseConnection *c, Reader &r, ReadLogging &readLogging) {
    // Both parameters are templates so that the loader's lambda can be passed in. readLogging
    // fills r, and the r call after it parses that text, so the order within each condition
    // matters. Returning 1 fails the whole connect.
    if (readLogging(kOptPacketLoggingOptions) || r.u32(&c->packetLoggingOptions))
        return 1;
    uint64_t mode = 0;
    if (readLogging(kOptPacketLoggingMode) || r.u64(&mode))
        return 1;
    char text[600];
    snprintf(text, sizeof text, "ODBCTraceMode=%llu", static_cast<unsigned long long>(mode));
    XuTracing *sink = createTracing(text);
    if (!sink)
        return 1;
    // The former sink goes only after the new one has been created. The member is set to null at
    // once, since several returns below leave without storing a new sink.
    delete c->packetLog;
    c->packetLog = nullptr;
    const struct {
        int id;
        const char *key;
    } numbers[] = {{kOptPacketLoggingMemBuffSize, "ODBCTraceMemBuffSize="},
                   {kOptPacketLoggingMaxFileSize, ";ODBCTraceMaxFileSize="},
                   {kOptPacketLoggingMaxNumFiles, ";ODBCTraceMaxNumFiles="},
                   {kOptPacketLoggingFlush, ";ODBCTraceFlush="}};
    size_t n = 0;
    for (const auto &k : numbers) {
        uint64_t v = 0;
        if (readLogging(k.id) || r.u64(&v)) {
            delete sink;
            return 1;
        }
        // n collects the length so that each piece is appended to the one before. With four
        // numbers of at most 20 digits the text stays below 200 characters, so nothing is cut here
        // and n never passes the end of the buffer.
        n += size_t(snprintf(text + n, sizeof text - n, "%s%llu", k.key, static_cast<unsigned long long>(v)));
    }
    if (readLogging(kOptPacketLoggingFilePrefix)) {
        delete sink;
        return 1;
    }
    n += size_t(snprintf(text + n, sizeof text - n, ";TraceFile="));
    // The loop stops 40 characters before the end, which leaves room for the time stamp and
    // suffix: 17 digits, "_.out" and the terminator take 23. A longer prefix is shortened.
    for (const char16_t *p = r.text(); *p && n + 40 < sizeof text; ++p)
        text[n++] = char(*p & 0xFF);
    BosLocalTime t;
    bosGetLocalTime(&t);
    // The local time down to milliseconds goes into the name, so that logs started at different
    // moments get different files.
    snprintf(text + n, sizeof text - n, "%04u%02u%02u%02u%02u%02u%03u_.out", t.year, t.month, t.day, t.hour,
             t.minute, t.second, t.milliseconds);
    // A sink that refuses its settings is not an error for the connect, so its diagnostic is taken
    // back as well and 0 is returned.
    if (sink->configure(text)) {
        delete sink;
        discardLastDiagnostic();
        return 0;
    }
    c->packetLog = sink;
    return 0;
}

// Always returns 1, so that a caller can post and fail in one return statement.
int postGeneral(uint16_t message) {
    postErrorCodeMessage(kErrGeneral, message);
    return 1;
}

} // namespace

// A caller may pass its own parsed string, which stays the caller's, or only the text, which is
// then parsed here. With credentials 0 the user and password members are not touched.
int BaseConnection::loadConnectionOptions(const char16_t *text, SQLINTEGER length, XuValueParserW *parsed,
                                          int credentials) {
    XUSIZE_T textLength = 0;
    if (text)
        textLength = length == SQL_NTS ? strLenW(text) : length < 0 ? 0 : XUSIZE_T(length);
    // A caller without a parsed string has the text parsed here, secrets under the connect key.
    XuValueParserW *own = nullptr;
    if (!parsed && textLength) {
        own = new XuValueParserW(XuSubStringW(text, textLength), u';', u"connection string", 0);
        if (!own)
            return 1;
        char key[8];
        // The connect key is drawn once per connection and kept after that, since secrets already
        // protected under it could not be read with another.
        if (!connectKey[0])
            drawConnectKey();
        deriveConnectKey(connectKey, key);
        int bad = own->parse(key);
        // The derived key is needed only for the parse, so its copy on the stack is wiped before
        // the result is even looked at.
        wipeBytes(key, sizeof key);
        if (bad) {
            delete own;
            return 1;
        }
        parsed = own;
    }
    // Must come before the table, as getOptionValue uses dataSourceName for its ODBC.INI section.
    // A name set earlier is kept, even if the string has another DSN.
    if (!dataSourceName) {
        XuStringW *dsn = parsed ? parsed->findValueByName(u"DSN") : nullptr;
        if (resolveDataSourceName(dsn ? dsn->text : nullptr, dsn ? SQLINTEGER(dsn->length) : 0)) {
            delete own;
            return 1;
        }
    }
    // The table itself; every early return leaves through here so that the own parse is freed.
    int rc = [&]() -> int {
        // The steps below return 1 from the lambda, not from the method. A new step should do the
        // same, so that the reader's value and the own parse are both released.
        OptionReader r(this, parsed);
        uint64_t u = 0;
        uint16_t u16v = 0;
        int64_t s = 0;
        int failed = 0;

        if (r.read(kOptExtendedOptions))
            return 1;
        // Only the connection string is refused; the same option from ODBC.INI is passed over
        // without effect.
        if (r.given() && r.source == kOptionFromString) {
            postErrorCodeMessage(kErrGeneral, kMsgOptionRefused)->addTextW(u"XO");
            return 1;
        }
        if (r.read(kOptDescription) || r.read(kOptFileDsn))
            return 1;
        if (credentials) {
            uint16_t from = kOptionNowhere;
            const BaseOptionDescriptor &uid = kBaseOptions[kOptLogonId];
            const BaseOptionDescriptor &pwd = kBaseOptions[kOptPassword];
            // Bit 1 records a user id that came from ODBC.INI and bit 2 a password; 3 means both
            // did. It is cleared first so that an earlier load leaves no trace.
            credentialsFromIni = 0;
            if (getCredentialOption(parsed, uid.shortName, uid.longName, nullptr, &userId, &from))
                return 1;
            credentialsFromIni |= from == kOptionFromIni ? 1u : 0u;
            if (getCredentialOption(parsed, pwd.shortName, pwd.longName, nullptr, &password, &from))
                return 1;
            credentialsFromIni |= from == kOptionFromIni ? 2u : 0u;
        }
        if (r.read(kOptModifySql))
            return 1;
        flags1 = r.flagNotZero() ? flags1 | kModifySql : flags1 & ~kModifySql;
        if (r.read(kOptWorkarounds) || r.u64(&workarounds))
            return 1;
        if (workarounds & 0x1000000)
            flags2 |= kAnsiApplication;
        if (r.read(kOptWorkarounds2) || r.u64(&workarounds2))
            return 1;
        if (r.read(kOptWorkarounds3) || r.u64(&workarounds3))
            return 1;
        if (r.read(kOptDefaultLongDataBuffLen) || r.u64(&u))
            return 1;
        // The option counts units of 1024, so the default of 1024 gives 1048576.
        longDataBufferSize = u * 1024;
        if (r.read(kOptEnlistRetryTimeout))
            return 1;
        r.fallback(r.u64(&u), &u, uint64_t(30));
        enlistRetryTimeout = u * 1000;
        if (r.read(kOptCatalogOptions) || r.u64(&catalogOptions))
            return 1;
        if (r.read(kOptMaxRowsetSize) || r.u64(&u))
            return 1;
        // 0 stands for no setting and becomes 10000.
        maxRowsetSize = u ? u : 10000;
        // FILEHANDLES raised the C run time's handle limit on one platform; here it is only checked.
        if (r.read(kOptFileHandles) || r.u16(&u16v))
            return 1;
        if (r.read(kOptTranslationDll))
            return 1;
        if (r.text()[0]) {
            char16_t *library = r.take();
            // A second reader is used for the option that goes with the library. The chain also
            // fixes the order: translationOption is set before the library is loaded. The library
            // name was taken out of r, so it is freed here on both paths.
            OptionReader option(this, parsed);
            int bad = option.read(kOptTranslationOption) || option.u64(&translationOption) ||
                      loadTranslationLibrary(library);
            ramFree(library);
            if (bad)
                return 1;
        }
        if (r.read(kOptStaticToKeyset) || r.u16(&staticToKeyset))
            return 1;
        if (r.read(kOptDriverCompatibility) || r.u16(&driverCompatibility))
            return 1;
        if (r.read(kOptUseLongQualifiers) || r.u16(&u16v))
            return 1;
        flags1 = u16v ? flags1 | kUseLongQualifiers : flags1 & ~kUseLongQualifiers;
        if (r.read(kOptUsePositiveScale) || r.u16(&usePositiveScale))
            return 1;
        if (r.read(kOptApplicationUsingThreads) || r.u16(&u16v))
            return 1;
        int usingThreads = u16v != 0;
        flags1 = usingThreads ? flags1 | kApplicationUsingThreads : flags1 & ~kApplicationUsingThreads;
        // The default follows the driver's capability, but a value from the string or ODBC.INI
        // still overrides it.
        if (r.read(kOptSetUnicodeWorkarounds, (capabilities & kCapUnicodeAttributes) ? u"1" : u"0"))
            return 1;
        flags1 = r.exactly(u'1') ? flags1 | kSetUnicodeWorkarounds : flags1 & ~kSetUnicodeWorkarounds;
        if (r.read(kOptIdentifierNameCaseSensitive, identifierCaseSensitive ? u"1" : u"0"))
            return 1;
        // The member is both the default for this option and its result, so what the driver set
        // beforehand holds unless a source says otherwise.
        identifierCaseSensitive = r.exactly(u'1');
        if (r.read(kOptThreadCapability))
            return 1;
        int mode = parseThreadCapabilityW(r.value);
        if (mode >= 0)
            threadMode = mode;
        // With APPLICATIONUSINGTHREADS=0 the application vouches that it does not call from
        // several threads at once, and locking is given up on that word.
        if (!usingThreads) {
            disableGlobalLocks();
            switchLockingOff();
        }
        if (r.read(kOptStaticCursorLongColBuffLen) || r.u64(&u))
            return 1;
        staticCursorLongColumnBuffer = u < 1000 ? 1000 : u;
        if (r.read(kOptReportCodepageConversionErrors) || r.u16(&reportCodepageErrors))
            return 1;
        if (reportCodepageErrors) {
            if (converterCache) {
                converterCache->closeAll();
                converterCache->setReportMode(reportCodepageErrors);
            }
            if (converterSet)
                converterSet->setReportMode(reportCodepageErrors);
        }
        if (r.read(kOptEncryptionMethod) || r.u16(&encryptionMethod))
            return 1;
        // 0, no encryption, is accepted whatever the mask says. The test against 32 comes first
        // because shifting a 32-bit value that far is undefined. With mask 2, method 1 passes and
        // method 3 is refused.
        if (encryptionMethod && (encryptionMethod >= 32 || !(encryptionMask & (1u << encryptionMethod)))) {
            char16_t methods[32];
            encryptionMethodsText(encryptionMask, methods);
            postErrorCodeMessage(kErrGeneral, kMsgEncryptionMethod)->addTextW(methods);
            return 1;
        }
        if (r.read(kOptOpenSslOptions) || r.u16(&openSslOptions))
            return 1;

        // The application code page: the string's keys, else the installer settings.
        if (parsed) {
            XuStringW *either = nullptr;
            // Only a failure of these lookups matters here; the value found is not used, because
            // the code page itself is worked out from the text below.
            if (parsed->findValueEither(u"IACP", u"IANAAPPCODEPAGE", either) ||
                parsed->findValueEither(u"ACP", u"APPCODEPAGE", either))
                return 1;
        }
        char16_t *dsnOfString = nullptr;
        appCodePage = resolveAppCodePage(text, textLength, &dsnOfString);
        ramFree(dsnOfString);
        if (converterCache) {
            converterCache->charSizes(appCodePage, &appMaxCharBytes, &appMinCharBytes);
        } else {
            // Without a cache on the connection, a temporary one supplies the character sizes.
            IcuConverterCache sizes;
            sizes.charSizes(appCodePage, &appMaxCharBytes, &appMinCharBytes);
        }
        if (!converterSet) {
            converterSet = new CodePageConverterSet;
            if (!converterSet || converterSet->init(31))
                return 1;
            // A set created here was not there when the report mode was read further up, so it
            // gets the mode now.
            converterSet->setReportMode(reportCodepageErrors);
        }

        // Passwords of the key stores stay protected like PWD.
        auto secret = [&](int id, XuMemoryBuffer **buffer) {
            // These values bypass the reader r and go straight into a protected buffer, with
            // scrambled ODBC.INI values allowed.
            const BaseOptionDescriptor &d = kBaseOptions[id];
            return getSecretOption(this, parsed, d.shortName, d.longName, nullptr, buffer, nullptr, 1);
        };
        auto narrow = [&](int id, char **member) {
            if (r.read(id))
                return 1;
            // An empty or missing value leaves the member as it was, instead of clearing it.
            if (r.text()[0])
                replaceNarrow(member, narrowCopy(r.text(), &failed));
            return failed;
        };
        if (narrow(kOptTrustStore, &trustStore) || secret(kOptTrustStorePassword, &trustStorePassword) ||
            narrow(kOptKeyStore, &keyStore) || secret(kOptKeyStorePassword, &keyStorePassword) ||
            secret(kOptKeyPassword, &keyPassword) ||
            narrow(kOptHostNameInCertificate, &hostNameInCertificate))
            return 1;
        if (r.read(kOptValidateServerCertificate) || r.u16(&validateServerCertificate))
            return 1;
        if (narrow(kOptSslLibName, &sslLibName) || narrow(kOptCryptoLibName, &cryptoLibName))
            return 1;

        if (r.read(kOptBulkLoadFieldDelimiter))
            return 1;
        // An empty field delimiter falls back to a comma. The record delimiter below differs: only
        // a missing one becomes 0, while one given as empty is refused by parseDelimiterW.
        if (!r.text()[0])
            bulkFieldDelimiter = ',';
        else if (parseDelimiterW(r.text(), &bulkFieldDelimiter)) {
            postErrorCodeMessage(kErrGeneral, kMsgFieldDelimiter)->addTextW(r.text());
            return 1;
        }
        if (r.read(kOptBulkLoadRecordDelimiter))
            return 1;
        if (!r.given())
            bulkRecordDelimiter = 0;
        else if (parseDelimiterW(r.text(), &bulkRecordDelimiter)) {
            postErrorCodeMessage(kErrGeneral, kMsgRecordDelimiter)->addTextW(r.text());
            return 1;
        }
        if (r.read(kOptColumnSizeAsCharacter))
            return 1;
        columnSizeAsCharacter = columnSizeAsCharacterLoaded = r.flagNotZero();

        // Packet logging: values that come from the default or nowhere may be set for every data
        // source in the [ODBC] section.
        auto readLogging = [&](int id) -> int {
            if (r.read(id))
                return 1;
            // A value from the string, the data source or the driver's extra source is kept; the
            // shared section only replaces a default or fills a gap.
            if (r.source == kOptionFromDefault || r.source == kOptionNowhere) {
                char16_t global[261];
                global[0] = 0;
                readProfileStringW(u"ODBC", kBaseOptions[id].longName, u"", global, 261, kOdbcIni);
                if (global[0]) {
                    char16_t *copy = dupWide(global);
                    if (!copy)
                        return 1;
                    // The reader's value is swapped in place, so the parse that follows sees the
                    // shared text and the reader frees it later.
                    ramFree(r.value);
                    r.value = copy;
                    r.source = kOptionFromIni;
                }
            }
            return 0;
        };
        if (readLogging(kOptEnablePacketLogging) || r.u16(&packetLogging))
            return 1;
        if (packetLogging && startPacketLog(this, r, readLogging))
            return 1;
        if (r.read(kOptReportBinaryPrecision))
            return 1;
        reportBinaryPrecision = r.flagOne();
        if (r.read(kOptSocketSendBufferSize))
            return 1;
        r.fallback(r.s64(&s), &s, int64_t(0));
        // Larger requests are cut to 8388608, so 10000000 becomes 8388608; there is no lower limit
        // here. The receive size is treated the same way.
        socketSendBufferSize = s > 8388608 ? 8388608 : s;
        if (r.read(kOptSocketReceiveBufferSize))
            return 1;
        r.fallback(r.s64(&s), &s, int64_t(0));
        socketReceiveBufferSize = s > 8388608 ? 8388608 : s;
        if (r.read(kOptSocketMaxReadSize))
            return 1;
        r.fallback(r.s64(&s), &s, int64_t(0));
        // Small positive sizes are raised, so 100 becomes 8192, while 0 and negative values are
        // kept as they are.
        socketMaxReadSize = s > 0 && s < 8192 ? 8192 : s;
        if (r.read(kOptBulkLoadBatchSize))
            return 1;
        r.fallback(r.u64(&bulkLoadBatchSize), &bulkLoadBatchSize, uint64_t(1024));
        if (r.read(kOptEnableBulkLoad))
            return 1;
        r.fallback(r.u16(&enableBulkLoad), &enableBulkLoad, uint16_t(0));
        if (r.read(kOptBulkLoadReadBufferSize))
            return 1;
        r.fallback(r.u64(&bulkLoadReadBufferSize), &bulkLoadReadBufferSize, uint64_t(2048));
        if (r.read(kOptBulkLoadProtocol))
            return 1;
        r.fallback(r.u16(&bulkLoadProtocol), &bulkLoadProtocol, uint16_t(0));
        // BulkLoadOptions is read only by a driver that declares supported bulk options; this one does not.
        if (r.read(kOptBulkBinaryThreshold))
            return 1;
        r.fallback(r.s64(&s), &s, int64_t(32));
        bulkBinaryThreshold = applyThreshold(s);
        if (r.read(kOptBulkCharacterThreshold))
            return 1;
        r.fallback(r.s64(&s), &s, int64_t(-1));
        bulkCharacterThreshold = applyThreshold(s);
        if (r.read(kOptGetDataLength))
            return 1;
        r.fallback(r.u64(&u), &u, uint64_t(0));
        // Only 1 and 2 have a meaning here; other numbers are treated as 0 without an error.
        getDataLength = u == 1 || u == 2 ? u : 0;
        if (r.read(kOptEnableFallbackMapping))
            return 1;
        enableFallbackMapping = r.flagNotZero();
        if (converterSet)
            converterSet->setFallback(enableFallbackMapping);
        if (converterCache)
            converterCache->setFallback(enableFallbackMapping);
        if (r.read(kOptReauthenticationEnabled))
            return 1;
        flags1 = r.flagNotZero() ? flags1 | kReauthenticationEnabled : flags1 & ~kReauthenticationEnabled;

        // Options tied to a capability are not even read when the driver lacks it, so the members
        // keep the values they had.
        if (capabilities & kCapLoginTimeout) {
            if (r.read(kOptLoginTimeout))
                return 1;
            noLoginTimeout = 0;
            if (!r.given()) {
                loginTimeoutInForce = loginTimeout;
            } else {
                // An unreadable number falls back to loginTimeout, the same value that is used
                // when the option is missing.
                r.fallback(r.s64(&s), &s, loginTimeout);
                // -1 is turned into a flag of its own with a time of 0, so that
                // loginTimeoutInForce does not carry the -1.
                if (s == -1) {
                    noLoginTimeout = 1;
                    s = 0;
                }
                loginTimeoutInForce = s;
            }
            if (r.read(kOptUseBlockingConnect))
                return 1;
            useBlockingConnect = r.exactly(u'0') ? 0 : 1;
        }
        if (capabilities & kCapQueryTimeout) {
            if (r.read(kOptQueryTimeout))
                return 1;
            r.fallback(r.s64(&queryTimeout), &queryTimeout, int64_t(0));
            // The same split as for the login timeout, and it has to come before the interrupt
            // timeout, whose fallback is the adjusted queryTimeout: 0 and not -1.
            ignoreQueryTimeout = queryTimeout == -1;
            if (ignoreQueryTimeout)
                queryTimeout = 0;
            if (r.read(kOptInterruptTimeout))
                return 1;
            r.fallback(r.s64(&interruptTimeout), &interruptTimeout, queryTimeout);
        }
        if (capabilities & kCapFailover) {
            if (r.read(kOptFailoverPreconnect))
                return 1;
            failoverPreconnect = r.flagNotZero();
            if (r.read(kOptFailoverMode))
                return 1;
            char16_t c = r.text()[0];
            // configuredFailoverMode gets the same value as failoverMode. Only the first character
            // counts, and anything but 1 or 2 gives 0.
            failoverMode = configuredFailoverMode = c == u'1' ? 1 : c == u'2' ? 2 : 0;
            if (r.read(kOptFailoverGranularity))
                return 1;
            c = r.text()[0];
            failoverGranularity = c >= u'1' && c <= u'3' ? c - u'0' : 0;
            if (r.read(kOptFailoverCacheSize))
                return 1;
            r.fallback(r.u64(&failoverCacheSize), &failoverCacheSize, uint64_t(10));
        }
        if (r.read(kOptPooling))
            return 1;
        pooling = r.flagOne();
        if (r.read(kOptMaxPoolSize) || r.s64(&maxPoolSize))
            return 1;
        if (r.read(kOptMinPoolSize) || r.s64(&minPoolSize))
            return 1;
        // Equal sizes are allowed. Both are checked whether or not pooling is on, so a bad pair
        // fails an unpooled connect too.
        if (maxPoolSize < minPoolSize)
            return postGeneral(kMsgPoolSizes);
        if (r.read(kOptLoadBalanceTimeout) || r.s64(&loadBalanceTimeout))
            return 1;
        if (r.read(kOptConnectionReset))
            return 1;
        connectionReset = r.flagOne();
        if (r.read(kOptKeepAlive))
            return 1;
        keepAlive = r.flagOne();
        if (r.read(kOptConnectionTimeout))
            return 1;
        r.fallback(r.u64(&connectionTimeout), &connectionTimeout, uint64_t(0));
        if (r.read(kOptOctetSizeCalculation))
            return 1;
        r.fallback(r.u16(&octetSizeCalculation), &octetSizeCalculation, uint16_t(0));
        if (r.read(kOptTimestampTruncationBehavior))
            return 1;
        timestampTruncation = r.exactly(u'1');

        if (r.read(kOptDriver))
            return 1;
        if (r.source == kOptionFromString) {
            XUSIZE_T n = strLenW(r.text());
            const char16_t *t = r.text();
            // A driver name in braces loses its first and last character: {ABC} has length 5 and
            // gives the 3 characters ABC. The lone brace is covered by the test against 2, without
            // which the unsigned length would wrap around.
            if (n && t[0] == u'{') {
                t += 1;
                n = n >= 2 ? n - 2 : 0;
            }
            char16_t *copy = dupWideN(t, n);
            if (!copy)
                return 1;
            ramFree(driverDescription);
            driverDescription = copy;
        } else if (dataSourceName) {
            char16_t description[260];
            description[0] = 0;
            // A driver value that did not come from the string is not used as the description; the
            // text listed for the data source is taken instead. If there is none, the earlier
            // description stays.
            readProfileStringW(u"ODBC Data Sources", dataSourceName, u"", description, 260, kOdbcIni);
            if (description[0]) {
                char16_t *copy = dupWide(description);
                if (!copy)
                    return 1;
                ramFree(driverDescription);
                driverDescription = copy;
            }
        }
        if (r.read(kOptInitializationString))
            return 1;
        ramFree(initializationString);
        // The connection takes over the reader's buffer without a copy, or gets null when no
        // source has the option.
        initializationString = r.take();
        if (r.read(kOptEnableAsyncSupport))
            return 1;
        enableAsyncSupport = r.exactly(u'1');
        if (r.read(kOptDoubleToStringPrecision) || r.u16(&u16v))
            return 1;
        doubleToStringPrecision = uint8_t(u16v);
        if (r.read(kOptRoundingMode) || r.u16(&u16v))
            return 1;
        roundingMode = u16v == 1 ? 1 : 0;
        if (r.read(kOptServerNameBehavior))
            return 1;
        serverNameBehavior = r.exactly(u'1');
        return 0;
    }();
    // Reached on success and failure alike. own is null when the caller supplied the parse, and
    // deleting null does nothing.
    delete own;
    return rc;
}
