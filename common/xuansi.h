// The system ANSI code page: the code page of the C library's locale, read once and never
// changed by the driver. Stands in for GetACP, IsDBCSLeadByte, CharPrevA, CharUpperA and the
// ANSI side of MultiByteToWideChar/WideCharToMultiByte.
#pragma once

#include "xutypes.h"

// Code-page number (IANA numbering: 106 UTF-8, 3 US-ASCII, 2252 windows-1252, 17 Shift_JIS ...).
int64_t ansiCodePage();
// The Windows number of the same page (65001 UTF-8, 1252, 932 ...), as GetACP reports it.
int64_t ansiWindowsCodePage();
// ICU converter name of the page.
const char *ansiIcuName();

// Test hook: use another page (IANA or Windows number: 106/65001, 4, 2252/1252, 17/932, 936,
// 949, 950, 3); 0 goes back to the locale's page. Returns 0, or 1 for a page it does not know.
int ansiSetCodePageForTest(int64_t codePage);

// Bytes in the character at p (1 to 4), never stepping over a NUL or a byte that cannot continue
// the character.
XUSIZE_T ansiCharLength(const char *p);
// Bytes that a character beginning with this byte takes in this page (1 to 4).
XUSIZE_T ansiLeadLength(unsigned char b);
// Same, for at most `room` bytes (room >= 1).
XUSIZE_T ansiCharLengthN(const char *p, XUSIZE_T room);
// 1 when the byte begins a character of more than one byte in this page.
int ansiIsLeadByte(unsigned char b);
// Start of the character before p, never before start.
const char *ansiPrevChar(const char *start, const char *p);
// Upper case of a single-byte character; multi-byte characters are never changed.
unsigned char ansiUpperByte(unsigned char b);
void ansiUpperBuff(char *text, XUSIZE_T n);

// n bytes of whole characters to UTF-16; returns the units written (at most room). Bytes that
// do not map become U+FFFD.
XUSIZE_T ansiToWide(const char *src, XUSIZE_T n, char16_t *dst, XUSIZE_T room);
// n units to the page; unmappable characters become '?'; returns the bytes written, 0 when they
// do not fit in room.
XUSIZE_T wideToAnsi(const char16_t *src, XUSIZE_T n, char *dst, XUSIZE_T room);
// n bytes of UTF-8 to UTF-16, whatever the page: at most room units, whole characters only; a
// byte that does not begin a valid sequence becomes U+FFFD.
XUSIZE_T utf8ToWide(const char *src, XUSIZE_T n, char16_t *dst, XUSIZE_T room);
