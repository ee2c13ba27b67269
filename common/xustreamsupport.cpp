/*
 * Thin layer between the stream classes and the library's memory and diagnostic functions. The
 * posting helpers build a diagnostic step by step and return a fixed value, 1 for errors and 0 for
 * warnings, so a caller can post and return in one statement.
 */
#include "xustreamsupport.h"

#include "xuarray.h"
#include "xuerror.h"
#include "xumemory.h"

#include <cstdlib>
#include <cstring>

void *streamAlloc(std::size_t n) { return ramAlloc(n); }

// A size of 0 is raised to 1, so the request is never a zero-size reallocation, which could
// release the block.
void *streamRealloc(void *p, std::size_t n) { return ramRealloc(p, n ? n : 1); }

void streamFree(void *p) { ramFree(p); }

int streamPostError(unsigned msg, unsigned internalCode, const char *sqlState, const char *text,
                    const int64_t *numbers, int numberCount) {
    XuError *e = postError(uint16_t(msg));
    // The text insert is added before the numbers, so a message using both receives them in that
    // order.
    if (text)
        e = e->addText(text);
    for (int i = 0; i < numberCount; ++i)
        e = e->addSigned(numbers[i]);
    if (internalCode)
        e = e->setInternalCode(uint16_t(internalCode));
    if (sqlState)
        e->setSqlState(sqlState);
    return 1;
}

int streamPostWarning(unsigned msg, unsigned internalCode, const char *sqlState) {
    XuError *e = postWarning(uint16_t(msg));
    if (internalCode)
        e = e->setInternalCode(uint16_t(internalCode));
    if (sqlState)
        e->setSqlState(sqlState);
    return 0;
}

int streamPostErrno(int err, const char *path) {
    switch (err) {
    case 2:
        // A null path becomes an empty string because streamPostError skips a null text, and the
        // message would then lack its insert.
        return streamPostError(1509, 0, nullptr, path ? path : "");
    case 9:
        return streamPostError(1507);
    case 12:
        return streamPostError(1503);
    case 13:
        return streamPostError(1508, 0, nullptr, path ? path : "");
    case 24:
        return streamPostError(30045);
    case 36:
        return streamPostError(1512);
    default: {
        // Numbers without a case of their own are reported as they are, as the message's single
        // numeric insert.
        int64_t n = err;
        return streamPostError(kMsgOsError, 0, nullptr, nullptr, &n, 1);
    }
    }
}

void markInvalidCharacterValue() {
    // Does nothing when the thread has no diagnostic yet.
    if (XuError *last = lastDiagnostic())
        last->setInternalCode(kCodeInvalidCharValue)->setSqlState("22018");
}

void freeBlocks(XuArrayPVoid &blocks) {
    for (XUSIZE_T i = 0; i < blocks.count; ++i) {
        ramFree(blocks.items[i]);
        blocks.items[i] = nullptr;
    }
    // With the count at zero a second call frees nothing, and the list can be filled again.
    blocks.count = 0;
}
