// The statement handle: the object behind every SQLHSTMT (in this driver a DbSqlStatement), its
// call guard, its states and the recycling pools it uses for long data.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "baseconn.h"
#include "basecvt.h"
#include "baseerr.h"
#include "icucache.h"
#include "xuarray.h"
#include "xucritse.h"
#include "xulist.h"
#include "xuthrinf.h"
#include "xutmpfil.h"

class BaseAXD;
class BaseAXDWR;
class BaseCofC;
class BaseDescriptor;
class BaseIPD;
class BaseIRD;
class BaseIRDRecord;
class BaseIPDRecord;
class BaseAXDRecord;
struct BaseLiteralRun;
class BasePutDataBuffer;
class BaseOutString;
class BaseSqlStringW;
class BlkTmpFile;
class XuStringW;

// Statement states.
enum BaseStatementState : int32_t {
    kStateAllocated = 0,
    kStatePrepared = 1,
    kStateNeedData = 2,
    kStateMustPut = 3,
    kStateCanPut = 4,
    kStateExecuted = 5, // no cursor
    kStateCursorOpen = 6,
};

// Where the statement's text came from.
enum BaseTextOrigin : int32_t {
    kOriginNone = 0,
    kOriginPrepared = 1,
    kOriginExecDirect = 2,
    kOriginCatalog = 3,
};

// The SQL_API identifiers of the statement calls.
enum BaseStatementApi : uint16_t {
    kApiBindCol = 4,
    kApiCancel = 5,
    kApiColAttribute = 6,
    kApiDescribeCol = 8,
    kApiExecDirect = 11,
    kApiExecute = 12,
    kApiFetch = 13,
    kApiFreeStmt = 16,
    kApiGetCursorName = 17,
    kApiNumResultCols = 18,
    kApiPrepare = 19,
    kApiRowCount = 20,
    kApiSetCursorName = 21,
    kApiBulkOperations = 24,
    kApiColumns = 40,
    kApiGetData = 43,
    kApiGetStmtAttr = 46,
    kApiGetTypeInfo = 47,
    kApiParamData = 48,
    kApiPutData = 49,
    kApiSpecialColumns = 52,
    kApiStatistics = 53,
    kApiTables = 54,
    kApiColumnPrivileges = 56,
    kApiDescribeParam = 58,
    kApiExtendedFetch = 59,
    kApiForeignKeys = 60,
    kApiMoreResults = 61,
    kApiNumParams = 63,
    kApiPrimaryKeys = 65,
    kApiProcedureColumns = 66,
    kApiProcedures = 67,
    kApiSetPos = 68,
    kApiSetScrollOptions = 69,
    kApiTablePrivileges = 70,
    kApiBindParameter = 72,
    kApiCloseCursor = 1003,
    kApiSetStmtAttr = 1020,
    kApiFetchScroll = 1021,
};

// The statement-attribute block: indexes into BaseStatement::attributes.
enum BaseStmtAttrIndex : int {
    kAttrMaxLength = 0,
    kAttrQueryTimeout,
    kAttrMaxRows,
    kAttrCursorType,
    kAttrConcurrency,
    kAttrRequestedConcurrency, // what the application asked for while a downgrade is in force
    kAttrRowsetSize,
    kAttrKeysetSize,
    kAttrCursorSensitivity,
    kAttrFlags, // kAttrFlag* bits
    kAttrReserved1,
    kAttrReserved2,
    kAttrReserved3,
    kAttrCount = 13,
    // Where the fetch reads SQL_ATTR_USE_BOOKMARKS and SQL_ATTR_FETCH_BOOKMARK_PTR.
    kAttrUseBookmarks = kAttrReserved1,
    kAttrFetchBookmarkPtr = kAttrReserved2,
};

class BaseStatement : public XuNode {
public:
    static constexpr uint16_t kNoApi = 0xFFFF;
    static constexpr int kPoolSlots = 256;
    static constexpr int kRowCacheFiles = 5;
    static constexpr uint16_t kRowCachePageCache = 32768;
    // Bits of attributes[kAttrFlags].
    static constexpr uint64_t kAttrFlagAsyncEnable = 1u << 0;
    static constexpr uint64_t kAttrFlagNoScan = 1u << 1;
    static constexpr uint64_t kAttrFlagRetrieveData = 1u << 2;
    static constexpr uint64_t kAttrFlagMetadataId = 1u << 4;
    // Bits of flags1.
    static constexpr uint32_t kPreparedNotExecuted = 1u << 0;
    static constexpr uint32_t kExecuted = 1u << 1;
    static constexpr uint32_t kFetched = 1u << 2;
    static constexpr uint32_t kDescribed = 1u << 3;
    static constexpr uint32_t kRowOperationPending = 1u << 4;
    static constexpr uint32_t kNoRowCountCache = 1u << 5;
    static constexpr uint32_t kAsyncPending = 1u << 6;
    static constexpr uint32_t kDescribeCallByCatalog = 1u << 7;
    static constexpr uint32_t kPerExecutionFlags = kPreparedNotExecuted | kExecuted | kFetched | kDescribed;

    explicit BaseStatement(BaseConnection *connection);
    // Deleting destructor (first virtual).
    ~BaseStatement() override;

    // --- the ODBC operations --------------------------------------------------------------------
    virtual SQLRETURN bindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                              SQLLEN *indicator);
    virtual SQLRETURN bindParameter(SQLUSMALLINT parameter, SQLSMALLINT ioType, SQLSMALLINT cType,
                                    SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT decimalDigits,
                                    SQLPOINTER value, SQLLEN bufferLength, SQLLEN *indicator);
    virtual SQLRETURN bulkOperations(SQLSMALLINT operation);
    virtual SQLRETURN cancel();
    virtual SQLRETURN closeCursor();
    virtual SQLRETURN colAttribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                                   SQLSMALLINT bufferLength, SQLSMALLINT *length, SQLLEN *numeric);
    virtual SQLRETURN columnPrivileges(SQLWCHAR *catalog, SQLSMALLINT catalogLength, SQLWCHAR *schema,
                                       SQLSMALLINT schemaLength, SQLWCHAR *table, SQLSMALLINT tableLength,
                                       SQLWCHAR *column, SQLSMALLINT columnLength);
    virtual SQLRETURN columns(SQLWCHAR *catalog, SQLSMALLINT catalogLength, SQLWCHAR *schema,
                              SQLSMALLINT schemaLength, SQLWCHAR *table, SQLSMALLINT tableLength,
                              SQLWCHAR *column, SQLSMALLINT columnLength);
    virtual SQLRETURN describeCol(SQLUSMALLINT column, SQLWCHAR *name, SQLSMALLINT bufferLength,
                                  SQLSMALLINT *nameLength, SQLSMALLINT *dataType, SQLULEN *columnSize,
                                  SQLSMALLINT *decimalDigits, SQLSMALLINT *nullable);
    virtual SQLRETURN describeParam(SQLUSMALLINT parameter, SQLSMALLINT *dataType, SQLULEN *parameterSize,
                                    SQLSMALLINT *decimalDigits, SQLSMALLINT *nullable);
    virtual SQLRETURN execDirect(SQLWCHAR *text, SQLINTEGER length);
    virtual SQLRETURN execute();
    virtual SQLRETURN extendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN *rowCount,
                                    SQLUSMALLINT *rowStatus);
    virtual SQLRETURN fetchScroll(SQLSMALLINT orientation, SQLLEN offset);
    virtual SQLRETURN fetch();
    virtual SQLRETURN foreignKeys(SQLWCHAR *pkCatalog, SQLSMALLINT pkCatalogLength, SQLWCHAR *pkSchema,
                                  SQLSMALLINT pkSchemaLength, SQLWCHAR *pkTable, SQLSMALLINT pkTableLength,
                                  SQLWCHAR *fkCatalog, SQLSMALLINT fkCatalogLength, SQLWCHAR *fkSchema,
                                  SQLSMALLINT fkSchemaLength, SQLWCHAR *fkTable, SQLSMALLINT fkTableLength);
    // SQL_DROP deletes the statement on success: the caller must not touch it afterwards.
    virtual SQLRETURN freeStmt(SQLUSMALLINT option);
    virtual SQLRETURN getData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                              SQLLEN *indicator);
    virtual SQLRETURN getCursorName(SQLWCHAR *name, SQLSMALLINT bufferLength, SQLSMALLINT *length);
    virtual SQLRETURN getStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                  SQLINTEGER *length);
    virtual SQLRETURN getTypeInfo(SQLSMALLINT dataType);
    virtual SQLRETURN moreResults();
    virtual SQLRETURN numParams(SQLSMALLINT *count);
    virtual SQLRETURN numResultCols(SQLSMALLINT *count);
    virtual SQLRETURN paramData(SQLPOINTER *value);
    virtual SQLRETURN prepare(SQLWCHAR *text, SQLINTEGER length);
    virtual SQLRETURN primaryKeys(SQLWCHAR *catalog, SQLSMALLINT catalogLength, SQLWCHAR *schema,
                                  SQLSMALLINT schemaLength, SQLWCHAR *table, SQLSMALLINT tableLength);
    virtual SQLRETURN procedureColumns(SQLWCHAR *catalog, SQLSMALLINT catalogLength, SQLWCHAR *schema,
                                       SQLSMALLINT schemaLength, SQLWCHAR *procedure,
                                       SQLSMALLINT procedureLength, SQLWCHAR *column,
                                       SQLSMALLINT columnLength);
    virtual SQLRETURN procedures(SQLWCHAR *catalog, SQLSMALLINT catalogLength, SQLWCHAR *schema,
                                 SQLSMALLINT schemaLength, SQLWCHAR *procedure, SQLSMALLINT procedureLength);
    virtual SQLRETURN putData(SQLPOINTER data, SQLLEN length);
    virtual SQLRETURN rowCount(SQLLEN *count);
    virtual SQLRETURN setCursorName(SQLWCHAR *name, SQLSMALLINT length);
    virtual SQLRETURN setPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType);
    virtual SQLRETURN setScrollOptions(SQLUSMALLINT concurrency, SQLLEN keyset, SQLUSMALLINT rowset);
    virtual SQLRETURN setStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
    virtual SQLRETURN specialColumns(SQLUSMALLINT identifierType, SQLWCHAR *catalog,
                                     SQLSMALLINT catalogLength, SQLWCHAR *schema, SQLSMALLINT schemaLength,
                                     SQLWCHAR *table, SQLSMALLINT tableLength, SQLUSMALLINT scope,
                                     SQLUSMALLINT nullable);
    virtual SQLRETURN statistics(SQLWCHAR *catalog, SQLSMALLINT catalogLength, SQLWCHAR *schema,
                                 SQLSMALLINT schemaLength, SQLWCHAR *table, SQLSMALLINT tableLength,
                                 SQLUSMALLINT unique, SQLUSMALLINT reserved);
    virtual SQLRETURN tablePrivileges(SQLWCHAR *catalog, SQLSMALLINT catalogLength, SQLWCHAR *schema,
                                      SQLSMALLINT schemaLength, SQLWCHAR *table, SQLSMALLINT tableLength);
    virtual SQLRETURN tables(SQLWCHAR *catalog, SQLSMALLINT catalogLength, SQLWCHAR *schema,
                             SQLSMALLINT schemaLength, SQLWCHAR *table, SQLSMALLINT tableLength,
                             SQLWCHAR *type, SQLSMALLINT typeLength);

    // --- bulk and persistence -------------------------------------------------------------------
    virtual int exportResultSet(const char16_t *path, int64_t codePage, int64_t maxErrors,
                                int64_t maxWarnings, const char16_t *logPath);
    virtual int bulkCType(SQLSMALLINT sqlType, SQLSMALLINT *cType);
    virtual int bulkCodePage(int64_t *codePage);
    virtual int appendBulkLogLine(const char16_t *text);
    virtual int checkBulkColumnTypes();
    virtual int spareFlagHook();
    virtual void paramsetSizeChanged(SQLULEN size);

    // --- hooks of the database layer ------------------------------------------------------------
    virtual int defaultProcedureSchema(char16_t **schema);
    virtual int sortProcedureColumnsResult(int procedureColumns);
    virtual int findProcedureParameterRows(const char16_t *procedure, int64_t length, int *found);
    virtual int prepareStatement(const char *text, int64_t length);
    virtual int prepareStatementW(const char16_t *text, int64_t length);
    virtual int executeStatement() = 0;
    virtual int describeParameter(uint16_t parameter, SQLSMALLINT *sqlType, SQLULEN *columnSize,
                                  SQLSMALLINT *decimalDigits, SQLSMALLINT *nullable);
    virtual int nextResult(int *noMore);
    virtual int buildCurrentOfClause();
    virtual int buildColumnsResult();
    virtual int queryColumns(int *noRows);
    virtual int buildSpecialColumnsResult();
    virtual int querySpecialColumns(int *noRows);
    virtual int buildStatisticsResult();
    virtual int queryStatistics(int *noRows);
    virtual int buildTablesResult();
    virtual int queryTables(int *noRows);
    virtual int queryTablesW(int *noRows);
    virtual int buildColumnPrivilegesResult();
    virtual int queryColumnPrivileges(int *noRows);
    virtual int buildForeignKeysResult();
    virtual int queryForeignKeys(int *noRows);
    virtual int buildPrimaryKeysResult();
    virtual int queryPrimaryKeys(int *noRows);
    virtual int buildProcedureColumnsResult();
    virtual int queryProcedureColumns(int *noRows);
    virtual int buildProceduresResult();
    virtual int queryProcedures(int *noRows);
    virtual int buildTablePrivilegesResult();
    virtual int queryTablePrivileges(int *noRows);
    virtual int queryTypeInfo(SQLSMALLINT dataType, int *noRows);
    virtual int beforeFetch();
    virtual int trySetPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType);
    virtual int fetchRowFromServer(int *endOfData) = 0;
    virtual int fetchRowAt(int64_t row, SQLUSMALLINT *rowStatus);
    virtual int cachedRowStatus(int64_t row, SQLUSMALLINT *rowStatus);
    virtual int fillStaticCache();
    // The cell of the current row and column converted into out; 0 or 1.
    virtual int getCachedColumnData(uint16_t column, SQLSMALLINT cType, BaseOutString *out);
    // One column of the current server row as the cached form: bytes in out, length (-1 NULL),
    // value class and whether it was cut to the cell limit; 0 or 1.
    virtual int readColumnForCache(uint16_t column, BaseOutString *out, int64_t *length, int32_t *valueClass,
                                   int32_t *truncated);
    // The value of a column of the current row converted into out (with convertFetchedValue).
    virtual int getServerColumnData(uint16_t column, SQLSMALLINT cType, BaseOutString *out) = 0;
    virtual int serverRowCount(int64_t *count) = 0;
    virtual int extendedColumnAttribute(uint16_t column, uint16_t field, SQLPOINTER value,
                                        SQLINTEGER bufferLength, SQLINTEGER *length, SQLLEN *numeric);
    virtual int describeResult();
    virtual void columnBindingChanged(uint16_t column);
    virtual int checkUnbindColumn(uint16_t column);
    virtual int sendParameterValue(uint16_t parameter, const void *data, int64_t length, int mode) = 0;
    virtual int nullLiteral(XuStringW *out);
    virtual int appendLiteral(XuStringW *out, uint16_t parameter);
    virtual int checkParameterBinding(uint16_t parameter);
    virtual int spareCheckHook();
    virtual int releaseServerPrepare(int final);
    virtual int createIrd(BaseIRD **ird);
    virtual int createIpd(BaseIPD **ipd);
    virtual int createCofC(BaseCofC **cofc);
    virtual int closeServerCursor();
    virtual int freeStatementResources(int final);
    virtual int cursorName(const char16_t **name, int64_t *length);
    virtual int cancelAsync();
    virtual int cancelStatement();
    virtual int getAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                             SQLINTEGER *length);
    virtual int setAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
    virtual int applyScrollOptions(uint64_t concurrency, int64_t keysetSize, uint64_t rowsetSize);
    virtual int countResultRows(int64_t *count);
    virtual void abortRowOperation();
    virtual int deleteRow(int64_t row);
    virtual int finishRowInsert(int64_t row);
    virtual int beginRowUpdate(int64_t row);
    virtual int beginRowInsert(int64_t row);
    virtual int releaseRowLock(int64_t row);
    virtual int setRowColumn(int64_t row, uint16_t column);
    virtual int finishRowUpdate(int64_t row);
    virtual int setUpDescriptors();
    virtual int paramArrayMode();
    virtual void onEnlistedApiEnter(uint16_t apiId);
    virtual void onEnlistedApiExit(uint16_t apiId);
    virtual int checkApiEnter(uint16_t apiId);
    virtual int checkApiExit(uint16_t apiId);
    // A converter that pumps the column's value into sink for the C type; isNull set instead for
    // NULL (no converter then).
    virtual int openColumnStream(uint16_t column, SQLSMALLINT cType, XuDataSink *sink, int *isNull,
                                 BaseIRDRecord *record, XuDataConverter **converter);
    virtual int moveToConnection(BaseConnection *connection);
    virtual int extraCatalogColumns(int catalogFunction, int *count);
    virtual int spareCatalogHook();
    virtual bool describesCallParamsByCatalog();
    virtual int executeCore(uint16_t fromParameter, int *needData, uint16_t *outValue);

    // --- the guard ------------------------------------------------------------------------------
    // 0 to go on; 1 when the call must end at once through exitApi with SQL_ERROR.
    int enterApi(uint16_t apiId);
    // The SQLRETURN for the application, or -5 (run the call again after a failover replay).
    SQLRETURN exitApi(SQLRETURN code);

    void setState(int32_t newState);
    int closeResults(uint16_t final, uint16_t release);
    int closeCursorKeepPrepared();
    void clearResultColumns();
    int resultRowCount(int64_t *count);
    int ensureRecordCounts(uint16_t n, int which);
    int ensureDescribedParameterCount(uint16_t n);
    int copyExecDirectText(const SQLWCHAR *text, SQLINTEGER *length);
    bool failedWithLostConnection(SQLRETURN code);
    int releaseLockedRow();
    // SQLFreeStmt(SQL_UNBIND) and (SQL_RESET_PARAMS), and the data-at-execution buffers that a
    // cancel of the exchange frees.
    int unbindColumns();
    int resetParameters();
    int releaseDataAtExecBuffers();
    // The call-argument descriptor goes, leaving the IPD's records it borrows to the IPD.
    void dropCallArgumentDescriptor();
    // --- statement attributes (basestmtattr.cpp) ------------------------------------------------
    // The attribute's place in the attribute block or the descriptors, nothing else.
    uint64_t getAttributeValue(SQLINTEGER attribute);
    int setAttributeValue(SQLINTEGER attribute, uint64_t value);
    // "SQL_CUR" and the object's address in hexadecimal, when the statement has no cursor name.
    int makeDefaultCursorName();
    BaseErrorList *getErrorList() { return &errorList; }

    // --- preparation and execution --------------------------------------------------------------
    // The shared core of SQLPrepare, SQLExecDirect and the re-preparation of SQLExecute: 0, or 1
    // with the statement reset. While the driver's prepareStatementW runs, analysedText is text.
    int prepareCore(BaseSqlStringW *text);
    // State after a successful execution (5, or 6 with result columns).
    void afterExecute();
    // Lowers a concurrency that the result cannot honour (warning 9); always 0.
    int downgradeConcurrency();
    // The asynchronous re-entry stack's texts: a pushed text comes back as a new buffer.
    int pushAsyncString(const char16_t *text, int64_t length);
    char16_t *popAsyncString(void *length, int width);
    void *popAsyncBytes(XUSIZE_T bytes);
    int pushAsyncWord(uint64_t word);
    uint64_t popAsyncWord();
    // Drops the kept analysed text and what preparation took from it (closeResults, destructor).
    void forgetAnalysis();

    // --- the recycling pools (the statement's own under THREADSAFE, else the connection's) ------
    XuDataSink *takeDataSink(int kind);
    XuDataSink *takeMemorySink(void *buffer, int64_t size);
    XuDataSource *takeDataSource(int kind);
    XuDataConverter *takeDataConverter(int kind);
    void returnDataSink(XuDataSink *sink, int kind);
    void returnDataSource(XuDataSource *source, int kind);
    void returnDataConverter(XuDataConverter *converter, int kind);
    XuDataConverter *takeBinaryConverter(XuDataSource *source, XuDataSink *sink, int widthMode,
                                         int terminate);
    XuDataConverter *takeCharConverter(XuDataSource *source, XuDataSink *sink, int64_t fromCodePage,
                                       int64_t toCodePage, int terminate);

    // --- members --------------------------------------------------------------------------------
    // Failover replay record.
    BaseBufferedEvent *replayEvents[5] = {};
    BlkTmpFile *checksumFile = nullptr;
    int64_t checksumsToOverwrite = 0;
    int64_t rowsFetched = 0;
    int64_t rowsFetchedThisCall = 0;
    uint16_t lastApiId = kNoApi;
    void *savedParameters = nullptr;
    BaseOutString *checksumColumn = nullptr;
    void *checksumBuffer = nullptr;
    XuDList *replayList = nullptr;
    BaseBufferedEvent *lastReplayed = nullptr;
    int32_t failoverSubState = 0;
    int32_t rerunReturned = 0;
    int32_t replaySavedState = 0;
    int32_t rerunAllowed = 1;

    // The statement's own recycling pools (THREADSAFE only), made on first use.
    XuStreamPools *ownPools = nullptr;
    IcuConverterCache converterCache;

    uint64_t attributes[kAttrCount] = {};
    BaseConnection *connection;
    BaseErrorList errorList;

    int32_t textOrigin = kOriginNone;
    int32_t state = kStateAllocated;

    BaseSqlStringW *preparedText = nullptr;
    XuStringW *nativeText = nullptr;
    XuReplaceStringW *substitutionText = nullptr;

    int64_t appCodePage = 0;
    int64_t wideCodePage = 1;

    uint16_t resultColumns = 0;
    int32_t getDataState = -1;
    int64_t lockedRow = 0;
    int64_t cachedRowCount = -1;

    int32_t statementKind = 0;
    int32_t objectKind = 0;
    int32_t positioned = 0;
    int32_t callKind = 0;

    uint32_t flags1 = 0;
    uint32_t flags2 = 0;
    uint16_t runningApi = kNoApi;
    CodePageConverterSet *converterSet = nullptr;
    int32_t ownsConverterSet = 0;

    BaseCofC *cofcInUse = nullptr;
    BaseCofC *ownCofC = nullptr;
    XuDataConverter *columnStream = nullptr;
    int32_t columnStreamKind = 0;
    BaseStatement *subStatement = nullptr;
    XuArrayXUSIZE_T reentryStack;

    XuCriticalSection apiLock;
    XuCriticalSection stateLock;

    int32_t cancelFlag = 0;
    int64_t currentRow = 0;
    uint16_t parameterMarkers = 0;
    int64_t lastRowCount = 0;

    BaseAXD *currentApd = nullptr;
    BaseAXD *currentArd = nullptr;
    BaseIPD *ipd = nullptr;
    BaseIRD *ird = nullptr;
    BaseAXDWR *implicitApd = nullptr;
    BaseAXDWR *implicitArd = nullptr;
    BaseIPD *describedIpd = nullptr;
    BaseDescriptor *callArgumentDescriptor = nullptr;

    XuTmpFile *rowCache[kRowCacheFiles] = {};
    int64_t cachedRows = 0;
    int64_t currentCachedRow = 1;
    bool servedFromRowCache() const; // a static cursor's column reads come from the row cache
    char *cacheCellBuffer = nullptr; // a cell's bytes while it is read from the row cache
    int64_t cacheCellBufferSize = 0;

    char16_t *execDirectText = nullptr;
    int64_t execDirectLength = 0;
    char16_t *cursorNameText = nullptr;
    const void *exportOptions = nullptr; // the application's export options record (attribute 1056)
    void *conversionScratch = nullptr;
    void *numericAliases = nullptr;
    XuObject *catalogResult[2] = {};
    // Long-data transfer of the current SQLGetData column.
    int64_t pieceOffset = 0;
    int64_t convertedCopyLength = -1;
    int64_t pieceAdvance = 0;

    uint64_t cachedThreadId = XU_NO_THREAD;
    XuThreadInfo *cachedThreadInfo = nullptr;

    // Preparation and execution (prepare, execute, SQL text analysis).
    BaseSqlStringW *analysedText = nullptr; // the text being prepared, only during prepareCore
    int32_t rePrepareRequested = 0;         // set by the driver: prepare again, execute again
    int32_t rePrepareBeforeExecute = 0;     // SQLExecute prepares the saved text again first
    int32_t textRewritten = 0;              // the driver changed the text: preparedText keeps it
    int32_t forUpdateCursor = 0;            // the text holds FOR UPDATE
    int32_t textHasGroupBy = 0;
    int32_t textHasUnion = 0;
    int32_t textHasIntersect = 0;
    int32_t textHasHaving = 0;
    int32_t textHasSeveralTables = 0;
    uint16_t hiddenColumnCount = 0; // trailing result columns added by the ORDER BY rewrite
    int64_t parameterSetIndex = 0;
    int64_t parameterSetsProcessed = 0;

    // --- parameters and parameter-set execution (basestmtparm.cpp, basestmtcore.cpp) -----------
    // IPD record of parameter N (1-based), of parameter marker N, the number of parameters sent.
    BaseIPDRecord *parameterRecord(uint16_t n);
    BaseIPDRecord *markerParameterRecord(uint16_t n);
    uint16_t parameterCount();
    // First-use check of an input parameter (resolves SQL_C_DEFAULT, completes the description);
    // 0, or 1 after posting.
    int checkParameterType(uint16_t n, BaseAXDRecord *apd, BaseIPDRecord *ipdRecord, int nullCheck);
    // Marker n of the statement text replaced by the value's SQL literal; 0 or 1 after posting.
    int substituteParameter(uint16_t n, const void *data, int64_t length);
    // Starts the substitution of one parameter set on the text the database layer will send
    // (without it the statement's analysed text is used); 0, or 1 after posting.
    int beginSubstitution(const char16_t *text, XUSIZE_T length);
    bool substitutionActive() const;
    // Ends the substitution of a set: nativeText then holds the whole statement until
    // dropSubstitution, which executeCore runs after each set.
    void finishSubstitution();
    void dropSubstitution();
    // At destruction: the substitution, the SQLPutData buffer and the replay copy.
    void releaseParameterBuffers();
    // The copy of a SELECT's parameter values kept for a replay after failover (FailoverMode 2):
    // an application descriptor of one set whose records own copies of the values.
    void dropReplayDescriptor();
    int maxBytesPerChar(int64_t codePage);

    uint16_t dataAtExecParameter = 0;    // 1-based parameter waiting for SQLPutData
    uint8_t returnValueMarker = 0;       // marker 1 is a {? = call} return value
    uint8_t replayable = 1;
    BaseLiteralRun *literals = nullptr;
    BasePutDataBuffer *putDataBuffer = nullptr; // the value SQLPutData collects
    BaseAXD *replayDescriptor = nullptr;

    // --- fetch, column binding, column data, result description --------------------------------
    // (basefetch.cpp, basefetchcore.cpp, basegetdata.cpp, basedescribe.cpp)
    int fetchCore(SQLSMALLINT orientation, SQLLEN offset, uint64_t rowsetSize, int callerKind,
                  SQLULEN *rowsFetchedPtr, int *noData);
    int prepareFetch(uint64_t rowsetSize);
    int fetchNextRow(int *endOfData);
    int positionOnRow(int64_t row, SQLUSMALLINT *rowStatus, int lock);
    int convertBoundRow(uint64_t row);
    int releaseHeldRowLock();
    void setRowStatus(uint64_t row, SQLUSMALLINT status);
    bool isCurrentRowReadable();
    int getColumnData(uint16_t column, SQLSMALLINT cType, BaseOutString *out, bool continuing,
                      bool boundColumn);
    int getPlainColumnData(uint16_t column, SQLSMALLINT cType, BaseOutString *out, bool continuing,
                           bool boundColumn);
    int getCatalogColumnData(uint16_t column, SQLSMALLINT cType, BaseOutString *out);
    // For getServerColumnData: a fetched value (bytes of a value class) into out, described by the
    // column's IRD record; SQLGetData's piece state is applied. 0, or 1 after posting.
    int convertFetchedValue(uint16_t column, SQLSMALLINT cType, BaseOutString *out, const void *value,
                            XUSIZE_T length, int32_t valueClass);
    // The connection's conversion settings as the engine reads them.
    void fillConversionContext(BaseCvtContext *ctx);
    void resetGetDataState();
    // Back to before the first row of a new result (also the end-of-data latch).
    void resetFetchState();
    uint32_t cursorCapabilityWord() const;
    SQLUSMALLINT currentRowStatus() const;
    int useBookmarks() const { return attributes[kAttrUseBookmarks] != SQL_UB_OFF; }
    void *fetchBookmarkPtr() const { return reinterpret_cast<void *>(attributes[kAttrFetchBookmarkPtr]); }
    uint32_t wideTerminatorWidth() const { return terminatorWidthForCType(connection->wideCodePage, SQL_C_WCHAR); }
    int narrowDefaults() const { return (connection->workarounds & CVT_WA_NARROW_DEFAULTS) != 0; }
    int needsCarefulColumnPath() const;
    void releasePendingConverter();
    int ensureDescribed(SQLSMALLINT *visibleColumns);
    int setDefaultColumnPrecisions();
    // SQLFreeStmt(SQL_UNBIND), also SQL_CLOSE under WORKAROUNDS bit 0x20.
    int unbindAllColumns();

    int64_t rowsetStart = 0; // 1-based first row of the rowset; 0 before the first, -1 after the last
    uint64_t rowInRowset = 0;
    uint64_t lastRowsetSize = 0;
    uint64_t fetchRowIndex = 0; // the row loop's index, the error list's row source
    uint16_t highestBoundColumn = 0;
    uint8_t bindingsChanged = 1;
    uint8_t endOfDataReached = 0;
    uint8_t odbc2FetchMode = 0;
    uint8_t carefulColumnPath = 0;
    uint8_t queryForUpdate = 0;    // the query ends in FOR UPDATE
    uint8_t streamsCharBinary = 0; // the driver streams character and binary columns
    uint8_t streamsLongData = 0;   // ... and long columns
    SQLUSMALLINT *odbc2RowStatusPtr = nullptr;
    // SQLGetData state of the current column.
    uint16_t getDataColumn = 0;
    uint16_t getDataColumnTag = 0; // column number diagnostics carry
    int16_t getDataCType = 0;
    uint8_t getDataComplete = 0;
    uint8_t getDataPieces = 0; // a piece state applies to the conversion now running
    int64_t getDataReturned = 0;
    BaseCvtChunks getDataChunks;
    BaseCvtContext cvtContext; // filled by each fetch and SQLGetData
    XuDataSink *spoolSink = nullptr; // holds a spooled value while the pending stream reads it

private:
    SQLRETURN fetchOutcome(int failed, int noData);
    int rowsetFromEnd(int64_t k, int64_t *candidate);
    int rowsetRelative(int64_t k, int64_t *candidate, int *noData);
    int positionRowset(SQLSMALLINT orientation, SQLLEN offset, uint64_t rowsetSize, int callerKind,
                       int *noData);
    int convertBookmark(int16_t cType, BaseOutString *out);
    int readStreamedColumn(uint16_t column, SQLSMALLINT cType, BaseOutString *out, bool continuing,
                           bool boundColumn);
    int describeName(uint16_t column, const char16_t **name, XUSIZE_T *units, char16_t *scratch);

public:

protected:
    // Message numbers of the shared bodies' texts.
    static constexpr uint16_t kMsgHookNotCapable = 6421;
    static constexpr uint16_t kMsgHookRefused = 6422;
    // Shared bodies: "not capable" (internal error 60) and "refused" (internal error 102), each
    // with a text that says what is missing.
    static int notCapable(uint16_t message = kMsgHookNotCapable);
    static int refused(uint16_t message = kMsgHookRefused);
    // The common answer of an ODBC operation whose body is not built: guard, error 102, guard.
    SQLRETURN notBuilt(uint16_t apiId, const char *function);

private:
    void dropCursorDescriptors();
    void deleteDescriptors();
    XuCriticalSection *takeCallLock();
    XuStreamPools *pools();
    // What each guarded call holds, innermost last, so that a guarded operation may run another
    // one on the same statement.
    static constexpr int kGuardDepth = 4;
    struct Held {
        XuCriticalSection *lock;
        int pushedList;
    };
    Held held_[kGuardDepth] = {};
    int heldDepth_ = 0;
    int heldOverflow_ = 0;
};
