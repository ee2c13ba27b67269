#include "dbsqlconn.h"

#include <cstring>
#include <dlfcn.h>

#include "xumemory.h"
#include "xumsg.h"

namespace {

// The driver's own messages (1200-1499, 3800-4099) and strings (20101...) live with the message
// texts of the resource library.
constexpr uint16_t kNoWireChannel = 1206;
constexpr uint16_t kNoStatements = 6241;

char16_t *takeOption(BaseConnection *c, XuValueParserW *parsed, const char16_t *shortName,
                     const char16_t *longName, const char16_t *defaultText, int *failed) {
    char16_t *value = nullptr;
    if (c->getOptionValue(parsed, shortName, longName, defaultText, &value, nullptr, 0))
        *failed = 1;
    return value;
}

} // namespace

DbSqlConnection::DbSqlConnection(DummyEnv *env) : BaseConnection(env) {
    flags2 |= kUtf16;
    capabilities |= kCapLoginTimeout | kCapUnicodeAttributes | (1u << 9) | kCapQueryTimeout | kCapFailover;
    flags1 |= (1u << 13) | (1u << 15) | (1u << 23) | (1u << 24);
    quoteLiteral = u'\'';
    quoteIdentifier = u'"';
    encryptionMask = 0x42;
    positionedMask = 0x11240;
    threadMode = kThreadPerConnection;
}

DbSqlConnection::~DbSqlConnection() {
    ramFree(hostName);
    ramFree(portNumber);
    ramFree(database);
}

int DbSqlConnection::createStatement(BaseStatement **statement) {
    *statement = nullptr;
    postErrorCodeMessage(kErrNotImplemented, kNoStatements);
    return 1;
}

int DbSqlConnection::getDriverFileName(char16_t *name, XUSIZE_T capacity) {
    if (!name || !capacity)
        return 1;
    name[0] = 0;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&takeOption), &info) || !info.dli_fname)
        return 1;
    const char *slash = std::strrchr(info.dli_fname, '/');
    const char *file = slash ? slash + 1 : info.dli_fname;
    XUSIZE_T i = 0;
    for (; file[i] && i + 1 < capacity; ++i)
        name[i] = static_cast<unsigned char>(file[i]);
    name[i] = 0;
    return 0;
}

int DbSqlConnection::readConnectOptionsW(XuValueParserW *parsed) {
    int failed = 0;
    ramFree(database);
    ramFree(hostName);
    ramFree(portNumber);
    database = takeOption(this, parsed, u"DB", u"Database", nullptr, &failed);
    hostName = takeOption(this, parsed, u"Host", u"HostName", nullptr, &failed);
    portNumber = takeOption(this, parsed, u"Port", u"PortNumber", u"5432", &failed);
    char16_t *edp = takeOption(this, parsed, u"EDP", u"EnableDescribeParam", u"0", &failed);
    enableDescribeParam = edp && edp[0] && edp[0] != u'0';
    ramFree(edp);
    return failed;
}

int DbSqlConnection::openServerConnection() {
    // The wire protocol is not part of this build: the channel to the server cannot be made.
    postErrorCodeMessage(kErrGeneral, kNoWireChannel);
    return 1;
}

int DbSqlConnection::closeServerConnection() {
    encryptionMethod = 0;
    return 0;
}

int DbSqlConnection::promptAndConnectW(SQLHWND, SQLUSMALLINT, XuValueParserW *) { return physicalConnect(); }

int DbSqlConnection::getDriverResourceStrW(uint16_t number, char16_t *buffer) {
    buffer[0] = 0;
    loadMessageText(buffer, number, 512);
    return 0;
}

int DbSqlConnection::translateEscapeW(char16_t *, XUSIZE_T, int, int) {
    postErrorCode(kErrNotImplemented);
    return 1;
}

int DbSqlConnection::beginTransaction() { return 0; }

int DbSqlConnection::commitOrRollback(int) {
    postErrorCode(kErrConnectionNotOpen);
    return 1;
}

int DbSqlConnection::getDriverInfo(uint16_t, int64_t *, int32_t *kind) {
    *kind = 6;
    postErrorCode(kErrNotImplemented);
    return 1;
}

int DbSqlConnection::getAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                  SQLINTEGER *length) {
    if (attribute == SQL_ATTR_CURRENT_CATALOG && !isConnected()) {
        postErrorCode(kErrConnectionNotOpen);
        return 1;
    }
    return BaseConnection::getAttribute(attribute, value, bufferLength, length);
}

int DbSqlConnection::setAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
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

int DbSqlConnection::isFunctionSupported(uint16_t f, int *supported) {
    int yes = (f >= 4 && f <= 13) || (f >= 16 && f <= 21) || f == 24 || f == 40 || f == 41 ||
              (f >= 43 && f <= 45) || (f >= 47 && f <= 49) || (f >= 52 && f <= 56) ||
              (f == 58 && enableDescribeParam) || (f >= 59 && f <= 63) || (f >= 65 && f <= 70) || f == 72 ||
              f == 1001 || (f >= 1003 && f <= 1012) || f == 1014 || (f >= 1016 && f <= 1021);
    *supported = yes;
    return 0;
}

const char16_t *DbSqlConnection::getServerAttributeNames() { return u"HostName\0PortNumber\0Database\0"; }
const char16_t *DbSqlConnection::getServerAttributeAbbreviations() { return u"Host\0Port\0DB\0"; }
const char16_t *DbSqlConnection::getServerAttributeDefaults() {
    return u"\0"
           u"5432\0\0";
}

XuDataSource *DbSqlConnection::makeDataSource(int) {
    // Server data sources come with the wire protocol.
    postErrorCode(kErrGeneralWarning);
    return nullptr;
}

int DbSqlConnection::closeLink() { return 0; }
