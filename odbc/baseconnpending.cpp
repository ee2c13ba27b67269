// Placeholder bodies of the connection operations that the options, attributes, information and
// small-calls code provides. Each placeholder goes when its real body lands.
#include "baseconn.h"

namespace {

// Shared body of the five calls below that have nothing to run yet. A failed enterApi has its own
// outcome, so the not-implemented error is posted only after a successful one, and both paths
// leave through exitApi so that each enter has its exit.
SQLRETURN notAvailable(BaseConnection *c, uint16_t api) {
    if (c->enterApi(api))
        return c->exitApi(SQL_ERROR);
    postErrorCode(kErrNotImplemented);
    return c->exitApi(SQL_ERROR);
}

} // namespace

BaseBufferedAttr::~BaseBufferedAttr() {}

// Follows the same enter, post and exit steps as notAvailable, on the stub's own enterApi and
// exitApi.
SQLRETURN BaseStubConnection::setBufferedAttribute(SQLINTEGER, SQLPOINTER, SQLINTEGER) {
    if (enterApi(kApiSetConnectAttr))
        return exitApi(SQL_ERROR);
    postErrorCode(kErrNotImplemented);
    return exitApi(SQL_ERROR);
}

SQLRETURN BaseStubConnection::getInfo(SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT *) {
    if (enterApi(kApiGetInfo))
        return exitApi(SQL_ERROR);
    postErrorCode(kErrNotImplemented);
    return exitApi(SQL_ERROR);
}

// Returns 1 without posting an error, so a caller that wants a diagnostic has to post it.
int BaseStubConnection::setReauthenticationText(const char16_t *, SQLINTEGER) { return 1; }

SQLRETURN BaseConnection::getConnectAttr(SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER *) {
    return notAvailable(this, kApiGetConnectAttr);
}
SQLRETURN BaseConnection::setConnectAttr(SQLINTEGER, SQLPOINTER, SQLINTEGER) {
    return notAvailable(this, kApiSetConnectAttr);
}
SQLRETURN BaseConnection::getInfo(SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT *) {
    return notAvailable(this, kApiGetInfo);
}
SQLRETURN BaseConnection::getFunctions(SQLUSMALLINT, SQLUSMALLINT *) {
    return notAvailable(this, kApiGetFunctions);
}
SQLRETURN BaseConnection::nativeSql(SQLWCHAR *, SQLINTEGER, SQLWCHAR *, SQLINTEGER, SQLINTEGER *) {
    return notAvailable(this, kApiNativeSql);
}
SQLRETURN BaseConnection::disconnect() {
    if (enterApi(kApiDisconnect))
        return exitApi(SQL_ERROR);
    // Only the connected bit goes and the other bits of flags1 stay. Statements, descriptors and
    // events are not touched here; the pool's giveBack deletes those itself after this call.
    flags1 &= ~kConnected;
    return exitApi(SQL_SUCCESS);
}
// Posts the error but neither enters nor exits an API call, unlike getConnectAttr, so that
// bookkeeping stays with the caller.
int BaseConnection::getAttribute(SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER *) {
    postErrorCode(kErrNotImplemented);
    return 1;
}
int BaseConnection::setAttribute(SQLINTEGER, SQLPOINTER, SQLINTEGER) {
    postErrorCode(kErrNotImplemented);
    return 1;
}
int BaseConnection::isSettableNow(int, SQLINTEGER) { return 1; }
// Posts nothing, so the error checks that takeConnection makes after this call see only what the
// shell's list already held.
void BaseConnection::resetAttributes() {}
int64_t BaseConnection::defaultColumnSize(SQLSMALLINT, int64_t size, const char16_t *, int, int) {
    return size;
}
// Reports success with no value, so a caller has to test *value and not just the result. value
// must point somewhere; source may be null.
int BaseConnection::getOptionValue(XuValueParserW *, const char16_t *, const char16_t *, const char16_t *,
                                   char16_t **value, uint16_t *source, int) {
    *value = nullptr;
    if (source)
        *source = 3;
    return 0;
}
int BaseConnection::loadConnectionOptions(const char16_t *, SQLINTEGER, XuValueParserW *, int) { return 0; }
int BaseConnection::resolveDataSourceName(const char16_t *, SQLINTEGER) { return 0; }
// Returns 0 but leaves both outputs as they were, unlike getOptionValue, so the caller must set
// them beforehand.
int BaseConnection::getCredentialOption(XuValueParserW *, const char16_t *, const char16_t *,
                                        const char16_t *, XuMemoryBuffer **, uint16_t *) {
    return 0;
}
// The setters accept the text and drop it, which is why the two reveal calls below return 1 and
// leave the buffer alone.
int BaseConnection::setUserId(const char16_t *, SQLINTEGER) { return 0; }
int BaseConnection::setPassword(const char16_t *, SQLINTEGER) { return 0; }
int BaseConnection::revealUserId(XuMemoryBuffer *) { return 1; }
int BaseConnection::revealPassword(XuMemoryBuffer *) { return 1; }
void BaseConnection::drawConnectKey() {}
int BaseConnection::loadTranslationLibrary(const char16_t *) { return 1; }
void BaseConnection::unloadTranslationLibrary() {}
// Both directions report success and leave the data unchanged.
int BaseConnection::translateDataSourceToDriver(SQLSMALLINT, void *, int64_t) { return 0; }
int BaseConnection::translateDriverToDataSource(SQLSMALLINT, void *, int64_t) { return 0; }
// Goes through setAttribute, so it returns 1 with the not-implemented error posted.
int BaseConnection::changeAttribute(SQLINTEGER a, SQLPOINTER v, SQLINTEGER l) {
    return setAttribute(a, v, l);
}
int BaseConnection::applyBufferedAttributes() { return 0; }
int BaseConnection::applyPendingSettings() { return 0; }
int BaseConnection::getStmtAttrDefault(SQLINTEGER, uint64_t *limit) {
    *limit = 0;
    return 0;
}
// Sets the kind and says there is nothing to free, but never writes the 64-bit value, so the
// caller must not read it unless it set it first.
int BaseConnection::getInfoValue(uint16_t, int64_t *, int32_t *kind, int *mustFree) {
    *kind = 6;
    *mustFree = 0;
    return 0;
}
int BaseConnection::getInfoUShort(uint16_t, uint16_t *value) {
    *value = 0;
    return 0;
}
// All the take calls return null, which callers must be ready for; the matching return calls below
// do nothing with what they get.
XuDataSink *BaseConnection::takeDataSink(int) { return nullptr; }
XuDataSource *BaseConnection::takeDataSource(int) { return nullptr; }
XuDataConverter *BaseConnection::takeDataConverter(int) { return nullptr; }
XuDataSink *BaseConnection::takeMemorySink(void *, int64_t) { return nullptr; }
XuDataConverter *BaseConnection::takeBinaryConverter(XuDataSource *, XuDataSink *, int, int) {
    return nullptr;
}
XuDataConverter *BaseConnection::takeCharConverter(XuDataSource *, XuDataSink *, int64_t, int64_t, int) {
    return nullptr;
}
void BaseConnection::returnDataSink(XuDataSink *, int) {}
void BaseConnection::returnDataSource(XuDataSource *, int) {}
void BaseConnection::returnDataConverter(XuDataConverter *, int) {}
void BaseConnection::clearRecyclingPools() {}
int BaseConnection::physicalDisconnect() { return 0; }
int BaseConnection::resetForReuse() { return 0; }
// Passes no buffer size on, so the caller must bring room for the whole text.
int BaseConnection::getDriverResourceText(uint16_t number, char16_t *buffer) {
    return getDriverResourceStrW(number, buffer);
}
