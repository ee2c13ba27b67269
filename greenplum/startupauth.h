// The first exchanges on a new socket: the SSL request, the start-up packet, the password
// exchange (clear text or MD5 only) and the parameter phase up to the first ReadyForQuery.
#pragma once

#include <cstdint>

#include "xustring.h"

class ChannelConnection;
class ServerChannel;

struct StartupResult {
    int64_t serverEncoding = 0; // code pages; 0 when the name is not known
    int64_t clientEncoding = 0;
    int32_t backendProcessId = 0;
    int32_t backendSecretKey = 0;
    // From "padb_version" (a ParAccel server): "%02u.%02u.%04u" and the rest, and the four
    // numbers as 16-bit fields, first highest. Empty for every other server.
    XuString productVersionText;
    uint64_t productVersionNumber = 0;
};

// 0 when the server answers 'S', -1 for any other byte or a failed send or read.
int32_t requestSsl(ServerChannel *channel);

// The whole exchange. 0; -1 (a refused method has posted 1210, a server error is pending in the
// channel); or the failing channel operation's code. User, database and password go out in
// UTF-8; after a failure the channel's client code page is left at UTF-8, so that the pending
// server message is read in the encoding its user name was sent in. serverVersion receives
// "server_version" (at most 31 characters and a NUL).
int32_t startupAndAuthenticate(ServerChannel *channel, ChannelConnection *connection, char serverVersion[32],
                               StartupResult *result);

// The ParAccel product version; 1 when memory runs out.
int parseProductVersion(const char *text, XuString *versionText, uint64_t *versionNumber);

// "md5" + md5hex(md5hex(password + user) + salt) and a NUL: 36 bytes.
void md5PasswordResponse(const char *password, uint64_t passwordLength, const char *user, uint64_t userLength,
                         const uint8_t salt[4], char out[36]);
