/*
 * Copies descriptor records between application and implementation kinds, moves bound application
 * pointers from row to row, and answers type-derived sizes. Each copyFrom override runs its base
 * class version first and then adds its own fields. The owner's flags tell which kind the source
 * is, and thereby which cast is valid. Texts are private copies unless a borrowed flag is set, and
 * the destructors free accordingly. A parameter record stores only the number of its APD record
 * and looks the value up through the statement link on each call, while a current-of-cursor record
 * holds the value itself.
 */
#include "basedscr.h"

#include <cstring>

#include "baseconn.h"
#include "basecvt.h"
#include "basedsc.h"
#include "baseerr.h"
#include "xudatasink.h"
#include "xumemory.h"
#include "xutextw.h"

namespace {

char16_t *copyText(const char16_t *text) { return text ? dupWide(text) : nullptr; }

// Replaces *target (freed unless borrowed) by a private copy of source; 0 or 1.
int replaceText(char16_t **target, uint8_t *borrowed, const char16_t *source) {
    char16_t *copy = nullptr;
    // A null source is a request to clear the text, so only a non-null source without a copy
    // counts as out of memory. *target is still untouched at that point.
    if (source && !(copy = copyText(source)))
        return 1;
    // The old text goes only after the copy exists, so source may be the same text as *target.
    if (!*borrowed)
        ramFree(*target);
    *target = copy;
    *borrowed = 0;
    return 0;
}

// Leaves the pointer as it was, which suits the destructor that calls it, where the field is not
// read again.
void freeText(char16_t *text, uint8_t borrowed) {
    if (!borrowed)
        ramFree(text);
}

// Strides are counted in bytes, so the step goes through char *: an SQLLEN pointer advanced by 8
// moves 8 bytes, not eight elements.
template <typename T> T *advance(T *p, int64_t bytes) {
    return reinterpret_cast<T *>(reinterpret_cast<char *>(p) + bytes);
}

} // namespace

// --- BaseRecord ----------------------------------------------------------------------------

BaseRecord::~BaseRecord() { clearName(); }

// Resetting the flag along with the pointer matters: a name stored later is a private copy and has
// to be freed.
void BaseRecord::clearName() {
    if (!nameBorrowed)
        ramFree(name);
    name = nullptr;
    nameBorrowed = 0;
}

int BaseRecord::setName(const char16_t *text, XUSIZE_T units) {
    char16_t *copy = nullptr;
    // The copy is made before clearName, so text may point into the current name, and a failure
    // keeps the old name.
    if (text && !(copy = dupWideN(text, units)))
        return 1;
    clearName();
    name = copy;
    return 0;
}

int BaseRecord::isApplication() const { return owner && owner->isApplication(); }
int BaseRecord::isRowImplementation() const { return owner && owner->isRowImplementation(); }
int BaseRecord::isParameterImplementation() const {
    return owner && owner->implementation && !owner->rowImplementation;
}
int BaseRecord::isCurrentOfCursor() const { return owner && owner->currentOfCursor; }

// ODBC numbers the date and time types 91 to 93 and the intervals 101 to 113 without gaps, so two
// range tests are enough. SQL_TYPE_TIME (92) gives 9, and a character type comes back unchanged.
int16_t BaseRecord::verboseType() const {
    if (type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP)
        return SQL_DATETIME;
    if (type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND)
        return SQL_INTERVAL;
    return type;
}

// The source must be another record, since the name is cleared before the source's name is read.
// After a failure the other fields are already copied and the name is null.
int BaseRecord::copyFrom(const BaseRecord *source) {
    // Buffer and indicator addresses are passed on only between two application records; in other
    // pairings the target keeps its own.
    if (isApplication() && source->isApplication()) {
        dataPtr = source->dataPtr;
        indicatorPtr = source->indicatorPtr;
    }
    datetimeIntervalCode = source->datetimeIntervalCode;
    datetimeIntervalPrecision = source->datetimeIntervalPrecision;
    length = source->length;
    nullable = source->nullable;
    octetLength = source->octetLength;
    octetLengthPtr = source->octetLengthPtr;
    longDataLength = source->longDataLength;
    clearName();
    const char16_t *sourceName = nullptr;
    if (source->isRowImplementation()) {
        type = source->type;
        precision = source->precision;
        scale = source->scale;
        // With a negative scale turned into 0, displaySize gives 19 for the timestamp.
        if (type == SQL_TYPE_TIMESTAMP && scale < 0)
            scale = 0;
        // A result column's name goes only to another result column record, a parameter's name to
        // anything but one.
        if (isRowImplementation())
            sourceName = source->name;
    } else if (source->isParameterImplementation()) {
        const auto *ipd = static_cast<const BaseIPDRecord *>(source);
        type = source->type;
        // A parameter hands on its saved precision and scale, which may differ from the current
        // fields.
        precision = ipd->savedPrecision;
        scale = ipd->savedScale;
        if (!isRowImplementation())
            sourceName = source->name;
    } else {
        // Every source that is neither kind of implementation record lands here, one without an
        // owner included, so it has to be an application record for this cast.
        type = static_cast<const BaseAXDRecord *>(source)->conciseType;
        precision = source->precision;
        scale = source->scale;
    }
    if (sourceName && !(name = copyText(sourceName)))
        return 1;
    return 0;
}

// Tells in which base the precision counts: decimal digits for the exact types, bits for the
// floating ones, 0 where no radix applies.
int32_t BaseRecord::numPrecRadix() const {
    switch (type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
        return 10;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
        return 2;
    default:
        return 0;
    }
}

// Gives the width in characters of a value printed as text; 0 stands for a type it does not know.
int64_t BaseRecord::displaySize() const {
    const int64_t P = precision, S = scale, L = length, I = datetimeIntervalPrecision;
    const int U = (flags & kUnsigned) != 0;
    switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        return L;
    case -95:
    case -96:
    case -97:
        return owner && owner->connection && (owner->connection->capabilities & 8) ? L : 0;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        // Each byte prints as two hexadecimal digits. The test caps the result where doubling
        // would overflow.
        return L > INT64_MAX / 2 ? INT64_MAX : 2 * L;
    case SQL_GUID:
    case -150:
        return P;
    case SQL_BIT:
        return 1;
    case SQL_TINYINT:
        return U ? 3 : 4;
    case SQL_BIGINT:
        // Both forms need 20: 19 digits and a sign when signed, 20 digits when unsigned.
        return 20;
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
        // Starts from the digits, then adds the sign, the decimal point, or the zeros a negative
        // scale stands for. Signed with precision 10 and scale 2 gives 12, as in -12345678.90;
        // precision 5 and scale -2 gives 8, as in -1234500.
        int64_t n = P;
        if (!(flags & (kUnsigned | kNoSignPlace)))
            n += 1;
        if (S > 0)
            n += 1;
        if (S < 0)
            n -= S;
        return n;
    }
    case SQL_INTEGER:
        return U ? 10 : 11;
    case SQL_SMALLINT:
        return U ? 5 : 6;
    case SQL_REAL:
        return 13;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return 22;
    case SQL_TYPE_DATE:
        return 10;
    case SQL_TYPE_TIME:
        return S > 0 ? 9 + S : 8;
    case SQL_TYPE_TIMESTAMP:
        // 19 is yyyy-mm-dd hh:mm:ss; a fraction adds its point and digits, so scale 6 gives 26.
        return S > 0 ? 20 + S : 19;
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
        // The leading field takes its own precision. In the compound intervals below, each further
        // field adds 3, a separator and two digits, and a fraction adds a point and its digits:
        // day to second with leading precision 2 and scale 6 is 2 + 6 + 10 = 18.
        return I;
    case SQL_INTERVAL_SECOND:
        return S > 0 ? I + S + 1 : I;
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
        return I + 3;
    case SQL_INTERVAL_DAY_TO_MINUTE:
        return I + 6;
    case SQL_INTERVAL_DAY_TO_SECOND:
        return S > 0 ? I + S + 10 : I + 9;
    case SQL_INTERVAL_HOUR_TO_SECOND:
        return S > 0 ? I + S + 7 : I + 6;
    case SQL_INTERVAL_MINUTE_TO_SECOND:
        return S > 0 ? I + S + 4 : I + 3;
    default:
        return 0;
    }
}

// --- BaseAXDRecord -------------------------------------------------------------------------

BaseAXDRecord::BaseAXDRecord() {
    type = SQL_C_DEFAULT;
    conciseType = SQL_C_DEFAULT;
    datetimeIntervalPrecision = 2;
}

// Sets conciseType equal to the type the base class chose. Of the flags only kApplicationMark
// survives, and only from another application record.
int BaseAXDRecord::copyFrom(const BaseRecord *source) {
    int rc = BaseRecord::copyFrom(source);
    conciseType = type;
    if (source->isApplication())
        flags = source->flags & kApplicationMark;
    else
        flags = 0;
    return rc;
}

// There is one saved set, so a second save overwrites the first and restorePointers goes back only
// to the latest.
void BaseAXDRecord::save() {
    savedData = dataPtr;
    savedIndicator = indicatorPtr;
    savedOctetLength = octetLengthPtr;
}

// Null pointers stay null, so an unbound buffer never turns into a small bogus address.
void BaseAXDRecord::moveBy(int64_t dataDelta, int64_t otherDelta) {
    if (dataPtr)
        dataPtr = advance(static_cast<char *>(dataPtr), dataDelta);
    if (indicatorPtr)
        indicatorPtr = advance(indicatorPtr, otherDelta);
    // The length and the indicator often share one address; it moves once per pointer.
    if (octetLengthPtr)
        octetLengthPtr = advance(octetLengthPtr, otherDelta);
}

// Row-wise with bindType 64, row 3 and offset 100, all pointers move by 292. Column-wise with
// octetLength 20, row 3 and no offset, the data moves by 60 and the length pointers by three
// SQLLENs.
void BaseAXDRecord::applyBindOffset(int64_t bindType, int64_t row) {
    const auto *axd = owner && owner->isApplication() ? static_cast<const BaseAXD *>(owner) : nullptr;
    // The offset is read once and kept, so removeBindOffset takes back the same distance even if
    // the application has changed its variable since.
    bindOffset = axd && axd->bindOffsetPtr ? *axd->bindOffsetPtr : 0;
    if (row == 0 && bindOffset == 0) {
        appliedOffset = 0;
        return;
    }
    if (bindType != SQL_BIND_BY_COLUMN) {
        appliedOffset = bindType * row + bindOffset;
        moveBy(appliedOffset, appliedOffset);
    } else {
        appliedOffset = octetLength * row + bindOffset;
        moveBy(appliedOffset, int64_t(sizeof(SQLLEN)) * row + bindOffset);
    }
}

// Needs the bindType and row of the matching applyBindOffset; the early return mirrors the case in
// which that call moved nothing.
void BaseAXDRecord::removeBindOffset(int64_t bindType, int64_t row) {
    if (row == 0 && bindOffset == 0)
        return;
    if (bindType != SQL_BIND_BY_COLUMN)
        moveBy(-appliedOffset, -appliedOffset);
    else
        moveBy(-appliedOffset, -(int64_t(sizeof(SQLLEN)) * row + bindOffset));
}

void BaseAXDRecord::saveAndOffset(int64_t bytes) {
    save();
    moveBy(bytes, bytes);
}

void BaseAXDRecord::saveAndStep(int64_t bindType) {
    save();
    step(bindType);
}

// Moves one row on: by the row size for all pointers, or column-wise by octetLength for the data
// and one SQLLEN for the others.
void BaseAXDRecord::step(int64_t bindType) {
    if (bindType != SQL_BIND_BY_COLUMN)
        moveBy(bindType, bindType);
    else
        moveBy(octetLength, sizeof(SQLLEN));
}

// Needs an earlier saveAndOffset or saveAndStep; without one the saved pointers are null and the
// bindings would be lost.
void BaseAXDRecord::restorePointers() {
    dataPtr = savedData;
    indicatorPtr = savedIndicator;
    octetLengthPtr = savedOctetLength;
}

// --- BaseIXDRecord -------------------------------------------------------------------------

BaseIXDRecord::~BaseIXDRecord() {
    freeWorkBuffer();
    releaseTypeInfo();
}

void BaseIXDRecord::freeWorkBuffer() {
    ramFree(workBuffer);
    workBuffer = nullptr;
    workBufferSize = 0;
}

void BaseIXDRecord::releaseTypeInfo() {
    // Only typeName can be the record's own; the other texts are borrowed and merely forgotten.
    if (ownsTypeInfo)
        ramFree(const_cast<char16_t *>(typeName));
    ownsTypeInfo = 0;
    typeInfo = nullptr;
    typeName = localTypeName = literalPrefix = literalSuffix = nullptr;
}

int BaseIXDRecord::setTypeName(const char16_t *text) {
    // A null text is stored as an empty one, so typeName is not null after success.
    char16_t *copy = dupWide(text ? text : u"");
    if (!copy)
        return 1;
    if (ownsTypeInfo)
        ramFree(const_cast<char16_t *>(typeName));
    typeName = copy;
    ownsTypeInfo = 1;
    return 0;
}

int BaseIXDRecord::copyFrom(const BaseRecord *source) {
    int rc = BaseRecord::copyFrom(source);
    freeWorkBuffer();
    // Releasing comes before the assignments below, which would otherwise overwrite an owned type
    // name without freeing it.
    releaseTypeInfo();
    if (source->isApplication()) {
        flags = 0;
        return rc;
    }
    const auto *ixd = static_cast<const BaseIXDRecord *>(source);
    codePage = ixd->codePage;
    flags = ixd->flags;
    typeInfo = ixd->typeInfo;
    localTypeName = ixd->localTypeName;
    literalPrefix = ixd->literalPrefix;
    literalSuffix = ixd->literalSuffix;
    // An owned name dies with the source and has to be duplicated, while a borrowed one can be
    // shared.
    if (ixd->ownsTypeInfo) {
        if (setTypeName(ixd->typeName))
            return 1;
    } else {
        typeName = ixd->typeName;
    }
    return rc;
}

// --- BaseIRDRecord -------------------------------------------------------------------------

BaseIRDRecord::BaseIRDRecord() { length = -11; }

BaseIRDRecord::~BaseIRDRecord() {
    ramFree(valueBuffer);
    // Both pointers may name one allocation, which must be freed only once.
    if (lengthBuffer != indicatorBuffer)
        ramFree(lengthBuffer);
    ramFree(indicatorBuffer);
    freeText(baseColumnName, baseColumnNameBorrowed);
    freeText(catalogName, catalogNameBorrowed);
    freeText(label, labelBorrowed);
    freeText(schemaName, schemaNameBorrowed);
    freeText(tableName, tableNameBorrowed);
    // The statement takes the sink back when the link and the statement are there, and keeps it
    // open if its column stream still uses it. Otherwise the sink is deleted here.
    if (sink) {
        const BaseDescStatementLink *link = descStatementLink();
        BaseStatement *statement = owner ? owner->owningStatement() : nullptr;
        if (link && link->releaseColumnSink && statement)
            link->releaseColumnSink(statement, sink);
        else
            delete sink;
        sink = nullptr;
    }
}

int BaseIRDRecord::copyFrom(const BaseRecord *source) {
    int rc = BaseIXDRecord::copyFrom(source);
    if (!source->isRowImplementation())
        return rc;
    const auto *ird = static_cast<const BaseIRDRecord *>(source);
    field1902 = ird->field1902;
    flags = ird->flags;
    searchable = ird->searchable;
    updatable = ird->updatable;
    // Stops at the first failed copy: texts before it are new, those after it are still the old
    // ones, and each matches its borrowed flag.
    if (replaceText(&baseColumnName, &baseColumnNameBorrowed, ird->baseColumnName) ||
        replaceText(&catalogName, &catalogNameBorrowed, ird->catalogName) ||
        replaceText(&schemaName, &schemaNameBorrowed, ird->schemaName) ||
        replaceText(&tableName, &tableNameBorrowed, ird->tableName) ||
        replaceText(&label, &labelBorrowed, ird->label))
        return 1;
    return rc;
}

// --- BaseIPDRecord -------------------------------------------------------------------------

BaseIPDRecord::BaseIPDRecord() = default;

BaseIPDRecord::~BaseIPDRecord() { ramFree(putBuffer); }

int BaseIPDRecord::copyFrom(const BaseRecord *source) {
    if (BaseIXDRecord::copyFrom(source))
        return 1;
    // Runs after the base copy, so the saved pair equals what was just taken over, from whichever
    // kind of source.
    savedPrecision = precision;
    savedScale = scale;
    if (source->isParameterImplementation()) {
        const auto *ipd = static_cast<const BaseIPDRecord *>(source);
        parameterType = ipd->parameterType;
        effectiveParameterType = ipd->effectiveParameterType;
        sentParameterType = ipd->sentParameterType;
        sentSqlType = ipd->sentSqlType;
        sentPrecision = ipd->sentPrecision;
        sentScale = ipd->sentScale;
        // Only the number is copied; it is resolved against the APD of this record's own
        // statement.
        apdRecord = ipd->apdRecord;
        validated = ipd->validated;
        inputOutputAsInput = ipd->inputOutputAsInput;
    } else {
        parameterType = SQL_PARAM_INPUT;
    }
    return 0;
}

// Looks the record up anew each time, so a switch of the statement's current APD takes effect at
// once. Null means that there is no application value to read.
const BaseRecord *BaseIPDRecord::apdValueRecord() const {
    const BaseDescStatementLink *link = descStatementLink();
    BaseStatement *statement = owner ? owner->owningStatement() : nullptr;
    if (!link || !link->currentApd || !statement || apdRecord == kNoApdRecord)
        return nullptr;
    BaseDescriptor *apd = link->currentApd(statement);
    return apd ? apd->record(apdRecord) : nullptr;
}

int16_t BaseIPDRecord::valueCType() const {
    const BaseRecord *r = apdValueRecord();
    if (!r)
        return SQL_C_DEFAULT;
    // A C type left at SQL_C_DEFAULT is derived from the parameter's SQL type and from whether the
    // application is ANSI.
    if (r->type != SQL_C_DEFAULT)
        return r->type;
    int ansi = owner && owner->connection && (owner->connection->flags2 & BaseConnection::kAnsiApplication);
    return int16_t(defaultCTypeForSqlType(type, ansi));
}

void *BaseIPDRecord::valueData() const {
    const BaseRecord *r = apdValueRecord();
    return r ? r->dataPtr : nullptr;
}

SQLLEN *BaseIPDRecord::valueIndicatorPtr() const {
    const BaseRecord *r = apdValueRecord();
    return r ? r->indicatorPtr : nullptr;
}

SQLLEN *BaseIPDRecord::valueLengthPtr() const {
    const BaseRecord *r = apdValueRecord();
    return r ? r->octetLengthPtr : nullptr;
}

int64_t BaseIPDRecord::valueBufferLength() const {
    const BaseRecord *r = apdValueRecord();
    return r ? r->octetLength : 0;
}

void *BaseIPDRecord::driverExtension() { return nullptr; }

// --- BaseCofCRecord ------------------------------------------------------------------------

BaseCofCRecord::BaseCofCRecord() { apdRecord = kNoApdRecord; }

BaseCofCRecord::~BaseCofCRecord() { ramFree(value); }

// A length of zero or less stores no bytes but is kept in valueLength: SQL_NULL_DATA (-1) gives a
// null value, bufferLength 0 and valueLength -1. The copy precedes the free, so data may lie in
// the old value.
int BaseCofCRecord::setValue(const void *data, int64_t n) {
    void *copy = nullptr;
    if (n > 0) {
        copy = ramAlloc(XUSIZE_T(n));
        if (!copy)
            return 1;
        std::memcpy(copy, data, XUSIZE_T(n));
    }
    ramFree(value);
    value = copy;
    bufferLength = n > 0 ? n : 0;
    valueLength = n;
    return 0;
}

int BaseCofCRecord::copyFrom(const BaseRecord *source) {
    if (BaseIPDRecord::copyFrom(source))
        return 1;
    if (!source->isCurrentOfCursor())
        return 0;
    const auto *cofc = static_cast<const BaseCofCRecord *>(source);
    // The copy below allocates bufferLength bytes and fills valueLength of them, so a longer value
    // would run past the buffer.
    if (cofc->valueLength > cofc->bufferLength) {
        postErrorCode(kErrInconsistentDescriptor)->appendText(" CofCDataLen > ParamMaxLen");
        return 1;
    }
    void *copy = nullptr;
    if (cofc->bufferLength > 0) {
        // Zeroed because the value may be shorter than its buffer: with 10 and 4, the last 6 bytes
        // are zero.
        if (!(copy = ramAllocZero(XUSIZE_T(cofc->bufferLength))))
            return 1;
        if (cofc->value && cofc->valueLength > 0)
            std::memcpy(copy, cofc->value, XUSIZE_T(cofc->valueLength));
    }
    ramFree(value);
    value = copy;
    cType = cofc->cType;
    bufferLength = cofc->bufferLength;
    sourceColumn = cofc->sourceColumn;
    markerPosition = cofc->markerPosition;
    valueLength = cofc->valueLength;
    like = cofc->like;
    flags = cofc->flags;
    return 0;
}

int16_t BaseCofCRecord::valueCType() const { return cType; }
void *BaseCofCRecord::valueData() const { return value; }
SQLLEN *BaseCofCRecord::valueIndicatorPtr() const { return nullptr; }
// Points into the record itself, so it is valid only as long as the record lives and follows later
// changes of valueLength.
SQLLEN *BaseCofCRecord::valueLengthPtr() const { return const_cast<SQLLEN *>(&valueLength); }
int64_t BaseCofCRecord::valueBufferLength() const { return bufferLength; }
