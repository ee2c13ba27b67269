/*
 * Connects to a Greenplum server and carries the session's own commands: encoding, version checks,
 * transactions and isolation level. Options are read first into fields; openServerConnection then
 * builds the link in a fixed order: socket, channel, optional TLS, startup and authentication,
 * client encoding, type table, product check, initialization string. Once the socket is connected,
 * a failing step goes through failConnect, which drops the channel and closes the transport. The
 * later methods share that one channel and reach it through channelForConnection, so they work
 * only between a successful open and the close. Diagnostics go to a common error list, and
 * DiagnosticMark removes those of steps that are allowed to fail.
 */
#include "dbsqlconn.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "basesock.h"
#include "dbsqlinfo.h"
#include "dbsqlserver.h"
#include "dbsqlstmt.h"
#include "dbsqltran.h"
#include "serverchannel.h"
#include "servermessages.h"
#include "startupauth.h"
#include "xumemory.h"
#include "xumemorybuffer.h"
#include "xumsg.h"
#include "xunumtxt.h"
#include "xusock.h"
#include "xustringw.h"
#include "xutextw.h"
#include "xuvaluep.h"

namespace {

constexpr uint16_t kMsgClientEncoding = 1202;
constexpr uint16_t kMsgNoHostOrPort = 1207;
constexpr uint16_t kMsgNotGreenplum = 1208;
constexpr uint16_t kMsgEnterpriseDb = 1209;
constexpr uint16_t kMsgOptionTooSmall = 1212;
constexpr uint16_t kMsgEncryptionRefused = 1213;
constexpr uint16_t kMsgConnectFailed = 361;
constexpr uint16_t kMsgNotEnoughInformation = 6013;
constexpr uint16_t kMsgOptionValue = 6015;
// Serves MaxCharSize as default, as replacement for values of 0 or less and as cap; it also
// replaces such values of MaxVarcharSize.
constexpr int64_t kMaxCharSize = 10485760;

// Takes the records posted since a mark off the current list again.
class DiagnosticMark {
public:
    // The list may be null; then discardSince does nothing and posted answers 0.
    DiagnosticMark() : list_(currentErrorList()), count_(list_ ? list_->count : 0) {}
    void discardSince() {
        // Records are dropped from the end of the list, so those posted before the mark stay.
        while (list_ && list_->count > count_)
            list_->discardLast();
    }
    int posted() const { return list_ && list_->count > count_; }

private:
    XuErrorList *list_;
    XUSIZE_T count_;
};

// The connection's option reads: a failed lookup ends the reading.
class OptionText {
public:
    // The flag is set on failure but not cleared on success, so several reads can share one flag
    // and be tested once at the end.
    OptionText(DbSqlConnection *c, XuValueParserW *parsed, const char16_t *shortName,
               const char16_t *longName, const char16_t *defaultText, int *failed) {
        if (c->getOptionValue(parsed, shortName, longName, defaultText, &value_, nullptr, 0))
            *failed = 1;
    }
    // Frees the value unless take() has handed it out.
    ~OptionText() { ramFree(value_); }
    OptionText(const OptionText &) = delete;
    OptionText &operator=(const OptionText &) = delete;
    const char16_t *text() const { return value_ ? value_ : u""; }
    int empty() const { return !value_ || !value_[0]; }
    char16_t first() const { return value_ ? value_[0] : 0; }
    // Ownership moves to the caller, who must ramFree the result; it can be null when the lookup
    // stored nothing.
    char16_t *take() {
        char16_t *v = value_;
        value_ = nullptr;
        return v;
    }

private:
    char16_t *value_ = nullptr;
};

void warnTooSmall(const char16_t *longName, int64_t used) {
    postWarningCodeMessage(kErrGeneralWarning, kMsgOptionTooSmall)
        ->addTextW(longName)
        ->addText("<")
        ->addSigned(1)
        ->addSigned(used);
}

// A signed size option: empty keeps `none`; 0 or less becomes `small` with warning 1212.
int sizeOption(DbSqlConnection *c, XuValueParserW *parsed, const char16_t *shortName,
               const char16_t *longName, int64_t none, int64_t small, int64_t cap, int64_t *out) {
    // The result is stored only on success; text that is no number fails the connect rather than
    // falling back to a default.
    int failed = 0;
    OptionText v(c, parsed, shortName, longName, nullptr, &failed);
    if (failed)
        return 1;
    if (v.empty()) {
        *out = none;
        return 0;
    }
    int64_t n = 0;
    if (parseInt64W(v.text(), &n))
        return 1;
    if (n <= 0) {
        warnTooSmall(longName, small);
        // For example, MaxLongVarcharSize=0 becomes 1073741823 and MaxVarcharSize=-5 becomes
        // 10485760, each with the warning.
        n = small;
    } else if (cap && n > cap) {
        // Unlike a value that is too small, one above the cap is lowered without a warning:
        // MaxCharSize=20000000 becomes 10485760. A cap of 0 means there is none.
        n = cap;
    }
    *out = n;
    return 0;
}

// An ASCII command of the driver's own, sent without conversion and read through to
// ReadyForQuery; 0, or 1 with the reply's errors posted.
int runAsciiCommand(ServerChannel *ch, ChannelConnection *c, const char *text) {
    // Room for 127 characters and the terminator. Longer text would be cut, so this helper suits
    // short commands only.
    char16_t wide[128];
    XUSIZE_T n = 0;
    for (; text[n] && n < 127; ++n)
        wide[n] = char16_t(static_cast<unsigned char>(text[n]));
    wide[n] = 0;
    int64_t codePage = ch->clientCodePage;
    ch->clientCodePage = 106; // ASCII reads the same in UTF-8: no converter is asked
    int failed = ch->runCommand(c, wide, n);
    // Put back whether the command worked or not, since later statements are converted with the
    // channel's real code page.
    ch->clientCodePage = codePage;
    return failed;
}

} // namespace

// --- the channel's socket ------------------------------------------------------------------------

int32_t DbSqlChannelSocket::send(const void *data, uint64_t size) {
    // Without a socket or transport the answer is the same code as for a lost link, so the channel
    // needs no separate check for it.
    XuSock *t = socket_ ? socket_->transport() : nullptr;
    return t ? t->send(data, size, 0) : XU_SOCK_LOST;
}

int32_t DbSqlChannelSocket::receive(void *buffer, uint64_t capacity, uint64_t *received, int32_t polling) {
    XuSock *t = socket_ ? socket_->transport() : nullptr;
    return t ? t->receive(buffer, capacity, received, polling) : XU_SOCK_LOST;
}

// The time-out calls go straight to the socket wrapper, so unlike send and receive they need
// socket_ to be set.
void DbSqlChannelSocket::useConnectionTimeout() { socket_->useConnectionTimeout(); }
void DbSqlChannelSocket::useLoginTimeout() { socket_->useLoginTimeout(); }
void DbSqlChannelSocket::useQueryTimeout(int64_t seconds) { socket_->useQueryTimeout(seconds); }
int32_t DbSqlChannelSocket::timeoutMode() const { return socket_->timeoutMode(); }

// --- construction ------------------------------------------------------------------------------

DbSqlConnection::DbSqlConnection(DummyEnv *env)
    : BaseConnection(env), socket(new BaseSocket(this)), channelSocket_(socket) {
    // The server has no scrollable cursors: static cursors are kept in the framework's row cache.
    flags2 |= kUtf16 | kStaticCursor;
    capabilities |= kCapLoginTimeout | kCapUnicodeAttributes | (1u << 9) | kCapQueryTimeout | kCapFailover;
    flags1 |= (1u << 13) | (1u << 15) | (1u << 23) | (1u << 24);
    quoteLiteral = u'\'';
    quoteIdentifier = u'"';
    // Bit n stands for method n: 0x42 is 64 + 2, that is bits 6 and 1.
    encryptionMask = 0x42; // methods 1 and 6
    infoTable = const_cast<InfoTable *>(&kDbSqlInfoTable);
    threadMode = kThreadPerConnection;
}

DbSqlConnection::~DbSqlConnection() {
    // The channel goes first because it sends and receives through the socket deleted next.
    delete channel;
    delete socket;
    ramFree(hostName);
    ramFree(portNumber);
    ramFree(database);
    ramFree(productVersionText);
}

int DbSqlConnection::createStatement(BaseStatement **statement) {
    *statement = nullptr;
    auto *made = new DbSqlStatement(this);
    if (!made)
        return 1;
    // The statement is handed out only once its descriptors are set up; until then the caller's
    // pointer stays null and a half-built statement is deleted here.
    if (made->setUpDescriptors()) {
        delete made;
        return 1;
    }
    *statement = made;
    return 0;
}

int DbSqlConnection::getDriverFileName(char16_t *name, XUSIZE_T capacity) {
    if (!name || !capacity)
        return 1;
    name[0] = 0;
    Dl_info info{};
    // The address of a function in this driver lets dladdr name the library it was loaded from,
    // wherever that was installed. A path such as /opt/lib/driver.so then yields driver.so.
    if (!dladdr(reinterpret_cast<void *>(&parseServerVersion), &info) || !info.dli_fname)
        return 1;
    const char *slash = std::strrchr(info.dli_fname, '/');
    const char *file = slash ? slash + 1 : info.dli_fname;
    XUSIZE_T i = 0;
    // Stops one short of the capacity to leave room for the terminator; a longer name is cut, so a
    // capacity of 5 keeps 4 characters.
    for (; file[i] && i + 1 < capacity; ++i)
        name[i] = static_cast<unsigned char>(file[i]);
    name[i] = 0;
    return 0;
}

// --- options -------------------------------------------------------------------------------------

int DbSqlConnection::readConnectOptionsW(XuValueParserW *parsed) {
    // Shared by all reads below, the two lambdas included; once set it stays set, and the method
    // returns 1 at the next test.
    int failed = 0;
    {
        OptionText db(this, parsed, u"DB", u"Database", nullptr, &failed);
        OptionText host(this, parsed, u"Host", u"HostName", nullptr, &failed);
        OptionText port(this, parsed, u"Port", u"PortNumber", u"5432", &failed);
        if (failed)
            return 1;
        // The old strings are freed only after all three lookups have worked, so a failed read
        // leaves the earlier host, port and database in place.
        ramFree(database);
        ramFree(hostName);
        ramFree(portNumber);
        database = db.take();
        hostName = host.take();
        portNumber = port.take();
    }
    // The method this connect uses; the framework's own value is cleared while connecting.
    connectEncryption = encryptionMethod;
    // On only if the text begins with 1; "yes" counts as off. The result is the shared failure
    // flag, not the option's value.
    auto flagOne = [&](const char16_t *s, const char16_t *l, const char16_t *d, int32_t *out) {
        OptionText v(this, parsed, s, l, d, &failed);
        *out = v.first() == u'1';
        return failed;
    };
    // The looser reading: anything that is not empty and does not begin with 0 is on, so "yes"
    // gives 1 here but 0 in flagOne.
    auto flagNotZero = [&](const char16_t *s, const char16_t *l, const char16_t *d, int32_t *out) {
        OptionText v(this, parsed, s, l, d, &failed);
        *out = v.first() != u'0' && v.first() != 0;
        return failed;
    };
    if (flagOne(u"EDP", u"EnableDescribeParam", u"1", &enableDescribeParam))
        return 1;
    {
        OptionText v(this, parsed, nullptr, u"SCMBS", nullptr, &failed);
        if (failed)
            return 1;
        uint32_t n = 65536;
        // Empty text and a plain "0" skip the parser and keep 65536; any other text that parses to
        // 0 is turned into 65536 by the line that stores it.
        if (!v.empty() && !(v.text()[0] == u'0' && !v.text()[1]) && parseUInt32W(v.text(), &n))
            return 1;
        channelBuffer = n ? n : 65536;
    }
    {
        OptionText v(this, parsed, nullptr, u"ESVQBF", u"0", &failed);
        char16_t c = v.first();
        // Only the first character counts, so "Yes", "true" and "1" all switch it on.
        binaryTransfer = c == u'Y' || c == u'y' || c == u'T' || c == u't' || c == u'1';
        if (failed)
            return 1;
    }
    if (flagOne(u"ECMD", u"ExtendedColumnMetadata", u"0", &extendedColumnMetadata) ||
        flagOne(u"FTSWTZAT", u"FetchTSWTZasTimestamp", u"0", &fetchTsWtzAsTimestamp) ||
        flagOne(u"FTWFKLT", u"FetchTWFKelvraTime", u"0", &fetchTimeCutsFraction))
        return 1;
    {
        OptionText v(this, parsed, u"XDT", u"XMLDescribeType", u"-10", &failed);
        if (failed)
            return 1;
        int64_t n = -10;
        DiagnosticMark mark;
        if (parseInt64W(v.text(), &n)) {
            // Unreadable text is no error for this option: the parser's diagnostic is removed and
            // -10 is used.
            mark.discardSince();
            n = -10;
        }
        // Only two values can come out: -4 stays, and any other number, -9 for instance, becomes
        // -10.
        xmlDescribeType = n == -4 ? -4 : -10;
    }
    {
        OptionText v(this, parsed, u"TEB", u"TransactionErrorBehavior", u"1", &failed);
        if (failed)
            return 1;
        int behaviour = int(v.first()) - u'0';
        // Works on the first character's distance from '0': "2" gives 2 and empty text gives -48,
        // and both are refused. The record is posted as a warning, yet the connect fails.
        if (behaviour != 0 && behaviour != 1) {
            postWarningCodeMessage(kErrUnrecognizedAttribute, kMsgOptionValue)
                ->addTextW(u"TransactionErrorBehavior");
            return 1;
        }
        transactionErrorMode = uint8_t(behaviour);
    }
    if (flagOne(u"FRC", u"FetchRefCursor", u"1", &fetchRefCursor))
        return 1;
    fetchRefCursorAutoCommit = 0;
    // The auto-commit option is looked up only when FetchRefCursor is on; otherwise it stays 0
    // whatever the connection string says.
    if (fetchRefCursor && flagOne(u"FRCAC", u"FetchRefCursorAutoCommit", u"1", &fetchRefCursorAutoCommit))
        return 1;
    {
        OptionText v(this, parsed, u"MNP", u"MaxNumericPrecision", nullptr, &failed);
        if (failed)
            return 1;
        uint16_t n = 1000;
        if (!v.empty() && parseUInt16W(v.text(), &n))
            return 1;
        // 0 and values above 1000 both mean 1000; 38, for example, is kept.
        maxNumericPrecision = n == 0 || n > 1000 ? 1000 : n;
    }
    if (flagOne(u"DTAV", u"DescribeTextAsVarchar", u"0", &describeTextAsVarchar))
        return 1;
    if (sizeOption(this, parsed, u"MCS", u"MaxCharSize", kMaxCharSize, kMaxCharSize, kMaxCharSize,
                   &maxCharSize) ||
        sizeOption(this, parsed, u"MVS", u"MaxVarcharSize", INT64_MAX, kMaxCharSize, 0, &maxVarcharSize) ||
        sizeOption(this, parsed, u"MLVS", u"MaxLongVarcharSize", INT64_MAX, 1073741823, 0,
                   &maxLongVarcharSize))
        return 1;
    if (flagNotZero(u"EKC", u"EnableKeysetCursors", u"0", &keysetCursors) ||
        flagNotZero(u"KCO", u"KeysetCursorOptions", u"0", &keysetCursorOptions) ||
        flagNotZero(u"COSC", u"CancelOnStatementClose", u"0", &cancelOnStatementClose))
        return 1;
    return 0;
}

// --- the connect ---------------------------------------------------------------------------------

void parseServerVersion(DbSqlConnection *c, const char *text, int64_t length) {
    // A null text keeps the stored version text and only parses it again, which is how the connect
    // uses text that the startup wrote there directly. A negative length means the text ends in a
    // zero.
    if (text) {
        XUSIZE_T n = length < 0 ? std::strlen(text) : XUSIZE_T(length);
        // Keeps at most 31 characters, plus the terminator written below.
        if (n > 31)
            n = 31;
        std::memcpy(c->serverVersionText, text, n);
        c->serverVersionText[n] = 0;
    }
    parseVersionNumber(c->serverVersionText, std::strlen(c->serverVersionText), &c->serverVersion);
}

int DbSqlConnection::failConnect() {
    // The channel is deleted before the transport under it is closed. The result is 1 in every
    // case, so that callers can write "return failConnect()".
    delete channel;
    channel = nullptr;
    if (socket && socket->transport())
        socket->transport()->close();
    return 1;
}

ServerChannel *DbSqlConnection::channelForConnection() {
    if (!channel) {
        postErrorCodeMessage(kErrGeneral, kMsgNoChannel);
        return nullptr;
    }
    // No statement is named, as the connection itself needs the channel. Callers must test the
    // result for null.
    return channelForStatement(this, nullptr);
}

// The leading :: selects the free function; without it this method would call itself without end.
int64_t DbSqlConnection::encodingCodeForName(const char *name) const { return ::encodingCodeForName(name); }

int DbSqlConnection::hasUserId() const { return userId && userId->length; }

int DbSqlConnection::openServerConnection() {
    if (!hostName || !hostName[0] || !portNumber || !portNumber[0]) {
        postError(kMsgNoHostOrPort);
        return 1;
    }
    if (!socket) {
        reportOutOfMemory();
        return 1;
    }
    if (encryptionMethod) {
        connectEncryption = encryptionMethod;
        // The link must begin in clear text, because the request for TLS is itself a message on
        // it. The method is held in connectEncryption meanwhile, and every way out from here on
        // puts it back.
        encryptionMethod = 0;
    }
    if (socket->open()) {
        encryptionMethod = connectEncryption;
        return 1;
    }
    socket->useLoginTimeout();
    if (socket->connectToServer(hostName, portNumber)) {
        postErrorCodeMessage(kErrConnectFailed, kMsgConnectFailed)->addTextW(hostName);
        encryptionMethod = connectEncryption;
        return failConnect();
    }
    channel = openServerChannel(&channelSocket_, channelBuffer);
    if (!channel) {
        postErrorCodeMessage(kErrGeneral, kMsgNoChannel);
        encryptionMethod = connectEncryption;
        return failConnect();
    }
    encryptionMethod = connectEncryption;
    if (connectEncryption) {
        DiagnosticMark mark;
        if (requestSsl(channel) == 0) {
            // The server agreed: a handshake that fails now fails the connect; the socket is
            // half-negotiated and cannot carry clear text any more.
            if (socket->switchToTls()) {
                // The general message is added only if the handshake posted nothing of its own.
                if (!mark.posted())
                    postErrorCodeMessage(kErrGeneral, kMsgEncryptionRefused);
                return failConnect();
            }
        } else if (connectEncryption == 6) {
            // Method 6 accepts a server without TLS: the refusal's records are removed and the
            // connect goes on in clear text. Any other method ends the connect below.
            mark.discardSince();
        } else {
            if (channel->pendingLength)
                postServerMessage(this, channel, kErrGeneral, 60,
                                  0); // the server closes after it: read no further
            // If the server sent an error of its own, that text has just been posted and is
            // enough.
            if (!mark.posted())
                postErrorCodeMessage(kErrGeneral, kMsgEncryptionRefused);
            return failConnect();
        }
    }
    StartupResult result;
    // Also fills serverVersionText, which parseServerVersion(this, nullptr, 0) turns into a number
    // further down.
    if (startupAndAuthenticate(channel, this, serverVersionText, &result)) {
        if (channel->pendingLength)
            postServerMessage(this, channel, kErrGeneral, 60,
                              0); // the server closes after it: read no further
        return failConnect();
    }
    serverEncoding = result.serverEncoding;
    clientEncoding = result.clientEncoding;
    // The process ID and the secret key identify this session to the server in a cancel request,
    // which travels over a separate connection.
    backendProcessId = result.backendProcessId;
    backendSecretKey = result.backendSecretKey;
    ramFree(productVersionText);
    productVersionText = nullptr;
    productVersion = result.productVersionNumber;
    // The text stays null unless the server reported one, and that null is what settings.parAccel
    // tests below.
    if (result.productVersionText.length) {
        productVersionText = dupNarrowN(result.productVersionText.text, result.productVersionText.length);
        if (!productVersionText)
            return failConnect();
    }
    parseServerVersion(this, nullptr, 0);
    // Must come before the product query and the initialization string, as it puts the code page
    // for them on the channel.
    if (setClientEncoding())
        return failConnect();
    TypeTableSettings settings;
    settings.serverVersionNumber = serverVersion;
    settings.parAccel = productVersionText != nullptr;
    settings.xmlDescribeType = int32_t(xmlDescribeType);
    settings.fetchTsWtzAsTimestamp = fetchTsWtzAsTimestamp;
    // The order matters: the type table is built from the version reported at startup, while
    // detectServerProduct can afterwards replace that version with the product's own.
    if (buildTypeTable(&typeTable, settings) || detectServerProduct())
        return failConnect();
    // Tested only now because the product check may have changed serverVersion. On older servers
    // this overrides EnableKeysetCursors.
    if (serverVersion < 0x0003000300000000ull)
        keysetCursors = 0;
    // Runs last, so the user's commands meet a session whose encoding and types are already
    // settled.
    if (runInitializationString())
        return failConnect();
    return 0;
}

int DbSqlConnection::setClientEncoding() {
    int64_t wanted = (flags2 & kAnsiApplication) ? appCodePage : wideCodePage;
    int64_t chosen = chooseClientCodePage(wanted, serverEncoding);
    // Set even when no command has to be sent, since the channel converts by this value and not by
    // clientEncoding.
    channel->clientCodePage = chosen;
    if (chosen == clientEncoding)
        return 0;
    clientEncoding = chosen;
    const char *name = encodingNameForCode(chosen);
    char text[64];
    std::snprintf(text, sizeof text, "SET CLIENT_ENCODING TO '%s'", name ? name : "UTF8");
    // The server reads in the old encoding until this command has run, so it goes out as plain
    // ASCII, for example SET CLIENT_ENCODING TO 'UTF8'.
    if (runAsciiCommand(channel, this, text)) {
        postErrorCodeMessage(kErrNotImplemented, kMsgClientEncoding);
        return 1;
    }
    return 0;
}

int DbSqlConnection::detectServerProduct() {
    char version[256] = {};
    // One less than the zero-filled buffer, so the last byte stays zero for the strlen below.
    int64_t length = 255;
    {
        DiagnosticMark mark;
        ServerChannel *ch = channelForConnection();
        if (!ch || ch->queryOneValue(this, u"Select version()", version, &length)) {
            // The check is skipped; the failure leaves nothing behind on a connect that goes on.
            mark.discardSince();
            // Answering 0 lets the connect go on with the version from the startup and with
            // serverKind and positionedMask as they were.
            return 0;
        }
    }
    XUSIZE_T n = std::strlen(version);
    const char *product = nullptr;
    XUSIZE_T productLength = 0;
    // Two outcomes refuse the server and fail the connect, with its version text in the message;
    // the others set the server kind and the mask that goes with it.
    switch (classifyServerVersion(version, n, &product, &productLength)) {
    case kProductEnterpriseDb:
        postError(kMsgEnterpriseDb)->addText(version);
        return 1;
    case kProductUnknown:
        postError(kMsgNotGreenplum)->addText(version);
        return 1;
    case kProductHawq:
        serverKind = 3;
        positionedMask = 0x11240;
        break;
    default:
        serverKind = 0;
        positionedMask = 0x1FE40;
        break;
    }
    // From here on serverVersion and its text describe the product rather than what the startup
    // reported.
    parseServerVersion(this, product, int64_t(productLength));
    return 0;
}

int DbSqlConnection::runInitializationString() {
    if (!initializationString || !initializationString[0])
        return 0;
    // Read through to ReadyForQuery, notices and all, so the next user finds a clean channel.
    return channel->runCommand(this, initializationString, strLenW(initializationString)) ? 1 : 0;
}

int DbSqlConnection::closeServerConnection() {
    int failed = 0;
    ramFree(hostName);
    ramFree(portNumber);
    hostName = portNumber = nullptr;
    typeTable.clear();
    if (channel) {
        // A link that is already gone cannot take the Terminate; letting go of it is no failure.
        if (socket && socket->transport() && socket->transport()->isConnected() && !channel->isBroken()) {
            DiagnosticMark mark;
            // Terminate needs the channel and a live transport, so it is sent before either is let
            // go; its records are dropped if it fails.
            if (channel->sendSideMessage(kMsgTerminate, nullptr, 0))
                mark.discardSince();
        }
        delete channel;
        channel = nullptr;
    }
    // Only a failing close of the transport makes the method report failure; the other steps
    // cannot.
    if (socket && socket->transport() && socket->transport()->isConnected())
        failed |= socket->transport()->close() != 0;
    encryptionMethod = 0;
    ramFree(productVersionText);
    productVersionText = nullptr;
    productVersion = 0;
    // 0 means not asked yet, so the next connection queries its own server again.
    maxIdentifierLength = 0;
    // 2 is SQL_TXN_READ_COMMITTED; setAttribute compares the requested level with this and sends
    // nothing when they are equal.
    isolation = 2;
    return failed;
}

int DbSqlConnection::closeLink() {
    if (!socket || !socket->transport())
        return 0;
    // Closes the transport alone: no Terminate is sent, and the channel object stays until
    // closeServerConnection or the destructor deletes it.
    return socket->transport()->close() != 0;
}

// --- prompt --------------------------------------------------------------------------------------

int DbSqlConnection::promptAndConnectW(SQLHWND, SQLUSMALLINT, XuValueParserW *parsed) {
    // No logon dialog can be shown on this platform yet: every mode behaves as when no window
    // is given, connecting with what it has and failing when the user ID is missing.
    if (!hasUserId()) {
        postErrorCodeMessage(kErrGeneral, kMsgNotEnoughInformation);
        return 1;
    }
    if (physicalConnect())
        return 1;
    if (!parsed)
        return 0;
    // Hands back the values really used, empty ones left out; a string without a port therefore
    // comes back with Port set to 5432.
    if ((database && database[0] && parsed->setValue(u"DB", database, u"Database")) ||
        (hostName && hostName[0] && parsed->setValue(u"Host", hostName, u"HostName")) ||
        (portNumber && portNumber[0] && parsed->setValue(u"Port", portNumber, u"PortNumber")))
        return 1;
    return 0;
}

int DbSqlConnection::getDriverResourceStrW(uint16_t number, char16_t *buffer) {
    buffer[0] = 0;
    // The buffer must hold 512 characters, as the one in getDriverInfo does. It is emptied first,
    // so it is a valid string even if no text is loaded.
    loadMessageText(buffer, number, 512);
    return 0;
}

// --- information values and attributes ---------------------------------------------------------

int DbSqlConnection::getDriverInfo(uint16_t type, int64_t *value, int32_t *kind) {
    switch (type) {
    case 30:
    case 31:
    case 32:
    case 33:
    case 35:
    case 10005:
        if (!maxIdentifierLength) {
            // Stored before the query, so a failed query leaves 63 in place and is not repeated
            // for each later call.
            maxIdentifierLength = 63;
            char answer[8] = {};
            // Five characters are enough for the largest 16-bit number, 65535, and leave zeros
            // behind them in the buffer.
            int64_t length = 5;
            DiagnosticMark mark;
            ServerChannel *ch = channel ? channelForConnection() : nullptr;
            uint16_t n = 0;
            if (ch && !ch->queryOneValue(this, u"SHOW MAX_IDENTIFIER_LENGTH", answer, &length) &&
                !parseUInt16(answer, &n))
                maxIdentifierLength = n;
            // The caller asked for an information value, not for this query, so its records are
            // removed whatever the outcome.
            mark.discardSince();
        }
        break;
    default:
        break;
    }
    DbSqlInfoFacts facts;
    facts.hostName = hostName;
    facts.productVersionText = productVersionText;
    facts.serverVersionText = serverVersionText;
    facts.serverVersion = serverVersion;
    facts.serverKind = serverKind;
    facts.keysetCursors = keysetCursors;
    facts.describeParameters = enableDescribeParam;
    // For types that do not trigger the query above, 63 stands in when the length has not been
    // asked yet.
    facts.maxIdentifierLength = maxIdentifierLength ? maxIdentifierLength : 63;
    int32_t k = -1;
    if (computeDbSqlInfo(facts, type, value, &k))
        return 1;
    if (k == kInfoMessage) {
        // Here the computed value is a message number. It is replaced by an allocated copy of the
        // message's text, since the local buffer ends with this block.
        char16_t text[512];
        text[0] = 0;
        getDriverResourceStrW(uint16_t(*value), text);
        char16_t *copy = dupWide(text);
        if (!copy)
            return 1;
        *value = reinterpret_cast<intptr_t>(copy);
        k = kInfoText;
    }
    // -1 means no kind was set, and the caller's own kind is then left as it is.
    if (k >= 0)
        *kind = k;
    return 0;
}

int DbSqlConnection::getAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                  SQLINTEGER *length) {
    if (attribute != SQL_ATTR_CURRENT_CATALOG)
        return BaseConnection::getAttribute(attribute, value, bufferLength, length);
    if (!isConnected()) {
        postErrorCode(kErrConnectionNotOpen);
        return 1;
    }
    const char16_t *db = database ? database : u"";
    XUSIZE_T n = strLenW(db);
    if (bufferLength > 0 && value) {
        XUSIZE_T room = XUSIZE_T(bufferLength) / 2;
        // bufferLength counts bytes and a character takes two. With 10 bytes and "sales", room is
        // 5 and take is 4: "sale" and a terminator are written, and the reported length is 10.
        XUSIZE_T take = room ? (n < room - 1 ? n : room - 1) : 0;
        if (room) {
            std::memcpy(value, db, take * 2);
            static_cast<char16_t *>(value)[take] = 0;
        }
    }
    if (length)
        *length = SQLINTEGER(n * 2);
    // Equality counts as truncation because the terminator needs two bytes more: "sales" fits only
    // from 12 bytes on. The call still succeeds, with a warning.
    if (SQLINTEGER(n * 2) >= bufferLength)
        postWarningCode(kErrStringTruncated);
    return 0;
}

int DbSqlConnection::setAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    if (attribute == SQL_ATTR_TXN_ISOLATION && channel) {
        uint32_t level = uint32_t(reinterpret_cast<uintptr_t>(value));
        // A level equal to the current one costs no round trip.
        if (level != isolation) {
            if (setIsolationLevel(level))
                return 1;
            // Remembered only after the server accepted it; a refused level can be tried again.
            isolation = level;
        }
    }
    return BaseConnection::setAttribute(attribute, value, length);
}

int DbSqlConnection::parameterTypeFlag(SQLSMALLINT sqlType) {
    switch (sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
        return 1;
    default:
        return 0;
    }
}

int DbSqlConnection::isFunctionSupported(uint16_t function, int *supported) {
    *supported = dbSqlFunctionSupported(function, enableDescribeParam);
    return 0;
}

// Each name ends in a zero, and the literal's own terminator after the last one forms the empty
// string that ends the list. Abbreviations and defaults follow the same order.
const char16_t *DbSqlConnection::getServerAttributeNames() { return u"HostName\0PortNumber\0Database\0"; }
const char16_t *DbSqlConnection::getServerAttributeAbbreviations() { return u"Host\0Port\0DB\0"; }
const char16_t *DbSqlConnection::getServerAttributeDefaults() {
    // The literal is split because a \0 directly before 5432 would be read as the octal escape
    // \054. The entries are an empty host, port 5432 and an empty database.
    return u"\0"
           u"5432\0\0";
}

XuDataSource *DbSqlConnection::makeDataSource(int kind) {
    // Only the pool kind is offered; the data source is opened before it is returned, and the
    // caller gets a null pointer if that fails.
    if (kind != XuTmpFileDataSource::kPoolKind) {
        postErrorCode(kErrGeneralWarning);
        return nullptr;
    }
    auto *source = new XuTmpFileDataSource;
    if (!source)
        return nullptr;
    if (source->open()) {
        delete source;
        return nullptr;
    }
    return source;
}

// --- transactions ----------------------------------------------------------------------------------

int DbSqlConnection::beginTransaction() {
    ServerChannel *ch = channelForConnection();
    if (!ch)
        return 1;
    // BEGIN itself runs with mode 0. The option's value takes effect only once the transaction is
    // open, and a failed BEGIN leaves 0.
    ch->transactionErrorMode = 0;
    if (runAsciiCommand(ch, this, transactionCommandText(kTxnBegin)))
        return 1;
    ch->transactionErrorMode = transactionErrorMode;
    return 0;
}

int DbSqlConnection::commitOrRollback(int rollback) {
    return endTransactionKind(rollback ? kTxnRollback : kTxnCommit);
}

int DbSqlConnection::endTransactionKind(int kind) {
    ServerChannel *ch = channelForConnection();
    if (!ch)
        return 1;
    // Stays 0 after the command as well, because no transaction is open then; the next
    // beginTransaction sets the option's value again.
    ch->transactionErrorMode = 0;
    if (runAsciiCommand(ch, this, transactionCommandText(kind)))
        return 1;
    // The server answers a COMMIT of a failed transaction with the tag ROLLBACK and no error. The
    // tag is the only sign that the work was lost, so it is reported as a warning while the call
    // still returns 0.
    if (kind == kTxnCommit && ch->commandTag.length == 8 &&
        std::memcmp(ch->commandTag.text, "ROLLBACK", 8) == 0)
        postWarningText(kErrGeneralWarning, kNativeFailedTransaction, kServerRolledBackText, XU_KIND_UTF8);
    return 0;
}

int DbSqlConnection::setIsolationLevel(uint32_t level) {
    const char *text = isolationLevelText(level);
    // A level without a command text is refused before anything is sent.
    if (!text) {
        postErrorCode(kErrNotImplemented);
        return 1;
    }
    ServerChannel *ch = channelForConnection();
    if (!ch)
        return 1;
    return runAsciiCommand(ch, this, text);
}
