/*
 * Fetches numbered texts from the resource library and turns them into UTF-16 or into diagnostics.
 * The wide loaders share loadTextW, which reads UTF-8 and converts it into the caller's buffer.
 * The posting functions load the message text first, then open a new record on the current error
 * list or add the text to an existing one.
 */
#include "xumsg.h"

#include <cstring>
#include <dlfcn.h>
#include <link.h>

#include "resource/kvresource.h"
#include "xuansi.h"
#include "xuerror.h"
#include "xumemory.h"
#include "xuresmod.h"

namespace {

constexpr XUSIZE_T kMessageUnits = 512;

XUSIZE_T loadTextW(int kind, uint16_t number, char16_t *buffer, XUSIZE_T capacity) {
    if (!buffer || !capacity)
        return 0;
    // Terminated at once, so the caller sees an empty text if the allocation below fails.
    buffer[0] = 0;
    // Up to three bytes per unit fill the room; the copy is cut at a character boundary.
    char local[3 * kMessageUnits + 1];
    // Capacities up to 512 units use the 1537-byte stack buffer; 1000 units need 3001 bytes from
    // the heap.
    XUSIZE_T bytes = capacity > kMessageUnits ? 3 * capacity + 1 : sizeof local;
    char *utf8 = bytes <= sizeof local ? local : static_cast<char *>(ramAlloc(bytes));
    if (!utf8)
        return 0;
    XUSIZE_T n = copyResourceText(kind, number, utf8, bytes);
    XUSIZE_T w = utf8ToWide(utf8, n, buffer, capacity - 1);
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
        // The address of this very function leads dladdr to the file that contains it, so no
        // handle is needed.
        if (dladdr(reinterpret_cast<void *>(&moduleFileNameW), &info))
            name = info.dli_fname;
    } else if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map) {
        name = map->l_name;
    }
    if (!name)
        return 0;
    XUSIZE_T w = utf8ToWide(name, std::strlen(name), buffer, capacity - 1);
    buffer[w] = 0;
    return w;
}

static XuError *post(uint16_t number, int warning) {
    // Without a current list no record can be made, so no text is loaded and postRecord gets null.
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
    // A list that has no record at this index answers with its static dummy record; a missing list
    // goes through postRecord, as in post().
    if (!record)
        return list ? list->staticDummyRecord() : postRecord(nullptr);
    char16_t text[kMessageUnits];
    loadMessageText(text, number);
    return record->appendTextW(text);
}
