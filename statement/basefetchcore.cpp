// The fetch core: positioning a rowset in the open result, the row loop with bound columns and row
// statuses, and the row count found by probing.
#include "basedsc.h"
#include "basefetch.h"
#include "basestmt.h"

namespace {

// Moves the cursor by a rowset and converts its rows into the bound buffers. The entry points
// settle the rowset size and hand over to fetchCore, which checks the bindings in prepareFetch,
// finds the first row in positionRowset, then reads and converts row by row and records a status
// for each. They share rowsetStart: 0 stands before the first row, -1 behind the last, and a
// positive value is the number of the rowset's first row, to which rowInRowset adds the distance.
// countResultRows stands apart from that path and probes positionOnRow.
constexpr uint16_t kWarnRowError = 8;
constexpr uint16_t kWarnBeforeFirstRowset = 13;
constexpr uint16_t kErrNoCursor = 44;
constexpr uint16_t kErrFetchType = 96;
constexpr uint16_t kErrRowValue = 97;
constexpr uint16_t kErrBookmarkValue = 101;
constexpr uint16_t kMsgForwardOnly = 6064;
constexpr uint16_t kMsgBoundBeyondResult = 6033;
constexpr uint64_t kWa2BindBeyondResult = 0x80000;

constexpr uint32_t kCapBookmarksByRowNumber = 0x400000;
constexpr uint32_t kCapStaticRowCache = 0x800000;

bool isForwardOnly(const BaseStatement *s) {
    return s->attributes[kAttrCursorType] == SQL_CURSOR_FORWARD_ONLY;
}

BaseAXDRecord *ardRecord(BaseAXD *ard, XUSIZE_T n) {
    return n < ard->records.count ? static_cast<BaseAXDRecord *>(ard->record(n)) : nullptr;
}

// Takes the smallest of three limits: the ARD's records, the highest bound column and the columns
// of the result. With 5 records, column 4 bound highest and 3 result columns it gives 3, so
// conversion stops where the result does.
uint16_t lastConvertedColumn(const BaseStatement *s) {
    XUSIZE_T n = s->currentArd->count();
    uint16_t last = s->highestBoundColumn < s->resultColumns ? s->highestBoundColumn : s->resultColumns;
    return n < last ? uint16_t(n) : last;
}

} // namespace

// The connection keeps the words for static, dynamic, keyset-driven and forward-only cursors in
// that order, the reverse of the cursor type numbers.
uint32_t BaseStatement::cursorCapabilityWord() const {
    uint64_t type = attributes[kAttrCursorType];
    return type < 4 ? connection->cursorCapabilities[3 - type] : 0;
}

// --- the entry points -----------------------------------------------------------------------------

SQLRETURN BaseStatement::fetchOutcome(int failed, int noData) {
    if (failed)
        return exitApi(SQL_ERROR);
    if (noData)
        return exitApi(SQL_NO_DATA);
    return exitApi(SQL_SUCCESS);
}

SQLRETURN BaseStatement::fetch() {
    if (enterApi(kApiFetch))
        return exitApi(SQL_ERROR);
    odbc2FetchMode = 0;
    int64_t size = int64_t(currentArd->arraySize);
    int noData = 0;
    int failed = fetchCore(SQL_FETCH_NEXT, 0, size <= 0 ? 1 : uint64_t(size), kFetchCallerFetch,
                           ird->rowsProcessedPtr, &noData);
    return fetchOutcome(failed, noData);
}

// Passes its own caller kind, so fetchCore does not stop early behind the last row, and a move
// back from there, such as SQL_FETCH_PRIOR, still works.
SQLRETURN BaseStatement::fetchScroll(SQLSMALLINT orientation, SQLLEN offset) {
    if (enterApi(kApiFetchScroll))
        return exitApi(SQL_ERROR);
    odbc2FetchMode = 0;
    uint64_t size = currentArd->arraySize ? currentArd->arraySize : 1;
    int noData = 0;
    int failed = fetchCore(orientation, offset, size, kFetchCallerScroll, ird->rowsProcessedPtr, &noData);
    return fetchOutcome(failed, noData);
}

SQLRETURN BaseStatement::extendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN *rowCount,
                                       SQLUSMALLINT *rowStatus) {
    if (enterApi(kApiExtendedFetch))
        return exitApi(SQL_ERROR);
    // The mode stays set after the call and sends the row statuses to this call's array instead of
    // the IRD's; the other two entry points clear it.
    odbc2FetchMode = 1;
    odbc2RowStatusPtr = rowStatus;
    uint64_t size = attributes[kAttrRowsetSize] ? attributes[kAttrRowsetSize] : 1;
    int noData = 0;
    int failed = fetchCore(SQLSMALLINT(orientation), offset, size, kFetchCallerExtended, rowCount, &noData);
    return fetchOutcome(failed, noData);
}

// --- positioning ----------------------------------------------------------------------------------

int BaseStatement::rowsetFromEnd(int64_t k, int64_t *candidate) {
    // k is negative and counts back from the last row: with 10 rows, k = -3 gives 10 - 3 + 1 = 8.
    // A shorter result can give a candidate below 1, which positionRowset settles.
    int64_t total = 0;
    if (resultRowCount(&total))
        return 1;
    *candidate = total + k + 1;
    return 0;
}

// Steps k rows from the rowset start. Before the first row, k = 4 lands on row 4 and a k of 0 or
// less finds nothing. Behind the last row the count runs back from the end, and a k of 0 or more
// finds nothing.
int BaseStatement::rowsetRelative(int64_t k, int64_t *candidate, int *noData) {
    if (rowsetStart == 0) {
        if (k <= 0)
            *noData = 1;
        else
            *candidate = k;
        return 0;
    }
    if (rowsetStart == -1) {
        if (k >= 0) {
            *noData = 1;
            return 0;
        }
        return rowsetFromEnd(k, candidate);
    }
    *candidate = rowsetStart + k;
    return 0;
}

// The new rowsetStart for the orientation; noData when the cursor ends up before or after the rows.
int BaseStatement::positionRowset(SQLSMALLINT orientation, SQLLEN offset, uint64_t rowsetSize, int callerKind,
                                  int *noData) {
    const int64_t n = int64_t(rowsetSize);
    const int64_t start = rowsetStart;
    int64_t candidate = start;
    int64_t total = -1;
    switch (orientation) {
    case SQL_FETCH_NEXT:
        // The step is the size of the previous rowset, not the new one: after rows 1 to 10 the
        // next rowset starts at 11, even when it asks for 5 rows. This is why fetchCore stores
        // lastRowsetSize after positioning.
        if (start == 0)
            candidate = 1;
        else if (rowsetRelative(int64_t(lastRowsetSize), &candidate, noData))
            return 1;
        break;
    case SQL_FETCH_FIRST:
        candidate = 1;
        break;
    case SQL_FETCH_LAST:
        if (rowsetFromEnd(-n, &candidate))
            return 1;
        break;
    case SQL_FETCH_PRIOR:
        if (start == -1 ? rowsetFromEnd(-n, &candidate) : rowsetRelative(-n, &candidate, noData))
            return 1;
        break;
    case SQL_FETCH_ABSOLUTE:
        if (offset == 0) {
            rowsetStart = 0;
            *noData = 1;
            return 0;
        }
        if (offset > 0)
            candidate = offset;
        else if (resultRowCount(&total))
            return 1;
        else
            candidate = total + offset + 1;
        break;
    case SQL_FETCH_RELATIVE:
        if (rowsetRelative(offset, &candidate, noData))
            return 1;
        break;
    case SQL_FETCH_BOOKMARK: {
        if (!useBookmarks()) {
            postErrorCode(kErrFetchType);
            return 1;
        }
        if (cursorCapabilityWord() & kCapBookmarksByRowNumber) {
            int64_t bookmark = 0;
            // fetchScroll takes the bookmark from the application's pointer and uses offset as a
            // distance: bookmark 20 with offset -5 gives row 15. For extendedFetch the offset is
            // the bookmark itself, so bookmark stays 0.
            if (callerKind == kFetchCallerScroll) {
                const auto *p = reinterpret_cast<const int64_t *>(fetchBookmarkPtr());
                if (!p) {
                    postErrorCode(kErrBookmarkValue);
                    return 1;
                }
                bookmark = *p;
            }
            rowsetStart = bookmark + offset;
        }
        // Otherwise the driver's beforeFetch has placed the rowset.
        if (rowsetStart <= 0) {
            rowsetStart = rowsetStart < 0 ? -1 : 0;
            *noData = 1;
        }
        return 0;
    }
    default:
        break;
    }
    if (*noData)
        return 0;
    // A start behind the last row is accepted here too; the row loop then finds no row and sets
    // rowsetStart to -1.
    if (candidate >= 1) {
        rowsetStart = candidate;
        return 0;
    }
    bool stays = orientation != SQL_FETCH_NEXT && orientation != SQL_FETCH_FIRST &&
                 orientation != SQL_FETCH_LAST && orientation != SQL_FETCH_PRIOR &&
                 orientation != SQL_FETCH_ABSOLUTE && orientation != SQL_FETCH_RELATIVE;
    // The candidate lies before row 1. SQL_FETCH_PRIOR from row 1 leaves the rows altogether, as
    // does a relative move back by more than a rowset. SQL_FETCH_PRIOR from row 3 with a rowset of
    // 5 falls through and is clamped to row 1.
    if ((orientation == SQL_FETCH_PRIOR && start == 1) ||
        (orientation == SQL_FETCH_RELATIVE && -offset > n) ||
        (orientation == SQL_FETCH_ABSOLUTE && -offset > total) || stays) {
        rowsetStart = 0;
        *noData = 1;
        return 0;
    }
    rowsetStart = 1;
    // SQL_FETCH_LAST gets here when the rowset is longer than the result, where starting at row 1
    // is the expected answer.
    if (orientation != SQL_FETCH_LAST)
        postWarningCode(kWarnBeforeFirstRowset);
    return 0;
}

// --- the core -------------------------------------------------------------------------------------

int BaseStatement::fetchCore(SQLSMALLINT orientation, SQLLEN offset, uint64_t rowsetSize, int callerKind,
                             SQLULEN *rowsFetchedPtr, int *noData) {
    *noData = 0;
    fillConversionContext(&cvtContext);
    if (prepareFetch(rowsetSize))
        return 1;
    const bool forwardOnly = isForwardOnly(this);
    if (callerKind == kFetchCallerFetch && rowsetStart == -1) {
        if (rowsFetchedPtr)
            *rowsFetchedPtr = 0;
        *noData = 1;
        return 0;
    }
    if (attributes[kAttrCursorType] == SQL_CURSOR_KEYSET_DRIVEN && attributes[kAttrKeysetSize] != 0 &&
        attributes[kAttrKeysetSize] < rowsetSize) {
        postErrorCode(kErrRowValue);
        return 1;
    }
    if (orientation != SQL_FETCH_NEXT && forwardOnly) {
        postErrorCodeMessage(kErrFetchType, kMsgForwardOnly);
        return 1;
    }
    // Released before anything moves: releaseHeldRowLock reads the status of the old row, which
    // the new rowset overwrites.
    if (ird->rowStatus && lockedRow != 0 && releaseHeldRowLock())
        return 1;
    if (ird->ensureRowStatusBuffer(rowsetSize, 0))
        return 1;
    if (beforeFetch())
        return 1;
    if (positionRowset(orientation, offset, rowsetSize, callerKind, noData))
        return 1;
    if (*noData) {
        if (rowsFetchedPtr)
            *rowsFetchedPtr = 0;
        return 0;
    }

    lastRowsetSize = rowsetSize;
    errorList.rowSource = &fetchRowIndex;
    const bool retrieve = (attributes[kAttrFlags] & kAttrFlagRetrieveData) != 0;
    const bool odbc3 = !(connection->environment && connection->environment->isOdbc2());
    const int lock = rowsetSize == 1 && (queryForUpdate || attributes[kAttrConcurrency] == SQL_CONCUR_LOCK);
    BaseAXD *ard = currentArd;
    const uint16_t lastColumn = lastConvertedColumn(this);
    const int64_t bindType = ard->bindType;
    if (retrieve) {
        // The offset is read once per fetch and applied to the record pointers, which change in
        // place during the row loop. That loop has no return inside, so restorePointers below is
        // reached; a return added there would leave the bindings shifted.
        int64_t bindOffset = ard->bindOffsetPtr ? *ard->bindOffsetPtr : 0;
        for (uint16_t c = 0; c <= lastColumn; ++c)
            if (BaseAXDRecord *r = ardRecord(ard, c); r && r->dataPtr)
                r->saveAndOffset(bindOffset);
    }

    uint64_t i = 0;
    uint64_t counted = 0;
    for (; i < rowsetSize; ++i) {
        rowInRowset = i;
        fetchRowIndex = i;
        XUSIZE_T before = errorList.count;
        SQLUSMALLINT status = SQL_ROW_SUCCESS;
        int failed;
        if (forwardOnly) {
            int end = 0;
            failed = fetchNextRow(&end);
            if (!failed && end)
                break;
        } else {
            failed = positionOnRow(rowsetStart + int64_t(i), &status, lock);
            if (!failed && status == SQL_ROW_NOROW)
                break;
        }
        if (!failed && retrieve && status != SQL_ROW_DELETED)
            failed = convertBoundRow(i);
        if (!failed) {
            ++counted;
            if (odbc3 && errorList.count > before && status == SQL_ROW_SUCCESS)
                status = SQL_ROW_SUCCESS_WITH_INFO;
        } else {
            status = SQL_ROW_ERROR;
            // For extendedFetch, records with internal codes 33 to 41 become warnings. A row whose
            // records are all of that kind still counts as fetched, though its status is
            // SQL_ROW_ERROR.
            if (callerKind == kFetchCallerExtended) {
                bool soft = true;
                for (XUSIZE_T k = before; k < errorList.count; ++k) {
                    XuError *e = errorList.XuErrorList::recordAt(k);
                    if (e->internalCode >= 33 && e->internalCode <= 41)
                        e->downgradeToWarning();
                    else
                        soft = false;
                }
                if (soft)
                    ++counted;
                postWarningCode(kWarnRowError);
                errorList.moveLastTo(before);
            }
            // The row's records stay readable, but one bad row does not fail the rowset.
            errorList.downgradeFrom(before);
        }
        setRowStatus(i, status);
        // The pointers advance after failed and deleted rows too, so that row i lands in element i
        // of the application's arrays.
        if (retrieve)
            for (uint16_t c = 0; c <= lastColumn; ++c)
                if (BaseAXDRecord *r = ardRecord(ard, c); r && r->dataPtr)
                    r->step(bindType);
    }

    if (retrieve)
        for (uint16_t c = 0; c <= lastColumn; ++c)
            if (BaseAXDRecord *r = ardRecord(ard, c); r && r->dataPtr)
                r->restorePointers();
    // If 7 rows are found for a rowset of 10, elements 7 to 9 become SQL_ROW_NOROW and the fetched
    // count is 7, rows with errors included.
    for (uint64_t k = i; k < rowsetSize; ++k)
        setRowStatus(k, SQL_ROW_NOROW);
    if (rowsFetchedPtr)
        *rowsFetchedPtr = i;
    if (i == 0) {
        rowsetStart = -1;
        *noData = 1;
        return 0;
    }
    SQLUSMALLINT *appStatus = odbc2FetchMode ? odbc2RowStatusPtr : ird->arrayStatusPtr;
    if (appStatus)
        for (uint64_t k = 0; k < rowsetSize; ++k)
            appStatus[k] = ird->rowStatus[k];
    rowInRowset = 0;
    // The loop left the cursor on the rowset's last row. It goes back to the first, which
    // rowInRowset 0 now names and SQLGetData reads. A forward-only cursor cannot go back, so
    // getData refuses it for larger rowsets.
    if (!forwardOnly && rowsetSize > 1) {
        SQLUSMALLINT status = 0;
        if (positionOnRow(rowsetStart, &status, lock))
            return 1;
    }
    return counted == 0 ? 1 : 0;
}

// Checks the bindings against the result and drops what reads of the previous row left behind. The
// checks by column run again when a binding changed or the ARD does not list this statement.
int BaseStatement::prepareFetch(uint64_t rowsetSize) {
    if (resultColumns == 0) {
        postErrorCode(kErrNoCursor);
        return 1;
    }
    // Only a result opened since the last fetch is before its first row on a forward-only cursor.
    if (rowsetStart == 0)
        endOfDataReached = 0;
    BaseAXD *ard = currentArd;
    int failed = 0;
    if (bindingsChanged || !ard->hasStatement(this)) {
        BaseAXDRecord *bookmark = ardRecord(ard, 0);
        if (bookmark && bookmark->dataPtr && !useBookmarks()) {
            postErrorCode(kErrInvalidDescriptorIndex);
            failed = 1;
        }
        XUSIZE_T n = ird->count() < ard->count() ? ird->count() : ard->count();
        for (XUSIZE_T c = 1; c <= n; ++c) {
            BaseAXDRecord *r = ardRecord(ard, c);
            if (!r || !r->dataPtr)
                continue;
            int16_t cType = r->conciseType;
            if (cType != SQL_C_DEFAULT && checkColumnConversion(int32_t(c), ird->record(c)->type, cType)) {
                failed = 1;
                continue;
            }
            if (rowsetSize == 1)
                columnBindingChanged(uint16_t(c));
        }
        uint16_t highest = 0;
        for (XUSIZE_T c = ard->count(); c >= 1; --c)
            if (ardRecord(ard, c)->dataPtr) {
                highest = uint16_t(c);
                break;
            }
        // Recomputed from the ARD, because another statement sharing it may have bound or unbound
        // columns without touching this statement's mark.
        highestBoundColumn = highest;
        if (failed)
            return 1;
        bindingsChanged = 0;
        if (ard->addStatement(this))
            return 1;
    }
    // With 7 result columns of which 2 are hidden, binding column 6 is refused unless the
    // workaround bit is set. lastConvertedColumn then still keeps the conversion within the
    // result.
    if (highestBoundColumn > resultColumns - hiddenColumnCount &&
        !(connection->workarounds2 & kWa2BindBeyondResult)) {
        postErrorCodeMessage(kErrInvalidDescriptorIndex, kMsgBoundBeyondResult);
        return 1;
    }
    carefulColumnPath = needsCarefulColumnPath();
    resetGetDataState();
    releasePendingConverter();
    return 0;
}

int BaseStatement::fetchNextRow(int *endOfData) {
    *endOfData = 0;
    uint64_t maxRows = attributes[kAttrMaxRows];
    // With a limit of 5, rowsetStart 4 and rowInRowset 2 the row would be number 6, so the data
    // ends. positionRowset has already moved rowsetStart to the new rowset.
    if (maxRows != 0 && rowsetStart != 0 && uint64_t(rowsetStart) + rowInRowset > maxRows) {
        *endOfData = 1;
        return 0;
    }
    if (endOfDataReached) {
        *endOfData = 1;
        return 0;
    }
    int end = 0;
    if (fetchRowFromServer(&end))
        return 1;
    if (end) {
        *endOfData = 1;
        // An end seen while kAsyncPending is set is not remembered, so the next call asks the
        // server again. Otherwise the mark holds until prepareFetch finds rowsetStart at 0.
        if (!(flags1 & kAsyncPending))
            endOfDataReached = 1;
    }
    return 0;
}

// Places the cursor on a row by its number. A row past kAttrMaxRows is reported as SQL_ROW_NOROW
// and not as a failure, so the count in countResultRows respects the limit as well.
int BaseStatement::positionOnRow(int64_t row, SQLUSMALLINT *rowStatus, int lock) {
    uint64_t maxRows = attributes[kAttrMaxRows];
    if (maxRows != 0 && row > 0 && uint64_t(row) > maxRows) {
        *rowStatus = SQL_ROW_NOROW;
        return 0;
    }
    int failed;
    if (attributes[kAttrCursorType] == SQL_CURSOR_STATIC && (cursorCapabilityWord() & kCapStaticRowCache))
        failed = cachedRowStatus(row, rowStatus);
    else
        failed = fetchRowAt(row, rowStatus);
    if (failed)
        return 1;
    if (lock && (*rowStatus == SQL_ROW_SUCCESS || *rowStatus == SQL_ROW_UPDATED))
        lockedRow = row;
    return 0;
}

// Converts the bookmark and the bound columns of the current row. Failures are gathered without
// leaving the loop, so the remaining columns are still attempted. The row number is not needed,
// because fetchCore has already stepped the record pointers to this row's elements.
int BaseStatement::convertBoundRow(uint64_t row) {
    (void)row;
    BaseAXD *ard = currentArd;
    int failed = 0;
    BaseAXDRecord *bookmark = ardRecord(ard, 0);
    if (bookmark && bookmark->dataPtr) {
        int16_t cType = bookmark->conciseType;
        BaseOutString out(bookmark->dataPtr, bookmark->octetLength, bookmark->octetLengthPtr,
                          bookmark->indicatorPtr, cType == SQL_C_WCHAR ? wideTerminatorWidth() : 1);
        resetGetDataState();
        if (cursorCapabilityWord() & kCapBookmarksByRowNumber) {
            if (cType == SQL_C_DEFAULT)
                cType = int16_t(defaultCTypeForSqlType(ird->record(0)->type, narrowDefaults()));
            failed |= convertBookmark(cType, &out);
        } else {
            failed |= carefulColumnPath ? getColumnData(0, cType, &out, false, true)
                                        : getPlainColumnData(0, cType, &out, false, true);
        }
    }
    const uint16_t last = lastConvertedColumn(this);
    for (uint16_t c = 1; c <= last; ++c) {
        BaseAXDRecord *r = ardRecord(ard, c);
        if (!r->dataPtr)
            continue;
        int16_t cType = r->conciseType;
        // Resolved here, so that a wide default gets its wide terminator.
        if (cType == SQL_C_DEFAULT)
            cType = int16_t(defaultCTypeForSqlType(ird->record(c)->type, narrowDefaults()));
        BaseOutString out(r->dataPtr, r->octetLength, r->octetLengthPtr, r->indicatorPtr,
                          cType == SQL_C_WCHAR ? wideTerminatorWidth() : 1);
        resetGetDataState();
        failed |= carefulColumnPath ? getColumnData(c, cType, &out, false, true)
                                    : getPlainColumnData(c, cType, &out, false, true);
    }
    return failed ? 1 : 0;
}

// The bookmark is the row number: rowsetStart 11 with rowInRowset 2 gives 13. An IRD record
// without a type is treated as SQL_INTEGER. No chunk state is passed, so the conversion starts
// afresh each time.
int BaseStatement::convertBookmark(int16_t cType, BaseOutString *out) {
    int64_t value = rowsetStart + int64_t(rowInRowset);
    const BaseRecord *r = ird->record(0);
    BaseCvtColumn column = {r->type ? r->type : SQL_INTEGER, 19, 0, 0, 0};
    return convertColumnValue(&cvtContext, nullptr, 0, column, cType, *out, &value, sizeof value, VC_BIGINT);
}

int BaseStatement::releaseHeldRowLock() {
    SQLUSMALLINT status = rowInRowset < ird->rowStatusCount ? ird->rowStatus[rowInRowset] : SQL_ROW_NOROW;
    int64_t row = lockedRow;
    // Cleared before the release is tried, so a failure is reported once and the next fetch does
    // not try again.
    lockedRow = 0;
    if (status == SQL_ROW_DELETED || status == SQL_ROW_NOROW || status == SQL_ROW_ADDED ||
        status == SQL_ROW_ERROR)
        return 0;
    if (releaseRowLock(row)) {
        setRowStatus(rowInRowset, SQL_ROW_ERROR);
        return 1;
    }
    return 0;
}

void BaseStatement::setRowStatus(uint64_t row, SQLUSMALLINT status) {
    if (row < ird->rowStatusCount)
        ird->rowStatus[row] = status;
}

bool BaseStatement::isCurrentRowReadable() {
    SQLUSMALLINT status = currentRowStatus();
    return status != SQL_ROW_NOROW && status != SQL_ROW_DELETED && status != SQL_ROW_ERROR;
}

// An index outside the buffer reads as SQL_ROW_NOROW, so isCurrentRowReadable refuses it.
SQLUSMALLINT BaseStatement::currentRowStatus() const {
    return rowInRowset < ird->rowStatusCount ? ird->rowStatus[rowInRowset] : SQL_ROW_NOROW;
}

// The highest row found with O(log n) probes: doubling exponents, then halving on row numbers.
int BaseStatement::countResultRows(int64_t *count) {
    *count = 0;
    // A probe returns 1 on failure and puts its answer in present. Deleted rows count as present,
    // and the search relies on rows being numbered without gaps. Probes take no note of locks.
    auto exists = [this](int64_t row, bool *present) {
        SQLUSMALLINT status = SQL_ROW_NOROW;
        if (positionOnRow(row, &status, 0))
            return 1;
        *present = status != SQL_ROW_NOROW;
        return 0;
    };
    auto power = [](int j) -> int64_t { return j >= 31 ? 0x7FFFFFFF : int64_t(1) << j; };
    bool present = false;
    if (exists(2, &present))
        return 1;
    if (!present) {
        if (exists(1, &present))
            return 1;
        *count = present ? 1 : 0;
        return 0;
    }
    int low = 1; // P[low] exists
    int high = 0;
    // The exponent doubles, so the probes are rows 4, 16, 256, 65536 and 0x7FFFFFFF. With 100
    // rows, 16 exists and 256 does not, leaving low at 4 and high at 8.
    for (int j = 2; j <= 32; j *= 2) {
        if (exists(power(j), &present))
            return 1;
        if (!present) {
            high = j;
            break;
        }
        low = j;
    }
    if (high == 0) {
        *count = power(32);
        return 0;
    }
    // Narrows the exponents to neighbours: for 100 rows, 64 exists and 128 does not, so low
    // becomes 6 and the last row lies between 64 and 127.
    while (high - low > 1) {
        int mid = low + (high - low) / 2;
        if (exists(power(mid), &present))
            return 1;
        if (present)
            low = mid;
        else
            high = mid;
    }
    int64_t first = power(low);
    // Exponents from 31 up name the same capped row. Had it existed, high would be 0, so low is at
    // most 30 here.
    int64_t last = power(low + 1) - 1;
    while (first < last) {
        // Rounded up so that mid lies above first: with 100 and 101 left it probes 101. Rounding
        // down would probe 100 again and never end.
        int64_t mid = first + (last - first + 1) / 2;
        if (exists(mid, &present))
            return 1;
        if (present)
            first = mid;
        else
            last = mid - 1;
    }
    *count = first;
    return 0;
}
