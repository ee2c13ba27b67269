/*
 * Keeps idle ICU converters grouped by code page, so a later request can reuse one instead of
 * opening it again. take lends a parked converter or opens a new one, and giveBack parks it or
 * closes it when there is no room. A converter travels with its callback context, and the borrower
 * holds both until it returns them under the same code page. Entries below count are live, and
 * each also remembers its character sizes so that charSizes can answer without opening anything.
 */
#include "icucache.h"

#include "codepage.h"
#include "xumemory.h"

namespace {

inline int isUtf16Form(int64_t codePage) {
    return codePage == CP_UTF16BE || codePage == CP_UTF16LE || codePage == CP_UTF16;
}

ConversionCallbackContext *newContext(int32_t mode) {
    auto *context = static_cast<ConversionCallbackContext *>(ramAllocZero(sizeof(ConversionCallbackContext)));
    if (context)
        context->reportMode = mode;
    return context;
}

} // namespace

IcuConverterCache::~IcuConverterCache() { closeAll(); }

IcuConverterCache::Entry *IcuConverterCache::findEntry(int64_t codePage) {
    for (XUSIZE_T i = 0; i < count; ++i)
        if (entries[i].codePage == codePage)
            return &entries[i];
    return nullptr;
}

// The entry at index count, filled but not counted until its converter opens.
IcuConverterCache::Entry *IcuConverterCache::prepareEntry(int64_t codePage) {
    // Callers must have checked count against capacity. Until count is raised, the next new code
    // page simply overwrites this slot.
    Entry *entry = &entries[count];
    entry->codePage = codePage;
    entry->icuName = codePageToIcuName(codePage);
    entry->idleCount = 0;
    entry->maxBytes = 0;
    entry->minBytes = 0;
    return entry;
}

// Under CONV_REPORT_IGNORE a converter comes back with a null context, so only the returned
// pointer tells success from failure. On failure *context is left untouched, which is why take
// clears it first.
UConverter *IcuConverterCache::openWithContext(int64_t codePage, ConversionCallbackContext **context) {
    ConversionCallbackContext *fresh = nullptr;
    if (reportMode != CONV_REPORT_IGNORE) {
        fresh = newContext(reportMode);
        if (!fresh)
            return nullptr;
    }
    UConverter *converter = openCodePageConverter(codePage, fresh, fallback, 0);
    if (!converter) {
        ramFree(fresh);
        return nullptr;
    }
    *context = fresh;
    return converter;
}

UConverter *IcuConverterCache::take(int64_t codePage, ConversionCallbackContext **context) {
    *context = nullptr;
    Entry *entry = findEntry(codePage);
    if (!entry) {
        // With the table full, the converter is opened outside the cache; giveBack will find no
        // entry for it and close it.
        if (count >= capacity)
            return openWithContext(codePage, context);
        entry = prepareEntry(codePage);
    }
    if (entry->idleCount > 0) {
        // The last one parked leaves first: with idleCount 2, slot 1 is handed out and idleCount
        // becomes 1.
        int i = --entry->idleCount;
        UConverter *converter = entry->idle[i];
        *context = entry->contexts[i];
        entry->idle[i] = nullptr;
        entry->contexts[i] = nullptr;
        return converter;
    }
    UConverter *converter = openWithContext(codePage, context);
    // Only a freshly prepared entry sits at index count, as found ones lie below it. Counting it
    // after a successful open keeps failed code pages out of the table.
    if (converter && entry == &entries[count]) {
        entry->maxBytes = ucnv_getMaxCharSize(converter);
        entry->minBytes = ucnv_getMinCharSize(converter);
        ++count;
    }
    return converter;
}

void IcuConverterCache::giveBack(int64_t codePage, UConverter *converter,
                                 ConversionCallbackContext *context) {
    if (!converter) {
        ramFree(context);
        return;
    }
    Entry *entry = findEntry(codePage);
    if (entry && entry->idleCount < kIdleMax) {
        entry->idle[entry->idleCount] = converter;
        entry->contexts[entry->idleCount] = context;
        ++entry->idleCount;
        return;
    }
    // ucnv_close still calls the installed callbacks with a close reason, so the context must be
    // freed after it.
    ucnv_close(converter);
    ramFree(context);
}

void IcuConverterCache::charSizes(int64_t codePage, int32_t *maxBytes, int32_t *minBytes) {
    // These defaults are reported when no converter can be opened. UTF-16 forms raise the minimum
    // and give 2 and 2 without a lookup.
    int32_t maxSize = 2, minSize = 1;
    if (isUtf16Form(codePage)) {
        minSize = 2;
    } else if (Entry *entry = findEntry(codePage)) {
        maxSize = entry->maxBytes;
        minSize = entry->minBytes;
    } else if (count >= capacity) {
        if (UConverter *converter = openCodePageConverter(codePage, nullptr, 0, 0)) {
            maxSize = ucnv_getMaxCharSize(converter);
            minSize = ucnv_getMinCharSize(converter);
            ucnv_close(converter);
        }
    } else {
        entry = prepareEntry(codePage);
        UConverter *converter = openCodePageConverter(codePage, nullptr, 0, 0);
        if (converter) {
            maxSize = ucnv_getMaxCharSize(converter);
            minSize = ucnv_getMinCharSize(converter);
            ConversionCallbackContext *context = nullptr;
            // The converter opened for measuring is parked for the next take, so it needs the same
            // callback and fallback setting as one from openWithContext. If the callback cannot be
            // set up it is dropped, but the measured sizes are still returned.
            int kept = 1;
            if (reportMode != CONV_REPORT_IGNORE) {
                context = newContext(reportMode);
                if (!context || installSubstitutionCallback(converter, context)) {
                    ramFree(context);
                    ucnv_close(converter);
                    kept = 0;
                }
            }
            if (kept) {
                if (fallback)
                    ucnv_setFallback(converter, true);
                entry->idle[0] = converter;
                entry->contexts[0] = context;
                entry->idleCount = 1;
                entry->maxBytes = maxSize;
                entry->minBytes = minSize;
                ++count;
            }
        }
    }
    if (maxBytes)
        *maxBytes = maxSize;
    if (minBytes)
        *minBytes = minSize;
}

void IcuConverterCache::setFallback(int flag) {
    fallback = flag;
    // take hands out parked converters as they are, so they are updated here; later opens read the
    // stored flag.
    for (XUSIZE_T i = 0; i < count; ++i)
        for (int k = 0; k < entries[i].idleCount; ++k)
            ucnv_setFallback(entries[i].idle[k], flag != 0);
}

void IcuConverterCache::closeAll() {
    for (XUSIZE_T i = 0; i < count; ++i) {
        Entry &entry = entries[i];
        for (int k = entry.idleCount - 1; k >= 0; --k) {
            ucnv_close(entry.idle[k]);
            // Contexts go with their converters whatever the mode is now.
            ramFree(entry.contexts[k]);
            entry.idle[k] = nullptr;
            entry.contexts[k] = nullptr;
        }
        // count stays as it is, so the entries keep their sizes and can be filled again after
        // closing.
        entry.idleCount = 0;
    }
}
