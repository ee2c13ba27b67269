// Placeholder entry points: enough for the Driver Manager to load the driver,
// hand out environment and connection handles and read back why a connect
// fails. The real entry layer replaces this file.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <new>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "SQLWCHAR must be UTF-16");

#define GP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct StubHandle {
    SQLSMALLINT kind;
    StubHandle *parent;
    SQLINTEGER odbcVersion = SQL_OV_ODBC3;
    // The one diagnostic record; empty state means none.
    char state[6] = {};
    const char *text = nullptr;
};

const char kNotYet[] = "[Greenplum] connecting is not available yet";

StubHandle *handleOf(SQLSMALLINT kind, SQLHANDLE h) {
    auto *p = static_cast<StubHandle *>(h);
    return (p && p->kind == kind) ? p : nullptr;
}

void post(StubHandle *h, const char *state, const char *text) {
    std::memcpy(h->state, state, 6);
    h->text = text;
}

void clearDiag(StubHandle *h) {
    h->state[0] = 0;
    h->text = nullptr;
}

// Copies ASCII text into a UTF-16 buffer of `cap` characters; false when it was cut.
bool putText(const char *text, SQLWCHAR *out, SQLINTEGER cap, SQLINTEGER *lenOut) {
    SQLINTEGER len = static_cast<SQLINTEGER>(std::strlen(text));
    if (lenOut)
        *lenOut = len;
    if (!out)
        return true;
    if (cap <= 0)
        return len == 0;
    SQLINTEGER n = len < cap - 1 ? len : cap - 1;
    for (SQLINTEGER i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(text[i]);
    out[n] = 0;
    return n == len;
}

SQLRETURN putTextSmall(const char *text, SQLPOINTER out, SQLSMALLINT bytes, SQLSMALLINT *lenOut,
                       bool inBytes) {
    SQLINTEGER len = 0;
    bool fit = putText(text, static_cast<SQLWCHAR *>(out),
                       inBytes ? bytes / static_cast<SQLINTEGER>(sizeof(SQLWCHAR)) : bytes, &len);
    if (lenOut)
        *lenOut = static_cast<SQLSMALLINT>(inBytes ? len * sizeof(SQLWCHAR) : len);
    return fit ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

SQLRETURN notYet(SQLHDBC dbc) {
    StubHandle *h = handleOf(SQL_HANDLE_DBC, dbc);
    if (!h)
        return SQL_INVALID_HANDLE;
    post(h, "HYC00", kNotYet);
    return SQL_ERROR;
}

} // namespace

GP_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE *output) {
    if (!output)
        return SQL_ERROR;
    *output = SQL_NULL_HANDLE;
    StubHandle *parent = nullptr;
    if (type == SQL_HANDLE_DBC) {
        parent = handleOf(SQL_HANDLE_ENV, input);
        if (!parent)
            return SQL_INVALID_HANDLE;
    } else if (type == SQL_HANDLE_STMT || type == SQL_HANDLE_DESC) {
        StubHandle *dbc = handleOf(SQL_HANDLE_DBC, input);
        if (!dbc)
            return SQL_INVALID_HANDLE;
        post(dbc, "08003", "[Greenplum] the connection is not open");
        return SQL_ERROR;
    } else if (type != SQL_HANDLE_ENV) {
        return SQL_ERROR;
    }
    auto *h = new (std::nothrow) StubHandle{type, parent};
    if (!h)
        return SQL_ERROR;
    *output = h;
    return SQL_SUCCESS;
}

GP_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    StubHandle *h = handleOf(type, handle);
    if (!h)
        return SQL_INVALID_HANDLE;
    h->kind = 0;
    delete h;
    return SQL_SUCCESS;
}

GP_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
    StubHandle *h = handleOf(SQL_HANDLE_ENV, env);
    if (!h)
        return SQL_INVALID_HANDLE;
    clearDiag(h);
    switch (attr) {
    case SQL_ATTR_ODBC_VERSION:
        h->odbcVersion = static_cast<SQLINTEGER>(reinterpret_cast<SQLLEN>(value));
        return SQL_SUCCESS;
    case SQL_ATTR_CONNECTION_POOLING:
    case SQL_ATTR_CP_MATCH:
    case SQL_ATTR_OUTPUT_NTS:
        return SQL_SUCCESS;
    default:
        post(h, "HY092", "[Greenplum] unknown environment attribute");
        return SQL_ERROR;
    }
}

GP_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER,
                                          SQLINTEGER *length) {
    StubHandle *h = handleOf(SQL_HANDLE_ENV, env);
    if (!h)
        return SQL_INVALID_HANDLE;
    clearDiag(h);
    SQLINTEGER v;
    switch (attr) {
    case SQL_ATTR_ODBC_VERSION:
        v = h->odbcVersion;
        break;
    case SQL_ATTR_OUTPUT_NTS:
        v = SQL_TRUE;
        break;
    case SQL_ATTR_CONNECTION_POOLING:
        v = SQL_CP_OFF;
        break;
    case SQL_ATTR_CP_MATCH:
        v = SQL_CP_STRICT_MATCH;
        break;
    default:
        post(h, "HY092", "[Greenplum] unknown environment attribute");
        return SQL_ERROR;
    }
    if (value)
        std::memcpy(value, &v, sizeof v);
    if (length)
        *length = sizeof v;
    return SQL_SUCCESS;
}

GP_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec,
                                           SQLWCHAR *state, SQLINTEGER *native, SQLWCHAR *text,
                                           SQLSMALLINT cap, SQLSMALLINT *textLen) {
    StubHandle *h = handleOf(type, handle);
    if (!h)
        return SQL_INVALID_HANDLE;
    if (rec <= 0 || cap < 0)
        return SQL_ERROR;
    if (rec > 1 || !h->state[0])
        return SQL_NO_DATA;
    if (state)
        putText(h->state, state, 6, nullptr);
    if (native)
        *native = 0;
    return putTextSmall(h->text, text, cap, textLen, false);
}

GP_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec,
                                             SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT bytes,
                                             SQLSMALLINT *lenOut) {
    StubHandle *h = handleOf(type, handle);
    if (!h)
        return SQL_INVALID_HANDLE;
    SQLINTEGER count = h->state[0] ? 1 : 0;
    switch (field) {
    case SQL_DIAG_NUMBER:
        if (value)
            std::memcpy(value, &count, sizeof count);
        return SQL_SUCCESS;
    case SQL_DIAG_RETURNCODE: {
        SQLRETURN rc = count ? SQL_ERROR : SQL_SUCCESS;
        if (value)
            std::memcpy(value, &rc, sizeof rc);
        return SQL_SUCCESS;
    }
    default:
        break;
    }
    if (rec <= 0)
        return SQL_ERROR;
    if (rec > count)
        return SQL_NO_DATA;
    switch (field) {
    case SQL_DIAG_SQLSTATE:
        return putTextSmall(h->state, value, bytes, lenOut, true);
    case SQL_DIAG_MESSAGE_TEXT:
        return putTextSmall(h->text, value, bytes, lenOut, true);
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
        return putTextSmall("ODBC 3.0", value, bytes, lenOut, true);
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
        return putTextSmall("", value, bytes, lenOut, true);
    case SQL_DIAG_NATIVE: {
        SQLINTEGER native = 0;
        if (value)
            std::memcpy(value, &native, sizeof native);
        return SQL_SUCCESS;
    }
    default:
        return SQL_ERROR;
    }
}

GP_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC dbc, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,
                                        SQLWCHAR *, SQLSMALLINT) {
    return notYet(dbc);
}

GP_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC dbc, SQLHWND, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *,
                                              SQLSMALLINT, SQLSMALLINT *outLen, SQLUSMALLINT) {
    if (outLen)
        *outLen = 0;
    return notYet(dbc);
}

GP_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC dbc) {
    StubHandle *h = handleOf(SQL_HANDLE_DBC, dbc);
    if (!h)
        return SQL_INVALID_HANDLE;
    post(h, "08003", "[Greenplum] the connection is not open");
    return SQL_ERROR;
}

GP_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bytes,
                                        SQLSMALLINT *lenOut) {
    StubHandle *h = handleOf(SQL_HANDLE_DBC, dbc);
    if (!h)
        return SQL_INVALID_HANDLE;
    clearDiag(h);
    switch (type) {
    case SQL_DRIVER_ODBC_VER:
        return putTextSmall("03.80", value, bytes, lenOut, true);
    case SQL_DRIVER_NAME:
        return putTextSmall("kvgplm27.so", value, bytes, lenOut, true);
    default:
        post(h, "HY096", "[Greenplum] information type not available yet");
        return SQL_ERROR;
    }
}

GP_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC dbc, SQLUSMALLINT id, SQLUSMALLINT *supported) {
    StubHandle *h = handleOf(SQL_HANDLE_DBC, dbc);
    if (!h)
        return SQL_INVALID_HANDLE;
    if (!supported)
        return SQL_ERROR;
    static const SQLUSMALLINT kHave[] = {
        SQL_API_SQLALLOCHANDLE, SQL_API_SQLFREEHANDLE,   SQL_API_SQLSETENVATTR,  SQL_API_SQLGETENVATTR,
        SQL_API_SQLGETDIAGREC,  SQL_API_SQLGETDIAGFIELD, SQL_API_SQLCONNECT,     SQL_API_SQLDRIVERCONNECT,
        SQL_API_SQLDISCONNECT,  SQL_API_SQLGETINFO,      SQL_API_SQLGETFUNCTIONS};
    auto has = [](SQLUSMALLINT f) {
        for (SQLUSMALLINT k : kHave)
            if (k == f)
                return true;
        return false;
    };
    if (id == SQL_API_ODBC3_ALL_FUNCTIONS) {
        std::memset(supported, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT));
        for (SQLUSMALLINT k : kHave)
            supported[k >> 4] |= static_cast<SQLUSMALLINT>(1u << (k & 0xF));
    } else if (id == SQL_API_ALL_FUNCTIONS) {
        std::memset(supported, 0, 100 * sizeof(SQLUSMALLINT));
        for (SQLUSMALLINT k : kHave)
            if (k < 100)
                supported[k] = SQL_TRUE;
    } else {
        *supported = has(id) ? SQL_TRUE : SQL_FALSE;
    }
    return SQL_SUCCESS;
}
