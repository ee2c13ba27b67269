// UTF-8 and UTF-16 conversion for file names, environment values and settings.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of the UTF-8 form of `length` units (-1: up to the terminator); lone surrogates become
// U+FFFD. Writes at most `capacity` bytes (no terminator); returns the full size either way.
size_t bosUtf16ToUtf8(const char16_t *text, int64_t length, char *out, size_t capacity);
// Terminated conversion into a buffer; false when it does not fit.
bool bosUtf16ToUtf8Z(const char16_t *text, char *out, size_t capacity);
// UTF-8 (bad bytes become U+FFFD) into terminated UTF-16; false when it does not fit.
bool bosUtf8ToUtf16Z(const char *text, char16_t *out, size_t capacity);
size_t bosUtf16Length(const char16_t *text);
