#include "xumsg.h"

#include <cstring>
#include <dlfcn.h>
#include <link.h>

#include "resource/kvresource.h"
#include "xuerror.h"
#include "xumemory.h"
#include "xuresmod.h"

namespace {

constexpr XUSIZE_T kMessageUnits = 512;

// UTF-8 into at most `room` UTF-16 units, whole characters only; bad bytes become U+FFFD.
XUSIZE_T utf8ToUnits(const char *s, XUSIZE_T n, char16_t *out, XUSIZE_T room) {
    XUSIZE_T i = 0, w = 0;
    while (i < n) {
        auto b = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0xFFFD;
        XUSIZE_T len = 1;
        if (b < 0x80) {
            cp = b;
        } else {
            XUSIZE_T need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
            if (need && i + need <= n) {
                uint32_t v = b & (0xFF >> (need + 1));
                bool ok = true;
                for (XUSIZE_T k = 1; k < need; ++k) {
                    auto c = static_cast<unsigned char>(s[i + k]);
                    if ((c & 0xC0) != 0x80) {
                        ok = false;
                        break;
                    }
                    v = v << 6 | (c & 0x3F);
                }
                bool shortest = (need == 3 && v >= 0x800) || (need == 4 && v >= 0x10000) || need == 2;
                if (ok && shortest && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
                    cp = v;
                    len = need;
                }
            }
        }
        XUSIZE_T units = cp >= 0x10000 ? 2 : 1;
        if (w + units > room)
            break;
        if (units == 2) {
            out[w++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out[w++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out[w++] = static_cast<char16_t>(cp);
        }
        i += len;
    }
    return w;
}

XUSIZE_T loadTextW(int kind, uint16_t number, char16_t *buffer, XUSIZE_T capacity) {
    if (!buffer || !capacity)
        return 0;
    buffer[0] = 0;
    // Up to three bytes per unit fill the room; the copy is cut at a character boundary.
    char local[3 * kMessageUnits + 1];
    XUSIZE_T bytes = capacity > kMessageUnits ? 3 * capacity + 1 : sizeof local;
    char *utf8 = bytes <= sizeof local ? local : static_cast<char *>(ramAlloc(bytes));
    if (!utf8)
        return 0;
    XUSIZE_T n = copyResourceText(kind, number, utf8, bytes);
    XUSIZE_T w = utf8ToUnits(utf8, n, buffer, capacity - 1);
    buffer[w] = 0;
    if (utf8 != local)
        ramFree(utf8);
    return w;
}

} // namespace

XUSIZE_T loadResourceStringW(uint16_t number, char16_t *buffer, XUSIZE_T capacity) {
    return loadTextW(KV_RES_STRING, number, buffer, capacity);
}

XUSIZE_T loadMessageText(char16_t *buffer, uint16_t number, XUSIZE_T capacity) {
    return loadTextW(KV_RES_MESSAGE, number, buffer, capacity);
}

XUSIZE_T loadMessageTextA(char *buffer, uint16_t number) {
    return copyResourceText(KV_RES_MESSAGE, number, buffer, kMessageUnits);
}

int detectWindows9x() { return 0; }

XUSIZE_T moduleFileNameW(void *module, char16_t *buffer, XUSIZE_T capacity) {
    if (!buffer || !capacity)
        return 0;
    buffer[0] = 0;
    const char *name = nullptr;
    Dl_info info{};
    struct link_map *map = nullptr;
    if (!module) {
        if (dladdr(reinterpret_cast<void *>(&moduleFileNameW), &info))
            name = info.dli_fname;
    } else if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map) {
        name = map->l_name;
    }
    if (!name)
        return 0;
    XUSIZE_T w = utf8ToUnits(name, std::strlen(name), buffer, capacity - 1);
    buffer[w] = 0;
    return w;
}

static XuError *post(uint16_t number, int warning) {
    XuErrorList *list = currentErrorList();
    if (!list)
        return postRecord(nullptr);
    char16_t text[kMessageUnits];
    loadMessageText(text, number);
    return postRecord(list->newRecordW(number, text, warning, 0, 0));
}

XuError *postError(uint16_t number) { return post(number, 0); }

XuError *postWarning(uint16_t number) { return post(number, 1); }

XuError *setLastMessage(uint16_t number) {
    char16_t text[kMessageUnits];
    loadMessageText(text, number);
    return appendToLastDiagnosticW(text);
}

XuError *setMessageAt(uint16_t number, XUSIZE_T index) {
    XuErrorList *list = currentErrorList();
    XuError *record = list ? list->recordAt(index) : nullptr;
    if (!record)
        return list ? list->staticDummyRecord() : postRecord(nullptr);
    char16_t text[kMessageUnits];
    loadMessageText(text, number);
    return record->appendTextW(text);
}
