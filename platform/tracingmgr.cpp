#include "tracingmgr.h"

#include "filetracing.h"
#include "memfiletracing.h"
#include "memtracing.h"
#include "xuerror.h"

#include <cstring>
#include <strings.h>

namespace {

constexpr unsigned kMsgSyntax = 2704;
constexpr unsigned kMsgOutOfRange = 2701;
constexpr unsigned kMsgNotANumber = 2702;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Checks that every part of the text is a key=value pair (empty parts are allowed).
bool wellFormed(const char *text) {
    const char *p = text;
    while (*p) {
        const char *end = std::strchr(p, ';');
        size_t n = end ? size_t(end - p) : std::strlen(p);
        const char *eq = static_cast<const char *>(std::memchr(p, '=', n));
        bool blank = true;
        for (size_t i = 0; i < n; ++i)
            blank = blank && isBlank(p[i]);
        if (!blank && (!eq || eq == p)) {
            postError(uint16_t(kMsgSyntax))->addSigned(int64_t(p - text) + 1);
            return false;
        }
        p += n;
        if (*p == ';')
            ++p;
    }
    return true;
}

} // namespace

bool traceConfigValue(const char *text, const char *key, const char **value, size_t *length) {
    if (!text || !key)
        return false;
    size_t keyLength = std::strlen(key);
    // The last pair of a key counts, as when a later setting overrides an earlier one.
    bool found = false;
    for (const char *p = text; *p;) {
        const char *end = std::strchr(p, ';');
        size_t n = end ? size_t(end - p) : std::strlen(p);
        const char *k = p;
        while (k < p + n && isBlank(*k))
            ++k;
        const char *eq = static_cast<const char *>(std::memchr(k, '=', size_t(p + n - k)));
        if (eq) {
            const char *ke = eq;
            while (ke > k && isBlank(ke[-1]))
                --ke;
            if (size_t(ke - k) == keyLength && strncasecmp(k, key, keyLength) == 0) {
                *value = eq + 1;
                *length = size_t(p + n - (eq + 1));
                found = true;
            }
        }
        p += n;
        if (*p == ';')
            ++p;
    }
    return found;
}

int traceConfigNumber(const char *text, const char *key, uint64_t defaultValue, uint64_t *out) {
    const char *v;
    size_t n;
    if (!traceConfigValue(text, key, &v, &n)) {
        *out = defaultValue;
        return 0;
    }
    size_t a = 0, b = n;
    while (a < b && isBlank(v[a]))
        ++a;
    while (b > a && isBlank(v[b - 1]))
        --b;
    char shown[64];
    size_t m = n < sizeof shown - 1 ? n : sizeof shown - 1;
    std::memcpy(shown, v, m);
    shown[m] = 0;
    if (a == b) {
        postError(uint16_t(kMsgNotANumber))->addText(shown);
        return 1;
    }
    uint64_t value = 0;
    for (size_t i = a; i < b; ++i) {
        if (v[i] < '0' || v[i] > '9') {
            postError(uint16_t(kMsgNotANumber))->addText(shown);
            return 1;
        }
        unsigned d = unsigned(v[i] - '0');
        if (value > (UINT64_MAX - d) / 10) {
            postError(uint16_t(kMsgOutOfRange))->addText(shown);
            return 1;
        }
        value = value * 10 + d;
    }
    *out = value;
    return 0;
}

uint64_t traceKilobytes(uint64_t kb) { return kb > 18014398509481982ull ? UINT64_MAX : kb * 1024; }

XuTracing *createTracing(const char *text) {
    if (!text || !wellFormed(text))
        return nullptr;
    const char *v;
    size_t n;
    int mode = -1;
    if (traceConfigValue(text, "ODBCTraceMode", &v, &n)) {
        while (n && isBlank(*v))
            ++v, --n;
        while (n && isBlank(v[n - 1]))
            --n;
        if (n == 1 && v[0] >= '0' && v[0] <= '2')
            mode = v[0] - '0';
    }
    switch (mode) {
    case XU_TRACE_FILES:
        return new XuFileTracing;
    case XU_TRACE_MEMORY_FILES:
        return new XuMemFileTracing;
    case XU_TRACE_MEMORY:
        return new XuMemoryTracing;
    default:
        postError(uint16_t(XU_MSG_TRACE_MODE));
        return nullptr;
    }
}
