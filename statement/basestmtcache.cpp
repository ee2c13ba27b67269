// The client-side row cache of a static cursor: the whole result is read once, forward, right after
// execution; positioning and column reads are then served from five temporary files.
#include "basecvt.h"
#include "basedsc.h"
#include "basefetch.h"
#include "basestmt.h"
#include "xumemory.h"
#include "xumsg.h"
#include "xutmpfil.h"

namespace {

// The five files of the cache, in the order of rowCache[].
enum : int { kLengthFile = 0, kOffsetFile = 1, kDataFile = 2, kClassFile = 3, kCutFile = 4 };

constexpr uint16_t kErrCursorPosition = 99;
constexpr uint16_t kMsgCachedValueShorter = 6096;
constexpr int32_t kClassRaw = 0;
constexpr int32_t kClassText = 1;

// In-memory part of each file: the index files are small, the data file takes the texts.
constexpr uint16_t kIndexFileCache = 8192;
constexpr uint16_t kDataFileCache = 32768;

// STATICCURSORLONGCOLBUFFLEN: the largest number of bytes kept for one cell.
int64_t cellLimit(const BaseConnection *c) {
    int64_t limit = int64_t(c->staticCursorLongColumnBuffer);
    return limit < 1000 ? 1000 : limit;
}

BaseIRDRecord *irdRecord(BaseIRD *ird, uint16_t column) {
    return column < ird->records.count ? static_cast<BaseIRDRecord *>(ird->record(column)) : nullptr;
}

} // namespace

// Keyset-driven cursors need the database layer; without it positioning says so.
int BaseStatement::fetchRowAt(int64_t, SQLUSMALLINT *rowStatus) {
    *rowStatus = SQL_ROW_NOROW;
    return notCapable();
}

int BaseStatement::cachedRowStatus(int64_t row, SQLUSMALLINT *rowStatus) {
    *rowStatus = row >= 1 && row <= cachedRows ? SQL_ROW_SUCCESS : SQL_ROW_NOROW;
    return 0;
}

int BaseStatement::fillStaticCache() {
    cachedRows = 0;
    errorList.cursorRowCount = 0;
    for (int i = 0; i < kRowCacheFiles; ++i) {
        if (rowCache[i])
            rowCache[i]->close(true);
        else
            rowCache[i] = new XuTmpFile(i == kDataFile ? kDataFileCache : kIndexFileCache, true);
    }
    const int64_t limit = cellLimit(connection);
    const int64_t size = limit + 8;
    if (cacheCellBufferSize < size) {
        ramFree(cacheCellBuffer);
        cacheCellBufferSize = 0;
        cacheCellBuffer = static_cast<char *>(ramAlloc(size_t(size)));
        if (!cacheCellBuffer) {
            reportOutOfMemory();
            return 1;
        }
        cacheCellBufferSize = size;
    }
    const uint16_t columns = resultColumns;
    int64_t row = 0;
    int64_t offset = 0;
    for (;;) {
        int end = 0;
        if (fetchRowFromServer(&end))
            return 1;
        if (end)
            break;
        for (uint16_t c = 1; c <= columns; ++c) {
            resetGetDataState();
            int64_t outLength = 0;
            BaseOutString out(cacheCellBuffer, size, &outLength, &outLength, 1);
            int64_t length = 0;
            int32_t valueClass = 0;
            int32_t truncated = 0;
            if (readColumnForCache(c, &out, &length, &valueClass, &truncated))
                return 1;
            const int64_t cell = row * columns + (c - 1);
            const int64_t stored = length < 0 ? 0 : length;
            const uint8_t cut = truncated ? 1 : 0;
            if (rowCache[kLengthFile]->write(cell * 8, &length, 8) ||
                (stored && rowCache[kDataFile]->write(offset, cacheCellBuffer, size_t(stored))) ||
                rowCache[kOffsetFile]->write(cell * 8, &offset, 8) ||
                rowCache[kClassFile]->write(cell * 4, &valueClass, 4) || rowCache[kCutFile]->write(cell, &cut, 1))
                return 1;
            offset += stored;
        }
        ++row;
    }
    resetGetDataState();
    cachedRows = row;
    errorList.cursorRowCount = row;
    // The row count of an earlier result (SQLMoreResults) must not bound this one.
    cachedRowCount = row;
    return 0;
}

// Binary columns keep their bytes, every other column the text the server sends for it; reading a
// cell converts that back like a server value.
int BaseStatement::readColumnForCache(uint16_t column, BaseOutString *out, int64_t *length, int32_t *valueClass,
                                      int32_t *truncated) {
    const BaseIRDRecord *r = irdRecord(ird, column);
    if (!r) {
        postErrorCode(kErrInvalidDescriptorIndex);
        return 1;
    }
    releasePendingConverter();
    const int32_t defaultType = defaultCTypeForSqlType(r->type, 0);
    const SQLSMALLINT cType = defaultType == SQL_C_BINARY ? SQL_C_BINARY : SQL_C_CHAR;
    *valueClass = cType == SQL_C_BINARY ? kClassRaw : kClassText;
    const int64_t limit = out->bufferLength - 8;
    const XUSIZE_T before = errorList.count;
    if (getServerColumnData(column, cType, out))
        return 1;
    // Warnings of the read (the cut to the cell limit) are not the application's.
    while (errorList.count > before)
        errorList.discardLast();
    int64_t n = out->lengthAt(0);
    *truncated = 0;
    if (n == SQL_NULL_DATA) {
        *length = -1;
        return 0;
    }
    if (n == SQL_NO_TOTAL || n > limit) {
        n = limit;
        *truncated = 1;
        // A cut text ends on a whole character so that it still converts.
        if (*valueClass == kClassText)
            while (n > 0 && (static_cast<unsigned char>(static_cast<char *>(out->buffer)[n]) & 0xC0) == 0x80)
                --n;
    }
    *length = n;
    return 0;
}

int BaseStatement::getCachedColumnData(uint16_t column, SQLSMALLINT cType, BaseOutString *out) {
    const BaseIRDRecord *r = irdRecord(ird, column);
    if (!r || column == 0) {
        postErrorCode(kErrInvalidDescriptorIndex);
        return 1;
    }
    const int64_t columns = resultColumns;
    const int64_t row = rowsetStart + int64_t(rowInRowset) - 1;
    if (row < 0 || row >= cachedRows || !rowCache[kLengthFile]) {
        postErrorCode(kErrCursorPosition);
        return 1;
    }
    if (cType == SQL_C_DEFAULT)
        cType = SQLSMALLINT(defaultCTypeForSqlType(r->type, narrowDefaults()));
    const int64_t cell = row * columns + (column - 1);
    int64_t length = 0;
    if (rowCache[kLengthFile]->read(cell * 8, &length, 8))
        return 1;
    if (length < 0)
        return out->writeNull(terminatorWidthForCType(connection->wideCodePage, cType));
    int64_t offset = 0;
    int32_t valueClass = 0;
    uint8_t cut = 0;
    if (length + 1 > cacheCellBufferSize) {
        postErrorCode(kErrGeneral);
        return 1;
    }
    if (rowCache[kOffsetFile]->read(cell * 8, &offset, 8) ||
        (length && rowCache[kDataFile]->read(offset, cacheCellBuffer, size_t(length))) ||
        rowCache[kClassFile]->read(cell * 4, &valueClass, 4) || rowCache[kCutFile]->read(cell, &cut, 1))
        return 1;
    cacheCellBuffer[length] = 0;
    BaseCvtColumn description = {r->type, isLengthType(r->type) ? r->length : r->precision, r->scale,
                                 (r->flags & BaseRecord::kUnsigned) != 0,
                                 valueClass == kClassText ? cvtContext.appCodePage : 0};
    const XUSIZE_T before = errorList.count;
    if (convertColumnValue(&cvtContext, getDataPieces ? &getDataChunks : nullptr, column, description, cType,
                           *out, cacheCellBuffer, XUSIZE_T(length), valueClass))
        return 1;
    for (XUSIZE_T k = before; k < errorList.count; ++k) {
        const XuError *e = errorList.XuErrorList::recordAt(k);
        if (!e->isWarning() || e->internalCode == kErrStringTruncated)
            return 0;
    }
    if (cut)
        postWarningCodeMessage(kErrGeneral, kMsgCachedValueShorter)->addUnsigned(column);
    return 0;
}
