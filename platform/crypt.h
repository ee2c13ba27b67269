// The password scrambler: a reversible transformation of UTF-16 text, used for the secret
// option values stored in ODBC.INI.
#pragma once

#include "xutypes.h"

#include <cstdint>

enum : int {
    XU_SCRAMBLE_COMPLEMENT = 1,      // every unit complemented
    XU_SCRAMBLE_COMPLEMENT_TEXT = 2, // every unit but CR and LF complemented
    XU_SCRAMBLE_BLOCK = 3,           // the block transformation; what every caller uses
};

// The mark that begins a stored scrambled value; hexadecimal digits of the scrambled bytes follow.
constexpr char16_t kXuScrambledMark = 0x00FF;

// Mode 3 without a key text takes its key words from the ScrambleKey value of the [ODBC] section
// of ODBCINST.INI (16 hexadecimal digits, four 16-bit words); the built-in words otherwise.
#define XU_SCRAMBLE_KEY_SECTION "ODBC"
#define XU_SCRAMBLE_KEY_NAME "ScrambleKey"
#define XU_SCRAMBLE_KEY_FILE "ODBCINST.INI"

void scrambleText(char16_t *text, XUSIZE_T length, int mode, const char16_t *keyText);
void unscrambleText(char16_t *text, XUSIZE_T length, int mode, const char16_t *keyText);

// The built-in key words as ScrambleKey text (16 digits and a terminator).
void defaultScrambleKey(char out[17]);

// The stored form of a secret: the mark and 4 digits per unit of the text scrambled in mode 3;
// an empty text or one already in the stored form is copied unchanged. A new terminated text
// (ramFree), or null after the out-of-memory report.
char16_t *scrambledValueW(const char16_t *text, XUSIZE_T length);

// Turns a stored value back into its text in place (terminated) and returns its length; a value
// without the mark is left as it is. A digit that is not hexadecimal posts 2708 and gives -1 (the
// value is then wiped).
XUSSIZE_T unscrambleValueW(char16_t *value, XUSIZE_T length);
