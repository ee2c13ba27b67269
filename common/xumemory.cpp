/*
 * Wraps the C allocator so that a refused or failed request is reported as out of memory and comes
 * back as null, and builds the terminated text copies on top of it. The copies go through
 * allocTerminated and ramAlloc, so they share one size limit and one failure path. The test hooks
 * are kept per thread and do not disturb other threads.
 */
#include "xumemory.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "xuerror.h"

namespace {
thread_local int tFailCount = 0;
thread_local void (*tFreeObserver)(const void *) = nullptr;

// Test hook: true when this allocation is to fail.
inline bool forcedFailure() {
    if (__builtin_expect(tFailCount == 0, 1))
        return false;
    --tFailCount;
    return true;
}

// No real request comes near 1 TiB; larger ones (wrapped negative sizes) fail as out of memory.
constexpr XUSIZE_T kMaxAlloc = XUSIZE_T(1) << 40;
} // namespace

// A negative count becomes 0, since forcedFailure counts down and stops only at exactly 0.
void ramTestFailAllocations(int count) { tFailCount = count > 0 ? count : 0; }

void reportOutOfMemory() { noteOutOfMemory(); }

void *ramAlloc(XUSIZE_T n) {
    // A request for 0 bytes takes one, so null always means failure. The size test comes first, so
    // an oversized request does not use up a forced failure.
    void *p = (n <= kMaxAlloc && !forcedFailure()) ? std::malloc(n ? n : 1) : nullptr;
    if (!p)
        reportOutOfMemory();
    return p;
}

void *ramAlloc32(int32_t n) {
    if (n < 0) {
        reportOutOfMemory();
        return nullptr;
    }
    return ramAlloc(static_cast<XUSIZE_T>(n));
}

void *ramAllocZero(XUSIZE_T n) {
    void *p = (n <= kMaxAlloc && !forcedFailure()) ? std::calloc(1, n ? n : 1) : nullptr;
    if (!p)
        reportOutOfMemory();
    return p;
}

void *ramRealloc(void *old, XUSIZE_T n) {
    // At least one byte is asked for because realloc with size 0 may free the old block. A refused
    // request never reaches realloc, which leaves the old block valid.
    void *p = (n <= kMaxAlloc && !forcedFailure()) ? std::realloc(old, n ? n : 1) : nullptr;
    if (!p)
        reportOutOfMemory();
    return p;
}

void ramTestObserveFree(void (*observer)(const void *)) { tFreeObserver = observer; }

void ramFree(void *p) {
    if (__builtin_expect(tFreeObserver != nullptr, 0) && p)
        tFreeObserver(p);
    std::free(p);
}

void freeIfNotNull(void *p) {
    if (p)
        ramFree(p);
}

void wipeBytes(void *p, XUSIZE_T n) {
    if (p && n)
        explicit_bzero(p, n);
}

namespace {
// Room for n units and a terminator; null when there is nothing to copy from or no memory.
template <typename Ch> Ch *allocTerminated(const void *text, XUSIZE_T n) {
    // Null text with a length gives null without an out-of-memory report; null text of length 0
    // goes on and becomes an empty string.
    if (!text && n)
        return nullptr;
    // Keeps the size below from wrapping or passing the limit: for 2-byte units the largest n is
    // 2^39 - 1, which asks for exactly 2^40 bytes.
    if (n >= kMaxAlloc / sizeof(Ch)) {
        reportOutOfMemory();
        return nullptr;
    }
    return static_cast<Ch *>(ramAlloc((n + 1) * sizeof(Ch)));
}

template <typename Ch> Ch *dupUnitsN(const Ch *text, XUSIZE_T n) {
    Ch *copy = allocTerminated<Ch>(text, n);
    if (!copy)
        return nullptr;
    if (n)
        std::memcpy(copy, text, n * sizeof(Ch));
    copy[n] = 0;
    return copy;
}
} // namespace

char16_t *dupWideN(const char16_t *text, XUSIZE_T n) { return dupUnitsN(text, n); }

char16_t *dupWideNClamped(const char16_t *text, XUSSIZE_T n) {
    return dupWideN(text, n < 0 ? 0 : static_cast<XUSIZE_T>(n));
}

char16_t *dupWide(const char16_t *text) {
    XUSIZE_T n = 0;
    if (text)
        while (text[n])
            ++n;
    return dupWideN(text, n);
}

char *dupNarrowN(const char *text, XUSIZE_T n) { return dupUnitsN(text, n); }

char16_t *dupNarrowToWide(const char *bytes, XUSIZE_T n) {
    auto *copy = allocTerminated<char16_t>(bytes, n);
    if (!copy)
        return nullptr;
    for (XUSIZE_T i = 0; i < n; ++i)
        copy[i] = static_cast<unsigned char>(bytes[i]);
    copy[n] = 0;
    return copy;
}

char *dupWideToNarrow(const char16_t *text, XUSIZE_T n) {
    auto *copy = allocTerminated<char>(text, n);
    if (!copy)
        return nullptr;
    // Only the low byte survives, so U+0141 becomes 0x41, the letter A.
    for (XUSIZE_T i = 0; i < n; ++i)
        copy[i] = static_cast<char>(text[i] & 0xFF);
    copy[n] = 0;
    return copy;
}
