// Connection options: the framework's option table (short name, long name, default), the one
// lookup through which every layer reads an option, and the helpers of the loader.
#pragma once

#include "xutypes.h"

class XuValueParserW;

// Where an option value came from.
enum BaseOptionSource : uint16_t {
    kOptionFromString = 0,
    kOptionFromIni = 1,
    kOptionFromDefault = 2,
    kOptionNowhere = 3,
    kOptionFromDriver = 4,
};

struct BaseOptionDescriptor {
    const char16_t *shortName; // null when the option has none
    const char16_t *longName;
    const char16_t *defaultText; // null when the option has none
};

// The framework options in the order the loader reads them.
enum BaseOptionId : int {
    kOptExtendedOptions,
    kOptDescription,
    kOptFileDsn,
    kOptLogonId,
    kOptPassword,
    kOptModifySql,
    kOptWorkarounds,
    kOptWorkarounds2,
    kOptWorkarounds3,
    kOptDefaultLongDataBuffLen,
    kOptEnlistRetryTimeout,
    kOptCatalogOptions,
    kOptMaxRowsetSize,
    kOptFileHandles,
    kOptTranslationDll,
    kOptTranslationOption,
    kOptStaticToKeyset,
    kOptDriverCompatibility,
    kOptUseLongQualifiers,
    kOptUsePositiveScale,
    kOptApplicationUsingThreads,
    kOptSetUnicodeWorkarounds,
    kOptIdentifierNameCaseSensitive,
    kOptThreadCapability,
    kOptStaticCursorLongColBuffLen,
    kOptReportCodepageConversionErrors,
    kOptEncryptionMethod,
    kOptOpenSslOptions,
    kOptTrustStore,
    kOptTrustStorePassword,
    kOptKeyStore,
    kOptKeyStorePassword,
    kOptKeyPassword,
    kOptHostNameInCertificate,
    kOptValidateServerCertificate,
    kOptSslLibName,
    kOptCryptoLibName,
    kOptBulkLoadFieldDelimiter,
    kOptBulkLoadRecordDelimiter,
    kOptColumnSizeAsCharacter,
    kOptEnablePacketLogging,
    kOptPacketLoggingOptions,
    kOptPacketLoggingMode,
    kOptPacketLoggingMemBuffSize,
    kOptPacketLoggingMaxFileSize,
    kOptPacketLoggingMaxNumFiles,
    kOptPacketLoggingFlush,
    kOptPacketLoggingFilePrefix,
    kOptReportBinaryPrecision,
    kOptSocketSendBufferSize,
    kOptSocketReceiveBufferSize,
    kOptSocketMaxReadSize,
    kOptBulkLoadBatchSize,
    kOptEnableBulkLoad,
    kOptBulkLoadReadBufferSize,
    kOptBulkLoadProtocol,
    kOptBulkLoadOptions,
    kOptBulkBinaryThreshold,
    kOptBulkCharacterThreshold,
    kOptGetDataLength,
    kOptEnableFallbackMapping,
    kOptReauthenticationEnabled,
    kOptLoginTimeout,
    kOptUseBlockingConnect,
    kOptQueryTimeout,
    kOptInterruptTimeout,
    kOptFailoverPreconnect,
    kOptFailoverMode,
    kOptFailoverGranularity,
    kOptFailoverCacheSize,
    kOptPooling,
    kOptMaxPoolSize,
    kOptMinPoolSize,
    kOptLoadBalanceTimeout,
    kOptConnectionReset,
    kOptKeepAlive,
    kOptConnectionTimeout,
    kOptOctetSizeCalculation,
    kOptTimestampTruncationBehavior,
    kOptDriver,
    kOptInitializationString,
    kOptEnableAsyncSupport,
    kOptDoubleToStringPrecision,
    kOptRoundingMode,
    kOptServerNameBehavior,
    kOptCount
};

extern const BaseOptionDescriptor kBaseOptions[kOptCount];

// The lookup behind BaseConnection::getOptionValue: the connection string, then (unless it names
// DRIVER) the DSN's ODBC.INI section, then the driver's extra source, then the default. The value
// is a new text (ramFree) or null with source 3. 0, or 1 after posting.
int lookupOptionValue(XuValueParserW *parsed, const char16_t *dsn, XuValueParserW *extra,
                      const char16_t *shortName, const char16_t *longName, const char16_t *defaultText,
                      char16_t **value, uint16_t *source, int scrambled);

// An ODBC.INI value of the DSN's section (default ""), read again with the large buffer when it
// fills the small one, and unscrambled when allowed and marked. A new text (ramFree) or null
// after posting; *large tells that the second read happened.
char16_t *readIniOption(const char16_t *dsn, const char16_t *longName, int scrambled, int *large);

// Delimiter text of the bulk options: one character below 128, or \f \n \r \t \v. 0, or 1 when
// the text is none of these.
int parseDelimiterW(const char16_t *text, char *out);

// THREADCAPABILITY keyword (any case): 0, 1 or 2, or -1 for any other text.
int parseThreadCapabilityW(const char16_t *text);

// The supported encryption methods as the message lists them: "0", then ", n" for each bit 1-7.
void encryptionMethodsText(uint32_t mask, char16_t out[32]);
