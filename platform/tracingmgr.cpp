/*
 * Reads packet-log settings from a configuration text and picks the sink class it names. The
 * parser made by parseTraceConfig belongs to the caller, who looks keys up in it and then deletes
 * it. createTracing parses the text for the mode alone.
 */
#include "tracingmgr.h"

#include "filetracing.h"
#include "memfiletracing.h"
#include "memtracing.h"
#include "xuerror.h"
#include "xumsg.h"
#include "xunumtxt.h"
#include "xuvaluep.h"

#include <cstring>

namespace {
constexpr unsigned kMsgNotANumber = 2702;
} // namespace

int parseTraceConfig(XuValueParser *&out, const char *text) {
    out = nullptr;
    const char *t = text ? text : "";
    XuSubString view(t, std::strlen(t));
    XuValueParser *parser = new XuValueParser(view, ';', nullptr, 1);
    if (!parser)
        return 1;
    if (parser->parse()) {
        delete parser;
        return 1;
    }
    out = parser;
    return 0;
}

// No copy is made: the pointer is the text of the string found in the parser, so use it before
// deleting the parser.
bool traceConfigValue(XuValueParser &config, const char *key, const char **value, size_t *length) {
    XuString *v = config.findValue(key);
    if (!v)
        return false;
    *value = v->text ? v->text : "";
    *length = size_t(v->length);
    return true;
}

int traceConfigNumber(XuValueParser &config, const char *key, uint64_t defaultValue, uint64_t *out) {
    const char *v;
    size_t n;
    if (!traceConfigValue(config, key, &v, &n)) {
        *out = defaultValue;
        return 0;
    }
    // parseUInt64N takes a 16-bit length; without this test a value of 65537 characters would be
    // parsed as its first character alone.
    if (n > 0xFFFF) {
        postError(uint16_t(kMsgNotANumber))->addText(key);
        return 1;
    }
    return parseUInt64N(v, uint16_t(n), out);
}

// 18014398509481982 * 1024 is 2^64 - 2048, which still fits; a larger kb gives UINT64_MAX.
uint64_t traceKilobytes(uint64_t kb) { return kb > 18014398509481982ull ? UINT64_MAX : kb * 1024; }

XuTracing *createTracing(const char *text) {
    XuValueParser *config;
    if (parseTraceConfig(config, text))
        return nullptr;
    const char *v;
    size_t n;
    int mode = -1;
    // Only a single digit from 0 to 2 counts; "01", "3" or an absent key leaves -1 and ends in the
    // posted error.
    if (traceConfigValue(*config, "ODBCTraceMode", &v, &n) && n == 1 && v[0] >= '0' && v[0] <= '2')
        mode = v[0] - '0';
    delete config;
    switch (mode) {
    case XU_TRACE_FILES:
        return new XuFileTracing;
    case XU_TRACE_MEMORY_FILES:
        return new XuMemFileTracing;
    case XU_TRACE_MEMORY:
        return new XuMemoryTracing;
    default: {
        XuErrorList *list = currentErrorList();
        char16_t text[512];
        loadMessageText(text, uint16_t(XU_MSG_TRACE_MODE_TEXT));
        postRecord(list ? list->newRecordW(uint16_t(XU_MSG_TRACE_MODE), text, 0, 0, 0) : nullptr);
        return nullptr;
    }
    }
}
