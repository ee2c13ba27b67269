// GUID values as 36-character hexadecimal texts.
#pragma once

#include "basecls.h"

constexpr XUSIZE_T BASE_GUID_TEXT_LENGTH = 36;

// Reads at least 36 characters (length in characters); 0, or 1 after posting 22018 for a short
// text or a digit that is not hexadecimal.
int parseGuidText(const char *text, XUSIZE_T length, SQLGUID *out);
int parseGuidTextW(const char16_t *text, XUSIZE_T length, SQLGUID *out);
// 36 upper-case digits in groups 8-4-4-4-12 and a terminator; 0, or 1 after posting HY000 when
// there is no buffer.
int formatGuidText(const SQLGUID *guid, char *dst);
int formatGuidTextW(const SQLGUID *guid, char16_t *dst);
