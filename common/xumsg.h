// Message texts and string resources by number, loaded from the companion resource library.
#pragma once

#include "xutypes.h"

// String resource N (the SQLSTATE of internal error code N) as UTF-16, cut to capacity - 1
// units and terminated; a missing resource gives an empty text. Returns the length.
XUSIZE_T loadResourceStringW(uint16_t number, char16_t *buffer, XUSIZE_T capacity);
// Message text N into a buffer of 512 units (or the given capacity); empty when missing.
XUSIZE_T loadMessageText(char16_t *buffer, uint16_t number, XUSIZE_T capacity = 512);
// Message text N as narrow (UTF-8) text into a buffer of 512 bytes; empty when missing.
XUSIZE_T loadMessageTextA(char *buffer, uint16_t number);

// The flag of the narrow-only systems; this platform never is one (0).
int detectWindows9x();
// The file name of a loaded module (a handle from the resource loader, or null for the driver).
XUSIZE_T moduleFileNameW(void *module, char16_t *buffer, XUSIZE_T capacity);
