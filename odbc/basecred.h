// Credentials held protected under the per-connect key, and the helpers the option loader and
// the connect paths share.
#pragma once

#include "xutypes.h"

class BaseConnection;
class BaseStubConnection;
class XuMemoryBuffer;
class XuValueParserW;

// The 8-byte key of 16 key letters: byte i from the low four bits of letters 2i and 2i+1, its
// top bit cleared when the low seven bits hold an even number of ones (mod 256).
void deriveConnectKey(const char letters[16], char key[8]);

// 16 letters 'A'-'Z'/'a'-'z' from the system's random source; never touches rand().
void drawKeyLetters(char letters[17]);

// A secret option: the protected value of the parsed string (either name), else (unless the
// string names DRIVER) the DSN's ODBC.INI value (scrambled form allowed), else the default; stored
// protected into *buffer (made when null; emptied when there is no value). With dropOneBlank one
// leading blank is dropped first. 0, or 1 after posting.
int getSecretOption(BaseConnection *connection, XuValueParserW *parsed, const char16_t *shortName,
                    const char16_t *longName, const char16_t *defaultText, XuMemoryBuffer **buffer,
                    uint16_t *source, int dropOneBlank);

// Reveals a secret held under the connection's key into plain (kind 2, wiped when freed); an
// absent or empty secret gives the empty text. 0 or 1.
int revealSecret(BaseConnection *connection, const XuMemoryBuffer *secret, XuMemoryBuffer *plain);

// The entry points of an ODBC translation library.
typedef int (*BaseTranslateFn)(uint32_t option, int16_t sqlType, void *in, int32_t inLength, void *out,
                               int32_t outMax, int32_t *outLength, unsigned char *message, int16_t messageMax,
                               int16_t *messageLength);

// The reconnect string of SQLConnect ("DSN=...;UID=...;PWD=..."), kept protected in the shell under
// fresh shell letters for failover and pooling. Values are written with the attribute writer's
// brace rules, so a value holding ";" or "}" stays one value. 0, or 1 after posting.
int storeReconnectString(BaseConnection *connection);
// The shell's reconnect string into plain (kind 2, wiped when freed); empty when none. 0 or 1.
int revealReconnectString(BaseStubConnection *shell, XuMemoryBuffer *plain);
