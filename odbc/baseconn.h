// The connection handle: the shell that SQLAllocHandle gives out (BaseStubConnection), the
// physical connection under it (BaseConnection, in this driver a DbSqlConnection), and the guard
// through which every connection-level call enters and leaves.
#pragma once

#include "baseenv.h"
#include "xuarray.h"
#include "xucritse.h"
#include "xulist.h"
#include "xuthrinf.h"

class BaseAXD;
class BaseBufferedEvent;
class BaseDescriptor;
class BaseITransactionResourceAsync;
class BaseSocket;
class BaseStatement;
class CodePageConverterSet;
class IcuConverterCache;
class InfoTable;
class XuDataConverter;
class XuDataSink;
class XuDataSource;
class XuMemoryBuffer;
class XuReplaceStringW;
class XuString;
class XuStreamPools;
class XuTracing;
class XuValueParser;
class XuStringW;
class XuValueParserW;

// The SQL_API identifiers of the connection calls.
enum BaseConnectionApi : uint16_t {
    kApiConnect = 7,
    kApiDisconnect = 9,
    kApiDriverConnect = 41,
    kApiGetFunctions = 44,
    kApiGetInfo = 45,
    kApiSetConnectAttr = 50,
    kApiBrowseConnect = 55,
    kApiNativeSql = 62,
    kApiAllocHandle = 1001,
    kApiEndTran = 1005,
    kApiGetConnectAttr = 1007,
    kApiGetEnvAttr = 1012,
    kApiSetEnvAttr = 1019,
};

// Thread-protection modes (THREADCAPABILITY).
enum BaseThreadMode : int32_t {
    kThreadSafe = 0,
    kThreadPerConnection = 1,
    kThreadPerDriver = 2,
};

// A connection attribute kept by the shell until a physical connection takes it.
class BaseBufferedAttr : public XuObject {
public:
    ~BaseBufferedAttr() override; // frees the value when owned

    int32_t attribute = 0;
    intptr_t value = 0; // an integer, or a pointer to an owned UTF-16 copy
    int32_t length = 0;
    int32_t owned = 0;
};

class BaseStubConnection : public XuNode {
public:
    explicit BaseStubConnection(DummyEnv *environment);
    ~BaseStubConnection() override;

    // The guard of the calls the shell answers before a physical connection exists: always the
    // environment's per-driver lock.
    int enterApi(uint16_t apiId);
    SQLRETURN exitApi(SQLRETURN code);

    int addConnection(BaseConnection *connection);
    int attachConnection(BaseConnection *connection);
    void removeConnection(BaseConnection *connection);
    void deleteConnection(BaseConnection *connection);

    // Connection attributes and information before a physical connection exists.
    SQLRETURN setBufferedAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
    SQLRETURN getInfo(SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufferLength, SQLSMALLINT *length);
    int setReauthenticationText(const char16_t *text, SQLINTEGER length);
    int replayUpToConnect(BaseConnection *connection);

    // 1 when the calling thread is the replay owner.
    int callerIsReplayOwner() const;

    uint32_t marker;
    char stubKey[17] = {};
    DummyEnv *environment;
    BaseConnection *current = nullptr;
    XuList physical; // current, standby and replacement connections
    BaseErrorList errorList;
    XuMemoryBuffer *reauthentication = nullptr;
    XuArray bufferedAttributes; // of BaseBufferedAttr
    uint64_t nextServerIndex = 0;
    uint16_t standbyReady = 0;
    uint16_t failoverRunning = 0;
    XuCriticalSection connectionLock;
    int32_t replayOwnerSet = 0;
    uint64_t replayOwner = XU_NO_THREAD;
    XuCriticalSection failoverLock;
    BaseStatement *failedStatement = nullptr;
    int32_t failoverSuppressed = 0;
    XuMemoryBuffer *reconnectString = nullptr;
    int32_t ansiApplication = 0; // SQL_ATTR_ANSI_APP seen
};

class BaseConnection : public XuNode {
public:
    // Flag bits of flags1.
    static constexpr uint32_t kConnected = 1u << 0;
    static constexpr uint32_t kTransactionOpen = 1u << 2;
    static constexpr uint32_t kModifySql = 1u << 3;
    static constexpr uint32_t kBrowseIdle = 1u << 7;
    static constexpr uint32_t kUseLongQualifiers = 1u << 8;
    static constexpr uint32_t kApplicationUsingThreads = 1u << 9;
    static constexpr uint32_t kSetUnicodeWorkarounds = 1u << 11;
    static constexpr uint32_t kReauthenticationEnabled = 1u << 12;
    static constexpr uint32_t kEnlistMsdtc = 1u << 29;
    static constexpr uint32_t kEnlistXa = 1u << 30;
    // Flag bits of flags2.
    static constexpr uint32_t kAnsiApplication = 1u << 0; // SQL_ATTR_ANSI_APP or WORKAROUNDS bit 24
    static constexpr uint32_t kStaticCursor = 1u << 3;
    static constexpr uint32_t kUtf16 = 1u << 9;
    // Driver-capability bits.
    static constexpr uint32_t kCapLoginTimeout = 1u << 5;
    static constexpr uint32_t kCapConnectionTimeout = 1u << 6;
    static constexpr uint32_t kCapUnicodeAttributes = 1u << 7;
    static constexpr uint32_t kCapQueryTimeout = 1u << 11;
    static constexpr uint32_t kCapFailover = 1u << 12;

    explicit BaseConnection(DummyEnv *environment);
    ~BaseConnection() override;

    // The ODBC operations.
    virtual SQLRETURN browseConnect(SQLWCHAR *in, SQLSMALLINT inLength, SQLWCHAR *out, SQLSMALLINT outSize,
                                    SQLSMALLINT *outLength);
    virtual SQLRETURN connect(SQLWCHAR *dsn, SQLSMALLINT dsnLength, SQLWCHAR *uid, SQLSMALLINT uidLength,
                              SQLWCHAR *pwd, SQLSMALLINT pwdLength);
    virtual SQLRETURN driverConnect(SQLHWND window, SQLWCHAR *in, SQLSMALLINT inLength, SQLWCHAR *out,
                                    SQLSMALLINT outSize, SQLSMALLINT *outLength, SQLUSMALLINT completion);
    virtual SQLRETURN disconnect();
    virtual SQLRETURN getConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                     SQLINTEGER *length);
    virtual SQLRETURN getFunctions(SQLUSMALLINT function, SQLUSMALLINT *supported);
    virtual SQLRETURN getInfo(SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufferLength,
                              SQLSMALLINT *length);
    virtual SQLRETURN nativeSql(SQLWCHAR *in, SQLINTEGER inLength, SQLWCHAR *out, SQLINTEGER outSize,
                                SQLINTEGER *outLength);
    virtual SQLRETURN setConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
    virtual SQLRETURN endTran(SQLSMALLINT completion);
    // Bulk operations.
    virtual int exportTable(const char *tableNarrow, const char16_t *tableWide, const char *dataPathNarrow,
                            const char16_t *dataPathWide, int64_t codePage, int64_t maxErrors,
                            int64_t maxWarnings, const char *logPathNarrow, const char16_t *logPathWide);
    virtual int loadTable(const char *tableNarrow, const char16_t *tableWide, const char *dataPathNarrow,
                          const char16_t *dataPathWide, int64_t codePage, int64_t maxErrors,
                          int64_t maxWarnings, const char *logPathNarrow, const char16_t *logPathWide);
    // Driver-layer hooks.
    virtual int createStatement(BaseStatement **statement) = 0;
    virtual int getDriverFileName(char16_t *name, XUSIZE_T capacity) = 0;
    virtual int readConnectOptions(XuValueParser *parsed);
    virtual int readConnectOptionsW(XuValueParserW *parsed);
    virtual int openServerConnection() = 0;
    virtual int closeServerConnection() = 0;
    virtual int promptAndConnect(SQLHWND window, SQLUSMALLINT completion, XuValueParser *parsed);
    virtual int promptAndConnectW(SQLHWND window, SQLUSMALLINT completion, XuValueParserW *parsed);
    virtual int getDriverResourceStr(uint16_t number, char *buffer);      // 512 bytes
    virtual int getDriverResourceStrW(uint16_t number, char16_t *buffer); // 512 units
    virtual int translateEscapes(void *text, int nativeSql, uint16_t *markerCount, int *returnValue,
                                 int reserved, int *callKind);
    virtual int translateOuterJoin(void *text);
    // The window is at the clause body; the translation goes to its write position. The narrow
    // twin gets the body in the application's code page and leaves the translation in `text`.
    virtual int translateEscapeW(XuReplaceStringW *text, XUSIZE_T length, int kind, int functionNumber);
    virtual int translateEscape(XuString *text, XUSIZE_T length, int kind, int functionNumber);
    virtual int beginTransaction();
    virtual int commitOrRollback(int completion);
    virtual int getDriverInfo(uint16_t type, int64_t *value, int32_t *kind);
    virtual int getAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                             SQLINTEGER *length);
    virtual int setAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
    virtual int isSettableNow(int connected, SQLINTEGER attribute);
    virtual int parameterTypeFlag(SQLSMALLINT sqlType);
    virtual int isFunctionSupported(uint16_t function, int *supported);
    virtual int initialize();
    virtual int getBrowseChoices(void *choices);
    virtual int readOptionsAndConnectW(XuValueParserW *parsed);
    virtual int readOptionsAndConnect(XuValueParser *parsed);
    virtual int promptBeforeConnectW(SQLHWND window, SQLUSMALLINT completion, int *cancelled,
                                     XuValueParserW *parsed);
    virtual int promptBeforeConnect(SQLHWND window, SQLUSMALLINT completion, int *cancelled,
                                    XuValueParser *parsed);
    virtual int getExtraOptionsW(XuValueParserW **options);
    virtual int getExtraOptions(XuValueParser **options);
    // Distributed transactions.
    virtual int getXaResourceInfo(char16_t **openString, char16_t **switchLibrary);
    virtual int enlistInTransaction(void *transaction);
    virtual int beforeXaOpen();
    virtual int afterTransactionOutcome(int outcome);
    virtual int afterXaOpen();
    virtual int afterEnlist();
    virtual int beforeUnenlist();
    virtual int beforeApiCall(uint16_t apiId);
    virtual int afterApiCall(uint16_t apiId);
    virtual int lockForTransaction();
    virtual int unlockForTransaction();
    virtual int prepareDtcWorker();
    virtual int spareHook();
    virtual int beforeXaRollback();
    virtual void *getDtcWorker();
    virtual int enlistInXa(void *transaction);
    virtual int endXaEnlistment();
    // Server attributes of the alternate-server list, as multi-strings (texts joined by NULs).
    virtual const char16_t *getServerAttributeNames();
    virtual const char16_t *getServerAttributeAbbreviations();
    virtual const char16_t *getServerAttributeDefaults();
    // Factories of the recycling pools.
    virtual XuDataSink *makeDataSink(int kind);
    virtual XuDataSource *makeDataSource(int kind);
    virtual XuDataConverter *makeDataConverter(int kind);
    virtual XuObject *spareFactory(int kind);
    virtual void resetAttributes();
    virtual int beforeReuseReset();
    virtual int64_t defaultSendBufferSize();
    virtual int64_t defaultReceiveBufferSize();
    virtual int closeLink();
    virtual int spareFlag();
    virtual int64_t defaultColumnSize(SQLSMALLINT sqlType, int64_t size, const char16_t *typeName, int mode,
                                      int binaryPrecision);
    virtual int checkSqlText(void *text);
    virtual BaseITransactionResourceAsync *createTransactionResource();

    // The guard.
    int enterApi(uint16_t apiId);
    SQLRETURN exitApi(SQLRETURN code);
    BaseErrorList *getErrorList();
    void enterConnectionLock();
    void leaveConnectionLock();
    // Locks off from now on (ApplicationUsingThreads=0): leaves the lock the running call holds.
    void switchLockingOff();
    int checkFailover(SQLRETURN code);

    // Options.
    int getOptionValue(XuValueParserW *parsed, const char16_t *shortName, const char16_t *longName,
                       const char16_t *defaultText, char16_t **value, uint16_t *source, int scrambled);
    int loadConnectionOptions(const char16_t *text, SQLINTEGER length, XuValueParserW *parsed,
                              int credentials);
    int resolveDataSourceName(const char16_t *dsn, SQLINTEGER length);
    // Credentials and the translation library.
    int getCredentialOption(XuValueParserW *parsed, const char16_t *shortName, const char16_t *longName,
                            const char16_t *defaultText, XuMemoryBuffer **buffer, uint16_t *source);
    int setUserId(const char16_t *text, SQLINTEGER length);
    int setPassword(const char16_t *text, SQLINTEGER length);
    int revealUserId(XuMemoryBuffer *plain);
    int revealPassword(XuMemoryBuffer *plain);
    void drawConnectKey();
    int loadTranslationLibrary(const char16_t *name);
    void unloadTranslationLibrary();
    int translateDataSourceToDriver(SQLSMALLINT sqlType, void *data, int64_t length);
    int translateDriverToDataSource(SQLSMALLINT sqlType, void *data, int64_t length);
    // Attributes.
    int changeAttribute(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
    int applyBufferedAttributes();
    int applyPendingSettings();
    int getStmtAttrDefault(SQLINTEGER attribute, uint64_t *limit);
    // Information.
    int getInfoValue(uint16_t type, int64_t *value, int32_t *kind, int *mustFree);
    int getInfoUShort(uint16_t type, uint16_t *value);
    // Long-data factories, disconnect and the small calls.
    XuDataSink *takeDataSink(int kind);
    XuDataSource *takeDataSource(int kind);
    XuDataConverter *takeDataConverter(int kind);
    XuDataSink *takeMemorySink(void *buffer, int64_t size);
    XuDataConverter *takeBinaryConverter(XuDataSource *source, XuDataSink *sink, int setting1, int setting2);
    XuDataConverter *takeCharConverter(XuDataSource *source, XuDataSink *sink, int64_t sourceCodePage,
                                       int64_t targetCodePage, int flag);
    void returnDataSink(XuDataSink *sink, int kind);
    void returnDataSource(XuDataSource *source, int kind);
    void returnDataConverter(XuDataConverter *converter, int kind);
    void clearRecyclingPools();
    int physicalDisconnect();
    int resetForReuse();
    int getDriverResourceText(uint16_t number, char16_t *buffer); // 512 units
    // Connect sequence, failover and pooling.
    int physicalConnect();
    int cacheConnectionInfo();
    int bufferAttributesInShell();
    // Alternate servers and retries (ALTERNATESERVERS, CONNECTIONRETRYCOUNT/DELAY, LOADBALANCING).
    int readAlternateServerOptions(XuValueParserW *parsed, char16_t **servers, uint64_t *retryCount,
                                   uint64_t *retryDelay, int *loadBalancing);
    int connectWithAlternateServers(const char16_t *servers, uint64_t retryCount, uint64_t retryDelay,
                                    int loadBalancing, const char16_t *text, SQLINTEGER length, SQLHWND window,
                                    SQLUSMALLINT completion, XuValueParserW *parsed);
    int buildOutConnectionString(XuStringW *out, XuValueParserW *parsed);
    // Transactions: end (0 commit, 1 rollback) and the lazy begin of manual-commit mode.
    int endTransaction(int rollback);
    int ensureTransactionStarted();
    // The first statement whose cursor name equals the name regardless of case, or null. Built
    // with the statement layer (statement/basestmtattr.cpp), which owns the cursor names.
    BaseStatement *findStatementByCursorName(const char16_t *name, XUSIZE_T length);
    int needLongDataLength = 0; // SQL_NEED_LONG_DATA_LEN answered "Y" at connect

    int isConnected() const { return (flags1 & kConnected) != 0; }
    int worksInUtf16() const { return (flags2 & kUtf16) != 0; }
    // The narrow data-source name ("Default" when none), made on first use.
    const char *dataSourceNameNarrow();

    // Code pages.
    IcuConverterCache *converterCache = nullptr;
    CodePageConverterSet *converterSet = nullptr;
    XuCriticalSection transactionLock;
    XuList statements;  // of BaseStatement
    XuList descriptors; // explicit descriptors
    // Credentials, protected under the per-connect key.
    XuMemoryBuffer *userId = nullptr;
    XuMemoryBuffer *password = nullptr;
    int64_t userIdLength = 0;
    int64_t passwordLength = 0;
    char connectKey[17] = {};
    XuDList events; // of BaseBufferedEvent
    DummyEnv *environment;
    BaseStubConnection *shell = nullptr;
    char16_t *dataSourceName = nullptr;
    char *dataSourceNameA = nullptr;
    // Recycling pools of sinks, sources and converters, made on first use.
    XuStreamPools *streamPools = nullptr;
    // Translation library.
    void *translationLibrary = nullptr;
    void *translateToDriver = nullptr;
    void *translateToDataSource = nullptr;
    uint64_t translationOption = 0;
    // Alternate servers.
    char16_t *alternateServers = nullptr;
    char *serverDescription = nullptr;
    char16_t *serverNameString = nullptr;
    // Packet log, initialisation text, TLS texts (application's narrow encoding), browse state.
    XuTracing *packetLog = nullptr;
    char16_t *initializationString = nullptr;
    char *trustStore = nullptr;
    XuMemoryBuffer *trustStorePassword = nullptr; // passwords protected under the connect key
    char *keyStore = nullptr;
    XuMemoryBuffer *keyStorePassword = nullptr;
    XuMemoryBuffer *keyPassword = nullptr;
    char *hostNameInCertificate = nullptr;
    char *sslLibName = nullptr;
    char *cryptoLibName = nullptr;
    XuValueParserW *browseState = nullptr;
    XuObject *auxiliary = nullptr;
    char *spillBuffer = nullptr;
    char16_t *driverDescription = nullptr;
    char16_t *dbmsName = nullptr; // SQL_DBMS_NAME kept after connect
    // Flag words.
    uint32_t flags1 = 0;
    uint32_t flags2 = 0;
    uint32_t capabilities = 0;
    uint32_t cursorCapabilities[4] = {};
    uint32_t positionedMask = 0x1FE40;
    int32_t poolIndex = -1;
    int32_t poolSlot = -1;
    int32_t pooled = 0;
    int32_t takenFromPool = 0;
    int32_t threadMode = kThreadSafe;
    int32_t enlistment = 0;
    // Attributes.
    uint32_t accessMode = 0;
    uint32_t autoCommit = 1;
    int64_t loginTimeout = 15;
    int64_t loginTimeoutInForce = 15;
    int32_t noLoginTimeout = 0;
    uint32_t txnIsolation = 0;
    SQLHWND quietMode = nullptr;
    uint32_t packetSize = 0;
    uint64_t connectionTimeoutAttr = 0;
    uint64_t queryTimeoutAttr = 0;
    int32_t appStringMode = 1; // 1061
    uint32_t attribute1062 = 0;
    int32_t wideEncodingMode = 1;
    int64_t wideCodePage = 1014; // UTF-16LE
    int32_t wideUnitWidth = 2;
    int64_t appCodePage = 0;
    int32_t appMaxCharBytes = 4;
    int32_t appMinCharBytes = 1;
    int64_t spillSize = 65536;
    void *stmtAttrDefaults = nullptr; // statement-attribute defaults that new statements copy
    const InfoTable *infoTable = nullptr; // first table of the information chain (static, sorted)
    char16_t quoteLiteral = 0;
    char16_t quoteIdentifier = 0;
    char16_t quoteThird = 0;
    int64_t maxTimestampLiteralLength = 29; // longest {ts} body checked as a timestamp
    uint32_t encryptionMask = 0;
    // Options as loaded.
    uint64_t workarounds = 0;
    uint64_t workarounds2 = 0;
    uint64_t workarounds3 = 0;
    uint64_t longDataBufferSize = 1024 * 1024;
    uint64_t enlistRetryTimeout = 30000;
    uint64_t catalogOptions = 0;
    uint64_t maxRowsetSize = 10000;
    uint16_t staticToKeyset = 0;
    uint16_t driverCompatibility = 0;
    uint16_t usePositiveScale = 1;
    uint16_t identifierCaseSensitive = 1;
    uint16_t reportCodepageErrors = 0;
    uint16_t encryptionMethod = 0;
    uint16_t openSslOptions = 0;
    uint16_t validateServerCertificate = 1;
    uint64_t staticCursorLongColumnBuffer = 4096;
    char bulkFieldDelimiter = ',';
    char bulkRecordDelimiter = 0;
    int32_t columnSizeAsCharacter = 0;
    int32_t columnSizeAsCharacterLoaded = 0;
    uint16_t packetLogging = 0;
    uint32_t packetLoggingOptions = 0;
    int32_t reportBinaryPrecision = 1;
    int64_t socketSendBufferSize = 0;
    int64_t socketReceiveBufferSize = 0;
    int64_t socketMaxReadSize = 0;
    uint64_t bulkLoadBatchSize = 1024;
    uint16_t enableBulkLoad = 0;
    uint64_t bulkLoadReadBufferSize = 2048;
    uint16_t bulkLoadProtocol = 0;
    uint64_t bulkLoadOptions = 0;
    int64_t bulkBinaryThreshold = 32 * 1024;
    int64_t bulkCharacterThreshold = -1;
    uint64_t getDataLength = 0;
    int32_t enableFallbackMapping = 0;
    int32_t useBlockingConnect = 1;
    int64_t queryTimeout = 0;
    int32_t ignoreQueryTimeout = 0;
    int64_t interruptTimeout = 0;
    int32_t failoverPreconnect = 0;
    int32_t failoverMode = 0;
    int32_t configuredFailoverMode = 0;
    int32_t failoverGranularity = 0;
    uint64_t failoverCacheSize = 10;
    int32_t pooling = 0;
    int64_t maxPoolSize = 100;
    int64_t minPoolSize = 0;
    int64_t loadBalanceTimeout = 0;
    int32_t connectionReset = 0;
    int32_t keepAlive = 0;
    uint64_t connectionTimeout = 0;
    uint16_t octetSizeCalculation = 0;
    int32_t timestampTruncation = 0;
    int32_t enableAsyncSupport = 1;
    uint8_t doubleToStringPrecision = 0;
    int32_t roundingMode = 0;
    int32_t serverNameBehavior = 0;
    uint32_t credentialsFromIni = 0; // bit 0 user id, bit 1 password
    int32_t statementAnsiApplication = 0; // the copy of kAnsiApplication the statement layer reads
    int32_t linkLost = 0;                 // set by the socket layer when the server link is gone
};
