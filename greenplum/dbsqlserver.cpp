/*
 * Turns what the server reports about itself into values the connect can use. One table serves
 * encoding lookups in both directions, by linear search, and the choice of client code page
 * compares codes of the kind it holds. Version text is handled separately: one function packs its
 * leading numbers into a 64-bit value, another finds the product name and the stretch of text
 * after it. Nothing here keeps state or allocates.
 */
#include "dbsqlserver.h"

#include <cstring>
#include <string_view>

// Names as the server reports them; a code page's name is that of its first row, so SQL_ASCII
// answers for 2252.
const DbSqlEncoding kDbSqlEncodings[39] = {
    {"UTF8", 106},           {"BIG5", 2026},         {"EUC_CN", 2025},       {"EUC_JP", 18},
    {"EUC_KR", 38},          {"EUC_TW", 2000000964}, // IBM 964, the EUC form of CNS 11643; not Big5
    {"GB18030", 114},        {"GBK", 113},           {"ISO_8859_5", 8},      {"ISO_8859_6", 9},
    {"ISO_8859_7", 10},      {"ISO_8859_8", 11},     {"JOHAB", 2000001361},  {"KOI8R", 2084},
    {"LATIN1", 4},           {"LATIN10", 112}, // ISO-8859-16
    {"LATIN2", 5},           {"LATIN3", 6},          {"LATIN4", 7},          {"LATIN5", 12},
    {"LATIN6", 13},          {"LATIN7", 109}, // ISO-8859-13
    {"LATIN8", 110},                          // ISO-8859-14
    {"LATIN9", 111},                          // ISO-8859-15
    {"MULE_INTERNAL", 1010}, {"SJIS", 2024},         {"SQL_ASCII", 2252},    {"UHC", 2000000036},
    {"WIN1250", 2250},       {"WIN1251", 2251},      {"WIN1252", 2252},      {"WIN1253", 2253},
    {"WIN1254", 2254},       {"WIN1255", 2255},      {"WIN1256", 2256},      {"WIN1257", 2257},
    {"WIN1258", 2258},       {"WIN866", 2086},       {"WIN874", 2000000038},
};

int64_t encodingCodeForName(const char *name) {
    // A null name gives the same 0 as an unknown one, so callers can't tell them apart.
    if (!name)
        return 0;
    for (const DbSqlEncoding &e : kDbSqlEncodings)
        if (std::strcmp(e.name, name) == 0)
            return e.codePage;
    return 0;
}

const char *encodingNameForCode(int64_t codePage) {
    for (const DbSqlEncoding &e : kDbSqlEncodings)
        if (e.codePage == codePage)
            return e.name;
    return nullptr;
}

// 106 is the table's UTF8 code: wanted 2252 against a server on 2251 gives 106.
int64_t chooseClientCodePage(int64_t wanted, int64_t serverEncoding) {
    return wanted == serverEncoding ? wanted : 106;
}

namespace {

// Plain comparison keeps the test independent of the locale and valid for negative char values.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

int parseVersionNumber(const char *text, XUSIZE_T length, uint64_t *number) {
    *number = 0;
    if (!text)
        return 0;
    std::string_view s(text, length);
    // A '.' anywhere in the text rules out blanks as separators, which is why "15.14 (Debian" ends
    // after two numbers.
    char separator = s.find('.') != std::string_view::npos ? '.' : ' ';
    uint64_t fields[4] = {};
    int count = 0;
    XUSIZE_T pos = 0;
    while (count < 4 && pos < s.size() && isDigit(s[pos])) {
        uint64_t value = 0;
        while (pos < s.size() && isDigit(s[pos])) {
            value = value * 10 + static_cast<unsigned>(s[pos] - '0');
            // Capping after every digit keeps a field within its 16 bits and stops a long digit
            // run from overflowing.
            if (value > 0xFFFF)
                value = 0xFFFF;
            ++pos;
        }
        fields[count++] = value;
        // The separator is passed only when a digit follows, so "9." counts one number.
        if (pos + 1 < s.size() && s[pos] == separator && isDigit(s[pos + 1]))
            ++pos;
        else
            break;
    }
    *number = (fields[0] << 48) | (fields[1] << 32) | (fields[2] << 16) | fields[3];
    return count;
}

DbSqlProduct classifyServerVersion(const char *text, XUSIZE_T length, const char **productVersion,
                                   XUSIZE_T *productLength) {
    *productVersion = nullptr;
    *productLength = 0;
    std::string_view s(text ? text : "", text ? length : 0);
    if (s.find("EnterpriseDB") != std::string_view::npos)
        return kProductEnterpriseDb;
    DbSqlProduct product = kProductHawq;
    // HAWQ is looked for first, so a text naming both products is classified as HAWQ.
    XUSIZE_T at = s.find("HAWQ");
    XUSIZE_T skip = 5;
    if (at == std::string_view::npos) {
        product = kProductGreenplum;
        at = s.find("Greenplum");
        skip = 19;
    }
    if (at == std::string_view::npos)
        return kProductUnknown;
    // Clamped to the end, so a text cut short yields an empty version. In "(Greenplum Database 6.1
    // build 2)" the name is at 1, start is 20 and the ')' at 31, giving 11 characters.
    XUSIZE_T start = at + skip < s.size() ? at + skip : s.size();
    XUSIZE_T end = s.find(')', start);
    if (end == std::string_view::npos)
        end = start + 15 < s.size() ? start + 15 : s.size();
    *productVersion = text + start;
    *productLength = end - start;
    // The version points into the caller's text without a terminator, so it's valid only as long
    // as that text.
    return product;
}
