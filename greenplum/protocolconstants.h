// Protocol version 3 constants: message type bytes, authentication codes and the channel's
// result codes, which callers test by value.
#pragma once

#include <cstdint>

// Backend message types.
enum : uint8_t {
    kMsgParseComplete = '1',
    kMsgBindComplete = '2',
    kMsgCloseComplete = '3',
    kMsgNotification = 'A',
    kMsgCommandComplete = 'C',
    kMsgDataRow = 'D',
    kMsgErrorResponse = 'E',
    kMsgFunctionCallResponse = 'V',
    kMsgCopyInResponse = 'G',
    kMsgCopyOutResponse = 'H',
    kMsgCopyBothResponse = 'W',
    kMsgEmptyQueryResponse = 'I',
    kMsgBackendKeyData = 'K',
    kMsgNoticeResponse = 'N',
    kMsgAuthentication = 'R',
    kMsgParameterStatus = 'S',
    kMsgRowDescription = 'T',
    kMsgReadyForQuery = 'Z',
    kMsgCopyData = 'd',
    kMsgCopyDone = 'c',
    kMsgNoData = 'n',
    kMsgPortalSuspended = 's',
    kMsgParameterDescription = 't',
};

// Frontend message types.
enum : uint8_t {
    kMsgBind = 'B',
    kMsgClose = 'C',
    kMsgDescribe = 'D',
    kMsgExecute = 'E',
    kMsgCopyFail = 'f',
    kMsgFlush = 'H',
    kMsgParse = 'P',
    kMsgPassword = 'p',
    kMsgQuery = 'Q',
    kMsgSync = 'S',
    kMsgTerminate = 'X',
};

// Untyped packets.
constexpr int32_t kProtocolVersion3 = 196608; // 3.0
constexpr int32_t kSslRequestCode = 80877103;
constexpr int32_t kCancelRequestCode = 80877102;

// Authentication request codes.
enum : int32_t {
    kAuthOk = 0,
    kAuthKerberosV4 = 1,
    kAuthKerberosV5 = 2,
    kAuthClearText = 3,
    kAuthCrypt = 4,
    kAuthMd5 = 5,
    kAuthScmCredential = 6,
    kAuthGss = 7,
    kAuthGssContinue = 8,
    kAuthSspi = 9,
    kAuthSasl = 10,
};

// Results of the channel operations.
enum : int32_t {
    kChanOk = 0,
    kChanError = -1,
    kChanBadArgument = -2,
    kChanStillExecuting = -3,
    kChanTimedOut = -6,
    kChanReadyForQuery = -7,
    kChanRowDescription = -8,
    kChanCommandComplete = -11,
    kChanSpillFailed = 360,
    kChanTransportFailed = 362,
    kChanOutOfMemory = 363,
    kChanNoMoreData = 1205,
};

// Transaction status of ReadyForQuery.
enum : uint8_t { kTxIdle = 'I', kTxInBlock = 'T', kTxFailed = 'E' };

// Socket timeout modes.
enum : int32_t { kTimeoutQuery = 0, kTimeoutConnection = 1, kTimeoutLogin = 2, kTimeoutNone = 4 };

// Internal error codes the channel posts.
enum : uint16_t {
    kCodeGeneralWarning = 2,
    kCodeConnectFailed = 21,
    kCodeCommunicationLink = 27,
    kCodeGeneralError = 60,
    kCodeInvalidLength = 82,
    kCodeTimeout = 103,
};

// Driver messages of the channel and the log-on.
enum : uint16_t {
    kMsgNoChannel = 1206,
    kMsgAuthMethodRefused = 1210,
    kMsgProtocolFault = 1220,   // type, length
    kMsgReadPastMessage = 1221, // type
    kMsgUnexpectedReply = 1222, // type
};

// Bodies of messages that are never large: anything longer is taken for a corrupt stream.
constexpr uint32_t kMaxSmallMessageBody = 1u << 20;
constexpr uint32_t kDefaultChannelBuffer = 65536;
