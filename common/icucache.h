// Idle ICU converters of up to 8 code pages, kept by a connection or a statement so that a
// converter is opened once per page and owner.
#pragma once

#include "krwchar.h"
#include "xuintcache.h"

class IcuConverterCache {
public:
    static constexpr XUSIZE_T kEntries = 8;
    static constexpr int kIdleMax = 3;

    IcuConverterCache() = default;
    ~IcuConverterCache();
    IcuConverterCache(const IcuConverterCache &) = delete;
    IcuConverterCache &operator=(const IcuConverterCache &) = delete;

    // An open converter for the page and its callback context (null when the report mode is
    // 0), or null after posting. Give it back with giveBack, reset, when done.
    UConverter *take(int64_t codePage, ConversionCallbackContext **context);
    void giveBack(int64_t codePage, UConverter *converter, ConversionCallbackContext *context);
    // Bytes per character of a page; 2 and 1 when it cannot be opened. Either may be null.
    void charSizes(int64_t codePage, int32_t *maxBytes, int32_t *minBytes);
    void setFallback(int flag);
    // Closes every idle converter; entries and their sizes stay.
    void closeAll();
    // Call closeAll first when the mode becomes non-zero, so no converter without the
    // callback is reused.
    void setReportMode(int32_t mode) { reportMode = mode; }

    struct Entry {
        int64_t codePage;
        const char *icuName;
        int32_t maxBytes;
        int32_t minBytes;
        int32_t idleCount;
        UConverter *idle[kIdleMax];
        ConversionCallbackContext *contexts[kIdleMax];
    };

    XUSIZE_T count = 0;
    XUSIZE_T capacity = kEntries;
    Entry entries[kEntries] = {};
    int32_t reportMode = 0;
    int32_t fallback = 0;
    XuPu8Cache leadBytes;

private:
    Entry *findEntry(int64_t codePage);
    Entry *prepareEntry(int64_t codePage);
    // Opens with a fresh context when the mode asks for one; null after posting.
    UConverter *openWithContext(int64_t codePage, ConversionCallbackContext **context);
};
