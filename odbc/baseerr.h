// The ODBC form of the diagnostic records and the error list that every handle owns, the posting
// functions by internal error code, and the cores of SQLGetDiagRecW and SQLGetDiagFieldW.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "xuerror.h"

class BaseConnection;
class BaseErrorList;
class XuValueParserW;

// Internal error codes whose role the driver fixes (the SQLSTATE of code N is string resource N).
enum BaseErrorCode : uint16_t {
    kErrGeneralWarning = 2,
    kErrStringTruncated = 4,
    kErrUnrecognizedAttribute = 7,
    kErrOptionValueChanged = 9,
    kErrConnectFailed = 21,
    kErrConnectionNotOpen = 23,
    kErrCommunicationLink = 27,
    kErrInvalidTransactionState = 45,
    kErrFailoverReconnected = 50,
    kErrGeneral = 60,
    kErrOutOfMemory = 61,
    kErrNullPointer = 66,
    kErrCannotSetNow = 68,
    kErrInvalidAttributeValue = 80,
    kErrInvalidLength = 82,
    kErrStatementAttribute = 84,
    kErrNotImplemented = 102,
    kErrTimeout = 103,
    kErrBufferedAttributeNotApplied = 109,
};

// Messages the handles post with a code.
enum BaseHandleMessage : uint16_t {
    kMsgCommittedOpenTransaction = 6048,
    kMsgValueChanged = 6067,
};

// Statement kinds of the text classification (keyword order) and the object kinds that
// SQL_DIAG_DYNAMIC_FUNCTION tells apart.
enum BaseStatementKind : int {
    kStmtAlter = 1,
    kStmtCreate = 2,
    kStmtDelete = 3,
    kStmtDrop = 4,
    kStmtGrant = 5,
    kStmtInsert = 6,
    kStmtRevoke = 7,
    kStmtSelect = 8,
    kStmtUpdate = 9,
    kStmtNone = 12,
};
enum BaseObjectKind : int { kObjectNone = 0, kObjectTable = 1, kObjectIndex = 2, kObjectView = 3 };

class BaseError : public XuError {
public:
    // Row and column start at -1 (none).
    BaseError(uint16_t messageNumber, const char16_t *text, int warning, uint16_t internalCode,
              int64_t nativeError);
    BaseError(uint16_t messageNumber, const char *text, XuTextKind kind, int warning, uint16_t internalCode,
              int64_t nativeError);
    // The preallocated records: kind 1 out of memory, kind 2 the frozen dummy.
    explicit BaseError(int staticKind);
    ~BaseError() override;

    // The composed text (vendor and driver prefix, then the record's text) into buffer of `size`
    // characters, terminated after what was copied. The out length is the full length; truncated
    // is set when the text was cut (unless the connection's WORKAROUNDS bit 25 hides it).
    void messageText(BaseErrorList *list, char16_t *buffer, int64_t size, int64_t *length, int *truncated);
    // The SQLSTATE as the diagnostic functions report it (explicit, else of the code; code 0: of 60,
    // of 61 for the out-of-memory record).
    void reportedSqlState(char16_t out[6]) const;
};

class BaseErrorList : public XuErrorList {
public:
    explicit BaseErrorList(XuObject *owner = nullptr);
    ~BaseErrorList() override;

    XuError *staticOutOfMemoryRecord() override;
    XuError *staticDummyRecord() override;
    XuError *newRecordW(uint16_t messageNumber, const char16_t *text, int warning, uint16_t internalCode,
                        int64_t nativeError) override;
    XuError *newRecord(uint16_t messageNumber, const char *text, int warning, uint16_t internalCode,
                       int64_t nativeError, XuTextKind kind) override;

    // A record for code and message number (number 0: the code's default text), not added.
    BaseError *makeRecord(uint16_t code, uint16_t messageNumber, int warning);
    // An error added to this list rather than to the thread's current one.
    XuError *addDiagnostic(uint16_t code, uint16_t messageNumber);

    // 1-based, in reported order; record 1 is the out-of-memory record while that state is pending.
    BaseError *recordAt(int64_t number);
    // Number of records as reported (the pending out-of-memory record counts).
    int64_t reportedCount() const;

    // Cores of SQLGetDiagRecW (size in characters) and SQLGetDiagFieldW (length in bytes).
    // `odbc2` selects the ODBC 2 class origin.
    SQLRETURN getDiagRec(SQLSMALLINT number, SQLWCHAR *state, SQLINTEGER *native, SQLWCHAR *message,
                         SQLSMALLINT size, SQLSMALLINT *length);
    SQLRETURN getDiagField(SQLSMALLINT number, SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT bufferLength,
                           SQLSMALLINT *length, int odbc2 = 0);

    // All messages joined by line feeds (a new buffer the caller frees with xuFree); clears the list.
    char16_t *allMessages();
    // Shows allMessages in a warning box through the dialog layer's hook; 0 or 1.
    int showMessageBox(void *window);
    // The dialog layer installs the box (caption, text, owner window).
    using MessageBoxHook = void (*)(const char16_t *caption, const char16_t *text, void *window);
    static void setMessageBoxHook(MessageBoxHook hook);

    void setDynamicFunction(int statementKind, int objectKind, int positioned, int call);
    void resetDynamicFunction();

    // Clears records, counters and the header values, as every guarded call does on entry.
    void resetForCall();
    // The connection whose diagnostics the list holds (its owner when that is a connection).
    BaseConnection *connection() const { return connection_; }
    void setConnection(BaseConnection *connection) { connection_ = connection; }

    const char16_t *dynamicFunction = u"";
    int64_t dynamicFunctionCode = 0;
    int64_t cursorRowCount = 0;
    int64_t rowCount = 0;
    const uint64_t *rowSource = nullptr;
    const uint16_t *columnSource = nullptr;
    uint16_t apiId = 0;

private:
    BaseConnection *connection_ = nullptr;
};

// Posting to the calling thread's current list; each returns the record (the dummy when none could
// be made) so that inserts can be chained.
// The message number of a code's default text (code + 149), for every poster by code alone.
uint16_t defaultMessageOfCode(uint16_t code);
XuError *postDiagnostic(uint16_t code, uint16_t messageNumber, int warning);
XuError *postErrorCode(uint16_t code);
XuError *postWarningCode(uint16_t code);
XuError *postErrorCodeMessage(uint16_t code, uint16_t messageNumber);
XuError *postWarningCodeMessage(uint16_t code, uint16_t messageNumber);
XuError *postDiagnosticTextW(uint16_t code, int64_t nativeError, const char16_t *text, int warning);
XuError *postDiagnosticText(uint16_t code, int64_t nativeError, const char *text, int warning,
                            XuTextKind kind);
XuError *postErrorTextW(uint16_t code, int64_t nativeError, const char16_t *text);
XuError *postWarningTextW(uint16_t code, int64_t nativeError, const char16_t *text);
XuError *postWarningText(uint16_t code, int64_t nativeError, const char *text, XuTextKind kind);
// Warning 7 (message 6015) for every key of the parsed string that no lookup used.
void warnUnrecognizedAttributes(XuValueParserW *parser);

// Rewrites a 5-character SQLSTATE in place into its ODBC 2 form.
void mapSqlStateToOdbc2(const BaseErrorList *list, SQLWCHAR *state);
// Copies the vendor prefix (terminated) into buffer, which has room for 64 units; returns its length.
XUSIZE_T vendorPrefixW(char16_t *buffer);
