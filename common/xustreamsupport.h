// Services the stream, temporary-file and converter classes take from the rest of the common library:
// the object root, allocation and posting by message number. Kept in one place so the stream code
// depends on a narrow surface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xuobject.h"

// Message numbers the stream classes post.
enum XuStreamMessage : unsigned {
    kMsgFileCreate = 1501,    // a file could not be created (path)
    kMsgWriteNothing = 1506,  // a write wrote nothing
    kMsgFileOpen = 30040,     // a file could not be opened (path)
    kMsgOsError = 30041,      // operating-system error (number)
    kMsgHexDigit = 2708,      // not a hexadecimal digit (the text)
    kMsgConversion = 2737,    // conversion error (ICU code)
    kMsgSubstitution = 2736,  // a character was substituted
    kMsgHexOddDigit = 2760,   // hexadecimal data ends inside a digit pair
    kMsgStreamOffset = 2761,  // offset beyond the stored data (offset, length)
    kMsgStreamReleased = 2762 // a borrowed stream's data was released under its reader
};

// Internal error codes used by the stream classes.
enum : unsigned { kCodeSubstitution = 2, kCodeInvalidCharValue = 41, kCodeGeneral = 60 };

void *streamAlloc(std::size_t n);            // n bytes (1 for 0); null after the out-of-memory report
void *streamRealloc(void *p, std::size_t n); // null after the out-of-memory report, p stays valid
void streamFree(void *p);

// Posts an error (or a warning) by message number with optional inserts; returns 1 (0 for a warning).
int streamPostError(unsigned msg, unsigned internalCode = 0, const char *sqlState = nullptr,
                    const char *text = nullptr, const int64_t *numbers = nullptr, int numberCount = 0);
int streamPostWarning(unsigned msg, unsigned internalCode, const char *sqlState);
// Posts the diagnostic of an operating-system error number (errno) with the path where it names one.
int streamPostErrno(int err, const char *path);
// Gives the calling thread's last diagnostic SQLSTATE 22018 and internal code 41.
void markInvalidCharacterValue();

class XuArrayPVoid;
// Frees every block of a list of raw blocks and empties it (the list keeps its slots).
void freeBlocks(XuArrayPVoid &blocks);
