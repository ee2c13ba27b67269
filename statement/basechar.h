// Character data between code pages: terminated output cut on a character boundary with the total
// length needed, counted output with a check that only blanks were cut, and allocating helpers for
// whole texts. Everything pivots through UTF-16; a negative code page names the page of its
// absolute value whose ASCII is not the ASCII bytes (EBCDIC), with the blank 0x40.
#pragma once

#include "xutypes.h"

class CodePageConverterSet;

// What the allocating helpers need of a connection.
struct BaseTextPages {
    CodePageConverterSet *converters = nullptr;
    int64_t appCodePage = 106;
    int32_t appMaxBytes = 4;   // maximum bytes per character of the application code page
    int32_t appStringMode = 1; // 1 application code page, 2 UTF-16, 3 UTF-8
};

// Terminator bytes of a code page: 2 for the UTF-16 forms, else its minimum bytes per character.
uint32_t codePageTerminatorWidth(CodePageConverterSet *set, int64_t codePage);

// Converts into a terminated buffer. *truncated tells whether the text was cut; *total is the
// length of the whole converted text when wantTotal is set, else the bytes written. 0, or 1 after
// a diagnostic (truncation is never posted here).
int convertTextToBuffer(int64_t srcCodePage, const char *text, XUSIZE_T length, int64_t dstCodePage,
                        char *buffer, XUSSIZE_T bufferLength, int wantTotal, XUSIZE_T *total, int *truncated,
                        CodePageConverterSet *set);

// Converts into at most capacity bytes, unterminated; *outLength the bytes written. With
// blankCheck, a cut that drops only blanks does not count as truncation.
int convertText(int64_t srcCodePage, const char *text, XUSIZE_T length, int64_t dstCodePage, char *buffer,
                XUSIZE_T capacity, XUSIZE_T *outLength, int *truncated, CodePageConverterSet *set,
                int blankCheck);

// New terminated buffers (ramFree them); on failure a null buffer and 1.
int wideToCodePage(const BaseTextPages *pages, const char16_t *text, XUSSIZE_T units, int64_t dstCodePage,
                   char **out, XUSIZE_T *outLength, int32_t maxBytesPerChar, uint32_t terminatorWidth);
int wideToAppCodePage(const BaseTextPages *pages, const char16_t *text, XUSSIZE_T units, char **out,
                      XUSIZE_T *outLength);
int codePageToWide(const BaseTextPages *pages, int64_t srcCodePage, const char *text, XUSSIZE_T length,
                   char16_t **out, XUSIZE_T *outUnits);
int appCodePageToWide(const BaseTextPages *pages, const char *text, XUSSIZE_T length, char16_t **out,
                      XUSIZE_T *outUnits);
