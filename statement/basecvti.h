// Chunks shared by the two directions of the conversion engine.
#pragma once

#include "basecvt.h"

namespace basecvt {

inline int32_t resultFlags(const BaseCvtContext *ctx) {
    return CVF_RESULT | (ctx->odbcVersion == 2 ? CVF_ODBC2 : CVF_ODBC3);
}
inline int32_t parameterFlags(const BaseCvtContext *ctx) {
    return CVF_PARAMETER | (ctx->odbcVersion == 2 ? CVF_ODBC2 : CVF_ODBC3);
}
inline int32_t largestSecond(const BaseCvtContext *ctx) { return ctx->leapSeconds ? 61 : 59; }
inline bool isUtf16(int64_t cp) { return isUtf16CodePage(cp); }
inline bool isNumberClass(int32_t c) { return c >= VC_TINY && c <= VC_DECIMAL; }

// Upper-case hexadecimal of n bytes into ASCII or UTF-16 (unit 2, byte order by bigEndian).
void writeHex(const unsigned char *src, XUSIZE_T n, unsigned char *dst, int unit, bool bigEndian);
// Hexadecimal text (ASCII or UTF-16 units) into bytes; 0, or 1 at a character that is no digit.
int readHex(const unsigned char *text, XUSIZE_T chars, int unit, bool bigEndian, unsigned char *dst);

} // namespace basecvt
