// The static code-page tables behind the look-ups of codepage.h.
#pragma once

#include "xutypes.h"

struct CodePageNumberText {
    int64_t number;
    const char *text;
};

struct CodePageTextNumber {
    const char *text;
    int64_t number;
};

struct CodePageNumberNumber {
    int64_t key;
    int64_t value;
};

// Number to ICU converter name (one row, the unknown-name number, has no name).
extern const CodePageNumberText kCodePageIcuNames[];
extern const XUSIZE_T kCodePageIcuNameCount;
// Preferred character-set name to number.
extern const CodePageTextNumber kCharsetNames[];
extern const XUSIZE_T kCharsetNameCount;
// Converter names and further aliases to number.
extern const CodePageTextNumber kCodePageAliases[];
extern const XUSIZE_T kCodePageAliasCount;
// Number to IANA (MIME) name.
extern const CodePageNumberText kCodePageMimeNames[];
extern const XUSIZE_T kCodePageMimeNameCount;
// Numbers of the older AppCodePage setting to number.
extern const CodePageNumberNumber kLegacyCodePages[];
extern const XUSIZE_T kLegacyCodePageCount;
// Windows code page to number.
extern const CodePageNumberNumber kWindowsCodePages[];
extern const XUSIZE_T kWindowsCodePageCount;
