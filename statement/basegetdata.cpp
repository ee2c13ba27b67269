// SQLGetData and the column reads that it shares with the bound-column conversion of the fetch:
// values converted whole by the database layer, or streamed through a converter piece by piece.
#include "basedsc.h"
#include "basefetch.h"
#include "basestmt.h"
#include "tfilsink.h"
#include "tfilsrc.h"
#include "xudataconverter.h"
#include "xudatasink.h"
#include "xudatasource.h"
#include "xumsg.h"

namespace {

// Serves SQLGetData and reads single column values, for it and for the bound columns of a fetch.
// getData checks the cursor, the column and the order of calls, decides whether the call continues
// an earlier piece, then reads through getColumnData or getPlainColumnData. Those choose between
// the row cache, a stream held in columnStream and a read by the database layer. The getData
// fields remember the column, C type and progress between calls, so a fetch has to reset them
// before another row is read.
constexpr uint16_t kErrInvalidBufferType = 62;
constexpr uint16_t kErrNoCursor = 44;
constexpr uint16_t kErrCursorPosition = 99;
constexpr uint16_t kMsgLongColumnNoRoom = 6008;
constexpr uint16_t kMsgColumnSuffix = CVT_MSG_COLUMN_SUFFIX;

constexpr uint32_t kCapDriverBookmarks = 0x40;
constexpr uint32_t kCapBookmarksByRowNumber = 0x400000;
constexpr uint32_t kCapStaticRowCache = 0x800000;

constexpr uint64_t kWaEmptyIsNull = 0x80;
constexpr uint64_t kWa2LongLengthWithoutRoom = 0x100;
constexpr uint64_t kWa2EmptyIsZeroByte = 0x1000;

bool isLongType(int32_t t) { return t == SQL_LONGVARCHAR || t == SQL_LONGVARBINARY || t == SQL_WLONGVARCHAR; }
bool isBinaryType(int32_t t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
bool isTextCType(int32_t c) { return c == SQL_C_CHAR || c == SQL_C_WCHAR; }

BaseIRDRecord *irdRecord(BaseIRD *ird, uint16_t column) {
    return column < ird->records.count ? static_cast<BaseIRDRecord *>(ird->record(column)) : nullptr;
}

// The value just read is empty (length 0 through the length pointer).
bool isEmptyValue(const BaseOutString *out) { return out->lengthAt(0) == 0; }

// Bytes a piece fills: the buffer less its terminator.
int64_t pieceRoom(const BaseOutString &out, int32_t cType) {
    // A buffer of 10 bytes leaves 9 for SQL_C_CHAR and 8 for wide text with a terminator of two
    // bytes. A wide buffer of 1 byte leaves 0, not a negative count.
    if (out.bufferLength <= 0)
        return 0;
    if (cType == SQL_C_CHAR)
        return out.bufferLength - 1;
    if (cType == SQL_C_WCHAR)
        return out.terminatorWidth == 2 ? (out.bufferLength < 2 ? 0 : out.bufferLength - 2)
                                        : out.bufferLength - 1;
    return out.bufferLength;
}

} // namespace

// --- statement state ------------------------------------------------------------------------------

void BaseStatement::fillConversionContext(BaseCvtContext *ctx) {
    // Runs at the start of a fetch and of SQLGetData, so a changed connection setting applies from
    // the next call. The statement's own converter set goes before the connection's, and an unset
    // application code page means UTF-8.
    const BaseConnection *c = connection;
    ctx->numbers.roundingMode = c->roundingMode;
    ctx->numbers.doubleToStringPrecision = c->doubleToStringPrecision;
    ctx->numbers.timestampTruncation = c->timestampTruncation;
    bindConverterSet(ctx, converterSet ? converterSet : c->converterSet);
    ctx->appCodePage = c->appCodePage ? c->appCodePage : CP_UTF8;
    ctx->appMaxBytes = c->appMaxCharBytes;
    ctx->wideCodePage = c->wideCodePage;
    ctx->odbcVersion = c->environment && c->environment->isOdbc2() ? 2 : 3;
    ctx->getDataLength = int32_t(c->getDataLength);
    ctx->workarounds = uint32_t(c->workarounds);
    ctx->workarounds2 = uint32_t(c->workarounds2);
    ctx->usePositiveScale = c->usePositiveScale;
    ctx->columnSizeAsCharacter = c->columnSizeAsCharacter;
}

void BaseStatement::resetGetDataState() {
    getDataColumn = 0;
    getDataCType = 0;
    getDataComplete = 0;
    getDataReturned = 0;
    getDataChunks.startColumn();
}

// The converter goes first, because it may still read its value from the spool sink. Both pointers
// are cleared, so a second call does nothing. A converter that reports itself as kept is let go
// here without being returned.
void BaseStatement::releasePendingConverter() {
    if (columnStream) {
        if (!columnStream->converterKept())
            returnDataConverter(columnStream, columnStreamKind);
        columnStream = nullptr;
    }
    if (spoolSink) {
        returnDataSink(spoolSink, XuDataSink::kTmpFile);
        spoolSink = nullptr;
    }
}

// Puts the cursor before the first row; with rowsetStart at 0, prepareFetch treats the result as
// newly opened.
void BaseStatement::resetFetchState() {
    rowsetStart = 0;
    rowInRowset = 0;
    lastRowsetSize = 0;
    endOfDataReached = 0;
    odbc2FetchMode = 0;
    resetGetDataState();
    releasePendingConverter();
}

bool BaseStatement::servedFromRowCache() const {
    return attributes[kAttrCursorType] == SQL_CURSOR_STATIC && (cursorCapabilityWord() & kCapStaticRowCache) &&
           rowCache[0] != nullptr;
}

// Tells whether reads must go through getColumnData, which puts the length limit and the
// workarounds around the plain read. The answer is kept in carefulColumnPath and worked out again
// for each fetch and SQLGetData, as attributes can change in between.
int BaseStatement::needsCarefulColumnPath() const {
    return attributes[kAttrMaxLength] != 0 ||
           (attributes[kAttrCursorType] == SQL_CURSOR_STATIC &&
            (cursorCapabilityWord() & kCapStaticRowCache)) ||
           (connection->workarounds2 & (kWa2LongLengthWithoutRoom | kWa2EmptyIsZeroByte)) ||
           (connection->workarounds & kWaEmptyIsNull);
}

// Describes the column from its IRD record and converts a value that has already been fetched. The
// chunk state is passed while getData has getDataPieces set; a bound column converts without it,
// from the start of the value.
int BaseStatement::convertFetchedValue(uint16_t column, SQLSMALLINT cType, BaseOutString *out,
                                       const void *value, XUSIZE_T length, int32_t valueClass) {
    const BaseIRDRecord *r = irdRecord(ird, column);
    if (!r) {
        postErrorCode(kErrInvalidDescriptorIndex);
        return 1;
    }
    BaseCvtColumn description = {r->type, isLengthType(r->type) ? r->length : r->precision, r->scale,
                                 (r->flags & BaseRecord::kUnsigned) != 0, r->codePage};
    if (cType == SQL_C_DEFAULT)
        cType = SQLSMALLINT(defaultCTypeForSqlType(r->type, narrowDefaults()));
    return convertColumnValue(&cvtContext, getDataPieces ? &getDataChunks : nullptr, column, description,
                              cType, *out, value, length, valueClass);
}

// --- SQLGetData -----------------------------------------------------------------------------------

SQLRETURN BaseStatement::getData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                                 SQLLEN bufferLength, SQLLEN *indicator) {
    if (enterApi(kApiGetData))
        return exitApi(SQL_ERROR);
    fillConversionContext(&cvtContext);
    carefulColumnPath = needsCarefulColumnPath();
    BaseOutString out(value, bufferLength, indicator, indicator,
                      cType == SQL_C_WCHAR ? wideTerminatorWidth() : 1);
    if (rowsetStart == 0 || rowsetStart == -1) {
        postErrorCode(kErrNoCursor);
        return exitApi(SQL_ERROR);
    }
    // The fetch leaves a forward-only cursor on the last row it read and cannot go back to the
    // others, so larger rowsets are refused.
    if (attributes[kAttrCursorType] == SQL_CURSOR_FORWARD_ONLY && lastRowsetSize > 1) {
        postErrorCode(kErrCursorPosition);
        return exitApi(SQL_ERROR);
    }
    uint32_t capabilities = cursorCapabilityWord();
    if (column == 0) {
        if (!useBookmarks()) {
            postErrorCode(kErrInvalidDescriptorIndex);
            return exitApi(SQL_ERROR);
        }
        // Row-number bookmarks are computed, so they bypass the piece logic below, and a repeated
        // call gives the value again.
        if (capabilities & kCapBookmarksByRowNumber) {
            if (cType == SQL_C_DEFAULT)
                cType = SQLSMALLINT(defaultCTypeForSqlType(ird->record(0)->type, narrowDefaults()));
            return exitApi(convertBookmark(cType, &out) ? SQL_ERROR : SQL_SUCCESS);
        }
        if (!(capabilities & kCapDriverBookmarks)) {
            postErrorCode(kErrInvalidDescriptorIndex);
            return exitApi(SQL_ERROR);
        }
    }
    if (column > resultColumns - hiddenColumnCount) {
        postErrorCode(kErrInvalidDescriptorIndex);
        return exitApi(SQL_ERROR);
    }
    if (column <= highestBoundColumn || column < getDataColumn) {
        uint16_t extensions = 0;
        if (connection->getInfoUShort(SQL_GETDATA_EXTENSIONS, &extensions))
            return exitApi(SQL_ERROR);
        const BaseRecord *bound = column < currentArd->records.count ? currentArd->record(column) : nullptr;
        bool isBound = bound && bound->dataPtr;
        // With column 3 bound highest, reading column 2 needs SQL_GD_ANY_COLUMN, and SQL_GD_BOUND
        // as well if 2 is bound itself. Going back to a column before the last one read needs
        // SQL_GD_ANY_ORDER.
        if ((column <= highestBoundColumn &&
             (!(extensions & SQL_GD_ANY_COLUMN) || (!(extensions & SQL_GD_BOUND) && isBound))) ||
            (column < getDataColumn && !(extensions & SQL_GD_ANY_ORDER))) {
            postErrorCode(kErrInvalidDescriptorIndex);
            return exitApi(SQL_ERROR);
        }
    }
    errorList.rowSource = &rowInRowset;
    getDataColumnTag = column;
    errorList.columnSource = &getDataColumnTag;
    if (!isCurrentRowReadable()) {
        postErrorCode(currentRowStatus() == SQL_ROW_NOROW ? kErrNoCursor : kErrCursorPosition);
        return exitApi(SQL_ERROR);
    }
    const BaseIRDRecord *r = irdRecord(ird, column);
    if (!r) {
        postErrorCode(kErrInvalidDescriptorIndex);
        return exitApi(SQL_ERROR);
    }
    // Mapped before the comparison with getDataCType, so the old and the new code of one date type
    // count as the same type.
    if (connection->environment && connection->environment->isOdbc2())
        cType = SQLSMALLINT(modernDateType(cType));
    if (cType == SQL_C_DEFAULT)
        cType = SQLSMALLINT(defaultCTypeForSqlType(r->type, narrowDefaults()));
    if (cType == SQL_C_WCHAR)
        out.terminatorWidth = wideTerminatorWidth();

    bool continuing = false;
    // getDataCType is set once a call read the column (column 0 is a column too).
    if (column == getDataColumn && getDataCType != 0) {
        if (getDataComplete) {
            if (indicator)
                *indicator = 0;
            return exitApi(SQL_NO_DATA);
        }
        if (cType != getDataCType) {
            // A new C type is accepted while nothing has been delivered, and the read then starts
            // afresh. Once a piece has gone out, the offset belongs to the old conversion and a
            // change is refused.
            if (getDataChunks.offset != 0) {
                postErrorCode(kErrInvalidBufferType);
                return exitApi(SQL_ERROR);
            }
            releasePendingConverter();
            getDataChunks.startColumn();
            getDataReturned = 0;
        } else {
            continuing = true;
        }
    } else {
        getDataColumn = column;
        getDataChunks.startColumn();
        getDataReturned = 0;
        getDataComplete = 0;
        releasePendingConverter();
    }
    // SQL_ARD_TYPE is a placeholder at this point; getColumnData replaces it with the ARD's type
    // and makes this check itself.
    if (cType != SQL_ARD_TYPE && checkColumnConversion(column, r->type, cType))
        return exitApi(SQL_ERROR);

    XUSIZE_T before = errorList.count;
    // Set around the read alone, so that convertFetchedValue uses getDataChunks here and not
    // during a fetch.
    getDataPieces = 1;
    int failed = cType == SQL_ARD_TYPE || carefulColumnPath
                     ? getColumnData(column, cType, &out, continuing, false)
                     : getPlainColumnData(column, cType, &out, continuing, false);
    getDataPieces = 0;

    XuError *last = errorList.count > before ? errorList.XuErrorList::recordAt(errorList.count - 1) : nullptr;
    bool anyError = failed != 0;
    for (XUSIZE_T k = before; k < errorList.count && !anyError; ++k)
        anyError = !errorList.XuErrorList::recordAt(k)->isWarning();
    getDataCType = cType;
    // A truncation warning as the last new record, with no error among them, means that more of
    // the value is to come. Any other outcome ends the column, and the next call for it gets
    // SQL_NO_DATA. An open columnStream keeps its own position and needs no offset here.
    if (!last || anyError || last->internalCode != kErrStringTruncated) {
        getDataComplete = 1;
    } else if (!columnStream) {
        // One piece went out: the next call starts behind it.
        int64_t room = pieceRoom(out, cType);
        XUSIZE_T advance = getDataChunks.advance;
        // Binary data as text takes two hex digits per byte: a char buffer of 11 has room for 10
        // digits, so the offset moves by 5 bytes. An advance reported by the conversion goes
        // before this estimate.
        if (isTextCType(cType) && isBinaryType(r->type))
            room /= 2;
        getDataChunks.offset += advance ? advance : XUSIZE_T(room);
        getDataChunks.advance = 0;
        getDataReturned += room;
        if (getDataChunks.finished)
            getDataComplete = 1;
    }
    return exitApi(failed ? SQL_ERROR : SQL_SUCCESS);
}

// --- column reads ---------------------------------------------------------------------------------

int BaseStatement::getPlainColumnData(uint16_t column, SQLSMALLINT cType, BaseOutString *out, bool continuing,
                                      bool boundColumn) {
    const BaseIRDRecord *r = irdRecord(ird, column);
    if (!r) {
        postErrorCode(kErrInvalidDescriptorIndex);
        return 1;
    }
    // Streaming needs both a driver that streams the SQL type and a C type that can go out in
    // pieces. The row cache still goes first.
    bool streamed =
        ((isLengthType(r->type) && streamsCharBinary) || (isLongType(r->type) && streamsLongData)) &&
        (cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY);
    if (servedFromRowCache())
        return getCachedColumnData(column, cType, out);
    if (streamed)
        return readStreamedColumn(column, cType, out, continuing, boundColumn);
    return getServerColumnData(column, cType, out);
}

// Delivers a value through a converter whose sink is the application's buffer. The first call
// opens the stream; while the value does not fit, columnStream stays open and the next call
// carries on from there. Bound columns pass continuing as false, so they start a new stream and
// release the one before.
int BaseStatement::readStreamedColumn(uint16_t column, SQLSMALLINT cType, BaseOutString *out, bool continuing,
                                      bool boundColumn) {
    (void)boundColumn;
    BaseIRDRecord *r = irdRecord(ird, column);
    if (!continuing || !columnStream) {
        releasePendingConverter();
        if (r->sink)
            static_cast<XuMemorySink *>(r->sink)->setBuffer(out->buffer, out->bufferLength);
        else if (!(r->sink = takeMemorySink(out->buffer, out->bufferLength)))
            return 1;
        r->sink->setKept(1);
        int isNull = 0;
        XuDataConverter *converter = nullptr;
        if (openColumnStream(column, cType, r->sink, &isNull, r, &converter))
            return 1;
        if (isNull || !converter)
            return out->writeNull(terminatorWidthForCType(connection->wideCodePage, cType));
        columnStream = converter;
        columnStreamKind = converter->kind();
        // A remaining length of -1 is unknown and would be reported as SQL_NO_TOTAL. In this mode
        // the value is spooled to a temporary file before the first piece is converted.
        if (connection->getDataLength == 2 && converter->remaining() == -1) {
            auto *spool = static_cast<XuTmpFileSink *>(takeDataSink(XuDataSink::kTmpFile));
            auto *spoolSource = static_cast<XuTmpFileSource *>(takeDataSource(XuDataSource::kTmpFile));
            XuDataSource *old = nullptr;
            int failed = !spool || !spoolSource || converter->spool(spool, spoolSource, &old);
            // The spooled value is read from the sink in place: it stays until the stream ends.
            spoolSink = spool;
            if (old)
                returnDataSource(old, old->kind());
            if (failed) {
                // A source that the converter has already taken stays with it; one that it has not
                // is returned here. releasePendingConverter then deals with the converter and the
                // spool sink.
                if (spoolSource && spoolSource != converter->source())
                    returnDataSource(spoolSource, XuDataSource::kTmpFile);
                releasePendingConverter();
                return 1;
            }
        }
    } else {
        static_cast<XuMemorySink *>(r->sink)->setBuffer(out->buffer, out->bufferLength);
        if (columnStream->prepareOutput())
            return 1;
    }
    if (columnStream->convert())
        return 1;
    auto *sink = static_cast<XuMemorySink *>(r->sink);
    int64_t written = sink->used();
    if (sink->truncated()) {
        // The stream does not need the offset to continue, but a value above 0 makes getData
        // refuse a change of C type midway.
        if (written > 0)
            getDataChunks.offset += XUSIZE_T(written);
        int64_t rest = columnStream->remaining();
        // Reports what was left before this call: 40 bytes written with 60 remaining gives 100,
        // and the next call then gives 60.
        out->setLength(rest == -1 ? SQL_NO_TOTAL : rest + written);
        XuError *record = postWarningCode(kErrStringTruncated);
        if (!record->isFrozen()) {
            char16_t suffix[128];
            record->columnNumber = column;
            if (loadMessageText(suffix, kMsgColumnSuffix, 128)) {
                record->appendTextW(suffix);
                record->text.restartInserts();
                record->addSigned(column);
            }
        }
        return 0;
    }
    out->setLength(written);
    releasePendingConverter();
    return 0;
}

// Puts the length limit and the workarounds around the plain read. SQL_ARD_TYPE is resolved first,
// since the steps below depend on the actual C type.
int BaseStatement::getColumnData(uint16_t column, SQLSMALLINT cType, BaseOutString *out, bool continuing,
                                 bool boundColumn) {
    if (cType == SQL_ARD_TYPE) {
        const BaseRecord *a = column < currentArd->records.count ? currentArd->record(column) : nullptr;
        cType = a ? static_cast<const BaseAXDRecord *>(a)->conciseType : SQL_C_DEFAULT;
        const BaseIRDRecord *r = irdRecord(ird, column);
        if (cType == SQL_C_DEFAULT && r)
            cType = SQLSMALLINT(defaultCTypeForSqlType(r->type, narrowDefaults()));
        if (r && checkColumnConversion(column, r->type, cType))
            return 1;
    }
    const BaseIRDRecord *r = irdRecord(ird, column);
    if (!r) {
        postErrorCode(kErrInvalidDescriptorIndex);
        return 1;
    }
    int failed;
    uint64_t maxLength = attributes[kAttrMaxLength];
    int64_t cap = int64_t(maxLength) - getDataReturned;
    // Turns the remaining allowance into buffer bytes. With a limit of 10 and nothing returned
    // yet, text needs 11 with its terminator, and SQL_LONGVARBINARY as hex digits needs 21.
    if (isTextCType(cType))
        cap = (r->type == SQL_LONGVARBINARY ? cap * 2 : cap) + 1;
    if (maxLength != 0 && isLongType(r->type) && cap < out->bufferLength) {
        // The value is cut at the limit as if it ended there: no truncation is reported.
        int64_t given = out->bufferLength;
        out->bufferLength = cap < 0 ? 0 : cap;
        XUSIZE_T before = errorList.count;
        failed = servedFromRowCache() ? getCachedColumnData(column, cType, out)
                                      : getServerColumnData(column, cType, out);
        out->bufferLength = given;
        bool onlyWarnings = !failed;
        for (XUSIZE_T k = before; k < errorList.count && onlyWarnings; ++k)
            onlyWarnings = errorList.XuErrorList::recordAt(k)->isWarning();
        int64_t length = out->lengthAt(0);
        // The shortened buffer made the conversion warn of truncation. That last record is dropped
        // and the limit is reported as the length, 10 for the plain text case above. With no new
        // record left, getData treats the column as finished.
        if (onlyWarnings && errorList.count > before) {
            errorList.discardLast();
            int64_t reported = isTextCType(cType) ? cap - 1 : cap;
            if (length != SQL_NULL_DATA)
                out->setLength(reported < 0 ? 0 : reported);
        }
        return failed;
    }
    // With no room for any data, the answer is a length taken from the connection and a truncation
    // warning; the value itself is not read.
    if ((connection->workarounds2 & kWa2LongLengthWithoutRoom) && isLongType(r->type) &&
        pieceRoom(*out, cType) <= 0) {
        out->setLength(int64_t(connection->longDataBufferSize));
        postWarningCodeMessage(kErrStringTruncated, kMsgLongColumnNoRoom)->addUnsigned(column);
        return 0;
    }
    failed = getPlainColumnData(column, cType, out, continuing, boundColumn);
    if (failed)
        return 1;
    // Null goes before the zero byte: with both bits set, an empty value becomes null and the next
    // step is not reached.
    if ((connection->workarounds & kWaEmptyIsNull) && isEmptyValue(out))
        return out->writeNull(terminatorWidthForCType(connection->wideCodePage, cType));
    // The empty value is reported as one byte long, even when the buffer has no room for that
    // byte.
    if ((connection->workarounds2 & kWa2EmptyIsZeroByte) && isEmptyValue(out)) {
        if (out->buffer && out->bufferLength > 0)
            *static_cast<char *>(out->buffer) = 0;
        out->setLength(1);
    }
    return 0;
}

int BaseStatement::getCatalogColumnData(uint16_t column, SQLSMALLINT cType, BaseOutString *out) {
    // Catalog results are served by the database layer's column read until the catalog row
    // source exists.
    return getServerColumnData(column, cType, out);
}
