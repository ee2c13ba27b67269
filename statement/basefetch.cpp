// SQLBindCol: the ARD records that the fetch converts into.
#include "basefetch.h"
#include "basedsc.h"
#include "basestmt.h"

namespace {

// Binds an application buffer to a result column by filling the column's ARD record, and takes
// bindings away again. fixedSizeOf supplies the buffer size and the datetime or interval code of
// the C type, from the interval range, the table or else the caller's length. Binding and
// unbinding both keep highestBoundColumn in step with the records and make the descriptor forget
// its statements, so that a later fetch checks the bindings against the result before it converts.
constexpr uint16_t kErrInvalidBufferType = 62;
constexpr uint64_t kWa2OldDateCodes = 0x800;

// The fixed buffer size of a C type (0: the application's buffer length) and its datetime or
// interval code.
struct FixedCType {
    int16_t cType;
    int64_t octetLength;
    int16_t code;
};

constexpr FixedCType kFixedCTypes[] = {
    {SQL_C_LONG, 4, 0},
    {SQL_C_SLONG, 4, 0},
    {SQL_C_ULONG, 4, 0},
    {SQL_C_FLOAT, 4, 0},
    {SQL_C_SHORT, 2, 0},
    {SQL_C_SSHORT, 2, 0},
    {SQL_C_USHORT, 2, 0},
    {SQL_C_DOUBLE, 8, 0},
    {SQL_C_SBIGINT, 8, 0},
    {SQL_C_UBIGINT, 8, 0},
    {SQL_C_TYPE_DATE, 6, 1},
    {SQL_C_TYPE_TIME, 6, 2},
    {SQL_C_TYPE_TIMESTAMP, 16, 3},
    {SQL_C_GUID, 16, 0},
    {SQL_C_TINYINT, 1, 0},
    {SQL_C_STINYINT, 1, 0},
    {SQL_C_UTINYINT, 1, 0},
    {SQL_C_BIT, 1, 0},
};

void fixedSizeOf(int16_t cType, int64_t bufferLength, int64_t *length, int16_t *code) {
    *length = bufferLength;
    *code = 0;
    // The interval code follows from the C type number: SQL_C_INTERVAL_YEAR is 101 and gives 1,
    // SQL_C_INTERVAL_MINUTE_TO_SECOND is 113 and gives 13. The size is fixed, whatever buffer
    // length the caller passed.
    if (cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
        *length = 28;
        *code = int16_t(cType - 100);
        return;
    }
    for (const FixedCType &f : kFixedCTypes)
        if (f.cType == cType) {
            *length = f.octetLength;
            *code = f.code;
            return;
        }
}

} // namespace

SQLRETURN BaseStatement::bindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                                 SQLLEN bufferLength, SQLLEN *indicator) {
    if (enterApi(kApiBindCol))
        return exitApi(SQL_ERROR);
    // The words of the static, dynamic and keyset-driven cursors.
    if (column == 0 && connection->cursorCapabilities[0] == 0 && connection->cursorCapabilities[1] == 0 &&
        connection->cursorCapabilities[2] == 0) {
        postErrorCode(kErrNotImplemented);
        return exitApi(SQL_ERROR);
    }
    BaseAXD *ard = currentArd;
    // Grown first, as record(column) below needs the record to exist: binding column 5 on an ARD
    // of 2 records extends it to 5.
    if (column > ard->count() && ard->setCount(column))
        return exitApi(SQL_ERROR);
    bindingsChanged = 1;
    auto *r = static_cast<BaseAXDRecord *>(ard->record(column));
    if (value) {
        bool odbc2 = connection->environment && connection->environment->isOdbc2();
        // Old date codes are mapped before the lookup, since kFixedCTypes lists the SQL_C_TYPE_
        // forms alone.
        if (odbc2 || (connection->workarounds2 & kWa2OldDateCodes))
            cType = SQLSMALLINT(modernDateType(cType));
        if (!isKnownCType(cType) || cType == SQL_ARD_TYPE) {
            postErrorCode(kErrInvalidBufferType);
            return exitApi(SQL_ERROR);
        }
        int64_t length;
        int16_t code;
        fixedSizeOf(cType, bufferLength, &length, &code);
        r->type = cType;
        r->conciseType = cType;
        r->datetimeIntervalCode = code;
        r->dataPtr = value;
        r->octetLengthPtr = indicator;
        r->indicatorPtr = indicator;
        r->octetLength = length;
        r->precision = int16_t(length);
        if (column > highestBoundColumn)
            highestBoundColumn = column;
    } else {
        if (checkUnbindColumn(column))
            return exitApi(SQL_ERROR);
        r->dataPtr = nullptr;
        // With columns 1, 2 and 5 bound, unbinding 5 brings the mark down to 2. The scan ends at
        // 1, so a bookmark binding in column 0 does not count, and an ARD without other bindings
        // gives 0.
        uint16_t highest = 0;
        for (XUSIZE_T c = ard->count(); c >= 1; --c)
            if (ard->record(c)->dataPtr) {
                highest = uint16_t(c);
                break;
            }
        highestBoundColumn = highest;
    }
    // Other statements sharing an explicit ARD check the binding again too.
    ard->forgetStatements();
    return exitApi(SQL_SUCCESS);
}

int BaseStatement::unbindAllColumns() {
    dropCallArgumentDescriptor();
    if (checkUnbindColumn(0))
        return 1;
    BaseAXD *ard = currentArd;
    if (ard) {
        // The bookmark record is cleared separately, because count() numbers the columns from 1
        // and leaves record 0 out.
        if (ard->records.count)
            ard->record(0)->dataPtr = nullptr;
        if (ard->setCount(0))
            return 1;
        ard->forgetStatements();
    }
    bindingsChanged = 0;
    highestBoundColumn = 0;
    return 0;
}
