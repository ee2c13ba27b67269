// The six ODBC descriptor calls: field and record access with the ODBC rules on which fields each
// kind of descriptor has, which of them the application may set, and the consistency of types.
#include <cstring>

#include "basecvt.h"
#include "baseinfo.h"
#include "baseconn.h"
#include "basedsc.h"
#include "xumemory.h"
#include "xutextw.h"

namespace {

// Message numbers passed next to an error code to postErrorCodeMessage. The addSigned and
// addUnsigned calls that follow supply the inserts, so their order and number at each call belong
// to the message. kMsgBadType, for example, is given the record number, the type and the code, in
// that order.
enum DescMessage : uint16_t {
    kMsgUnknownField = 6260,
    kMsgReadOnlyField = 6261,
    kMsgIrdReadOnly = 6262,
    kMsgBadRecordNumber = 6263,
    kMsgBadType = 6264,
    kMsgScaleAbovePrecision = 6265,
    kMsgIrdTarget = 6266,
    kMsgNotDescribed = 6267,
    kMsgImplicitFree = 6268,
    kMsgBadValue = 6269,
    kMsgBadParameterType = 6270,
    kMsgNamedNotSettable = 6271,
    kMsgBadTextLength = 6272,
    kMsgBadIntervalCode = 6273,
};

// How the value of a field travels through the SQLPOINTER argument. writeNumber picks the width it
// stores from this, and getField uses kText and kPointer to choose the text and pointer paths.
enum FieldValue : uint8_t { kSmall, kInteger, kLen, kULen, kPointer, kText };

// Access bits per kind of descriptor.
constexpr uint8_t R = 1, W = 2, RW = 3;

// One row of the access table. The last three members hold R and W bits for application
// descriptors, IRDs and IPDs; 0 means that kind of descriptor does not have the field. `header` is
// 1 for fields of the descriptor itself, for which the record number is ignored.
struct FieldInfo {
    int16_t id;
    uint8_t header;
    FieldValue value;
    uint8_t application, rowImpl, paramImpl;
};

constexpr int16_t kDriverField1902 = 1902;

// One row per ODBC descriptor field.
const FieldInfo kFields[] = {
    {SQL_DESC_ALLOC_TYPE, 1, kSmall, R, R, R},
    {SQL_DESC_ARRAY_SIZE, 1, kULen, RW, 0, 0},
    {SQL_DESC_ARRAY_STATUS_PTR, 1, kPointer, RW, RW, RW},
    {SQL_DESC_BIND_OFFSET_PTR, 1, kPointer, RW, 0, 0},
    {SQL_DESC_BIND_TYPE, 1, kInteger, RW, 0, 0},
    {SQL_DESC_COUNT, 1, kSmall, RW, R, RW},
    {SQL_DESC_ROWS_PROCESSED_PTR, 1, kPointer, 0, RW, RW},
    {SQL_DESC_AUTO_UNIQUE_VALUE, 0, kInteger, 0, R, 0},
    {SQL_DESC_BASE_COLUMN_NAME, 0, kText, 0, R, 0},
    {SQL_DESC_BASE_TABLE_NAME, 0, kText, 0, R, 0},
    {SQL_DESC_CASE_SENSITIVE, 0, kInteger, 0, R, R},
    {SQL_DESC_CATALOG_NAME, 0, kText, 0, R, 0},
    {SQL_DESC_CONCISE_TYPE, 0, kSmall, RW, R, RW},
    {SQL_DESC_DATA_PTR, 0, kPointer, RW, 0, W},
    {SQL_DESC_DATETIME_INTERVAL_CODE, 0, kSmall, RW, R, RW},
    {SQL_DESC_DATETIME_INTERVAL_PRECISION, 0, kInteger, RW, R, RW},
    {SQL_DESC_DISPLAY_SIZE, 0, kLen, 0, R, 0},
    {SQL_DESC_FIXED_PREC_SCALE, 0, kSmall, 0, R, R},
    {SQL_DESC_INDICATOR_PTR, 0, kPointer, RW, 0, 0},
    {SQL_DESC_LABEL, 0, kText, 0, R, 0},
    {SQL_DESC_LENGTH, 0, kULen, RW, R, RW},
    {SQL_DESC_LITERAL_PREFIX, 0, kText, 0, R, 0},
    {SQL_DESC_LITERAL_SUFFIX, 0, kText, 0, R, 0},
    {SQL_DESC_LOCAL_TYPE_NAME, 0, kText, 0, R, R},
    {SQL_DESC_NAME, 0, kText, 0, R, RW},
    {SQL_DESC_NULLABLE, 0, kSmall, 0, R, R},
    {SQL_DESC_NUM_PREC_RADIX, 0, kInteger, RW, R, RW},
    {SQL_DESC_OCTET_LENGTH, 0, kLen, RW, R, RW},
    {SQL_DESC_OCTET_LENGTH_PTR, 0, kPointer, RW, 0, 0},
    {SQL_DESC_PARAMETER_TYPE, 0, kSmall, 0, 0, RW},
    {SQL_DESC_PRECISION, 0, kSmall, RW, R, RW},
    {SQL_DESC_ROWVER, 0, kSmall, 0, R, R},
    {SQL_DESC_SCALE, 0, kSmall, RW, R, RW},
    {SQL_DESC_SCHEMA_NAME, 0, kText, 0, R, 0},
    {SQL_DESC_SEARCHABLE, 0, kSmall, 0, R, 0},
    {SQL_DESC_TABLE_NAME, 0, kText, 0, R, 0},
    {SQL_DESC_TYPE, 0, kSmall, RW, R, RW},
    {SQL_DESC_TYPE_NAME, 0, kText, 0, R, R},
    {SQL_DESC_UNNAMED, 0, kSmall, 0, R, RW},
    {SQL_DESC_UNSIGNED, 0, kSmall, 0, R, R},
    {SQL_DESC_UPDATABLE, 0, kSmall, 0, R, 0},
    {kDriverField1902, 0, kSmall, 0, R, 0},
};

// Linear search through the table; null when the id has no row. Callers must test for null before
// passing the result to accessOf, which dereferences it.
const FieldInfo *findField(SQLSMALLINT id) {
    for (const FieldInfo &f : kFields)
        if (f.id == id)
            return &f;
    return nullptr;
}

// Picks the column of the table for this kind of descriptor. A result of 0 means the field does
// not exist there, which setField reports differently from a field that exists but lacks the W
// bit.
uint8_t accessOf(const FieldInfo *f, const BaseDescriptor *d) {
    if (d->isApplication())
        return f->application;
    return d->isRowImplementation() ? f->rowImpl : f->paramImpl;
}

int isCharType(int16_t t) {
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
           t == SQL_WLONGVARCHAR;
}
// A range test that works because the three codes are consecutive: 91 date, 92 time, 93 timestamp.
// The same layout makes the code of a record equal to the type minus 90.
int isDatetime(int16_t t) { return t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP; }
// The interval types run from 101 to 113 without a gap, so the code is the type minus 100; 104,
// for example, is hours with code 4.
int isInterval(int16_t t) { return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND; }
// Only these intervals end in seconds and so carry a fractional seconds precision.
// applyTypeDefaults and checkConsistency both rely on this list, so a type added here gets the
// default of 6 and the 0 to 9 check together.
int intervalHasSeconds(int16_t t) {
    return t == SQL_INTERVAL_SECOND || t == SQL_INTERVAL_DAY_TO_SECOND || t == SQL_INTERVAL_HOUR_TO_SECOND ||
           t == SQL_INTERVAL_MINUTE_TO_SECOND;
}

int validCType(int16_t t) { return isKnownCType(t); }

// Accepts concise types only. SQL_DATETIME and SQL_INTERVAL fall to the default branch and are
// refused, which is why setType handles them before it validates.
int validSqlType(int16_t t, const BaseConnection *c) {
    switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_BIGINT:
    case SQL_TINYINT:
    case SQL_BIT:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    case SQL_GUID:
        return 1;
    case -95:
    case -96:
    case -97:
        // These three types depend on a capability bit of the connection; without a connection
        // they are refused.
        return c && (c->capabilities & 8);
    default:
        return isDatetime(t) || isInterval(t);
    }
}

// The concise type and the code of a record are kept together: application records carry the
// concise type twice (the generic record field and their own).
void storeConcise(BaseRecord *r, int16_t concise, int16_t code) {
    // Every change of type goes through here, because checkConsistency rejects an application
    // record whose two copies differ. The cast is valid only behind the isApplication test.
    r->type = concise;
    r->datetimeIntervalCode = code;
    if (r->isApplication())
        static_cast<BaseAXDRecord *>(r)->conciseType = concise;
}

// For an IPD, getField and getDescRec return savedPrecision and not precision. Writing
// r->precision directly would leave the application reading the old value.
void setPrecision(BaseRecord *r, int16_t p) {
    r->precision = p;
    if (r->isParameterImplementation())
        static_cast<BaseIPDRecord *>(r)->savedPrecision = p;
}

// Keeps the same pair for the scale as setPrecision does for the precision.
void setScale(BaseRecord *r, int16_t s) {
    r->scale = s;
    if (r->isParameterImplementation())
        static_cast<BaseIPDRecord *>(r)->savedScale = s;
}

// The defaults ODBC gives the other fields when a type is set.
void applyTypeDefaults(BaseRecord *r) {
    // Works on the type already in the record, so storeConcise must come first. Fields not named
    // in a branch keep their values, and a bare SQL_DATETIME or SQL_INTERVAL matches no branch and
    // changes nothing. SQL_DECIMAL, for example, gets precision 38 and scale 0, whatever they were
    // before.
    int16_t t = r->type;
    if (isCharType(t)) {
        r->length = 1;
        setPrecision(r, 0);
    } else if (t == SQL_NUMERIC || t == SQL_DECIMAL) {
        setPrecision(r, 38);
        setScale(r, 0);
    } else if (t == SQL_FLOAT || t == SQL_DOUBLE) {
        setPrecision(r, 15);
    } else if (t == SQL_TYPE_DATE || t == SQL_TYPE_TIME) {
        setPrecision(r, 0);
    } else if (t == SQL_TYPE_TIMESTAMP) {
        setPrecision(r, 6);
    } else if (isInterval(t)) {
        // The leading field of an interval gets two digits. The seconds precision is separate and
        // is set only for intervals that end in seconds: day to second gets 2 and 6, year to month
        // only the 2.
        r->datetimeIntervalPrecision = 2;
        if (intervalHasSeconds(t))
            setPrecision(r, 6);
    }
}

// Application records hold C types and implementation records hold SQL types, so the same number
// can be valid in one and refused in the other. The SQL side needs the connection of the owning
// descriptor for its capability bits.
int validFor(const BaseRecord *r, int16_t concise) {
    return r->isApplication() ? validCType(concise) : validSqlType(concise, r->owner->connection);
}

// Reports the type and code stored in the record, so it suits checkConsistency. The setters post
// the refused argument themselves, because at that point it has not been stored. Returns 1 so that
// a caller can return its result directly.
int postBadType(const BaseRecord *r, XUSIZE_T number) {
    postErrorCodeMessage(kErrInconsistentDescriptor, kMsgBadType)
        ->addUnsigned(number)
        ->addSigned(r->type)
        ->addSigned(r->datetimeIntervalCode);
    return 1;
}

// SQL_DESC_TYPE: SQL_DATETIME and SQL_INTERVAL wait for their code (kept when it fits).
int setType(BaseRecord *r, int16_t t, XUSIZE_T number) {
    // With stored code 3, SQL_DATETIME gives 90 + 3 = 93, a timestamp, and the code stays. With
    // code 0, or a code such as 5 that gives 95 and is no datetime type, the record keeps the bare
    // type and code 0 until setIntervalCode completes it. Neither case is an error here.
    if (t == SQL_DATETIME || t == SQL_INTERVAL) {
        int16_t code = r->datetimeIntervalCode;
        int16_t concise = int16_t((t == SQL_DATETIME ? 90 : 100) + code);
        if (code > 0 && (t == SQL_DATETIME ? isDatetime(concise) : isInterval(concise)) &&
            validFor(r, concise))
            storeConcise(r, concise, code);
        else
            storeConcise(r, t, 0);
        applyTypeDefaults(r);
        return 0;
    }
    // Checked before anything is stored, so a refused type leaves the record as it was.
    if (!validFor(r, t)) {
        postErrorCodeMessage(kErrInconsistentDescriptor, kMsgBadType)
            ->addUnsigned(number)
            ->addSigned(t)
            ->addSigned(0);
        return 1;
    }
    // A concise date, time or interval type given as the type is taken with its code.
    int16_t code = isDatetime(t) ? int16_t(t - 90) : isInterval(t) ? int16_t(t - 100) : 0;
    storeConcise(r, t, code);
    applyTypeDefaults(r);
    return 0;
}

// Unlike setType, there is no waiting for a code: the type has to be complete. Type 93 is stored
// with code 3, and a type that is neither datetime nor interval resets the code to 0.
int setConciseType(BaseRecord *r, int16_t t, XUSIZE_T number) {
    if (!validFor(r, t)) {
        postErrorCodeMessage(kErrInconsistentDescriptor, kMsgBadType)
            ->addUnsigned(number)
            ->addSigned(t)
            ->addSigned(0);
        return 1;
    }
    int16_t code = isDatetime(t) ? int16_t(t - 90) : isInterval(t) ? int16_t(t - 100) : 0;
    storeConcise(r, t, code);
    applyTypeDefaults(r);
    return 0;
}

// Needs a record whose verbose type is already SQL_DATETIME or SQL_INTERVAL; for other types the
// code is refused. A code of 4 on an interval record gives 100 + 4 = 104, while 4 on a datetime
// record gives 94 and fails.
int setIntervalCode(BaseRecord *r, int16_t code, XUSIZE_T number) {
    int16_t verbose = r->verboseType();
    int16_t concise = 0;
    if (verbose == SQL_DATETIME)
        concise = int16_t(90 + code);
    else if (verbose == SQL_INTERVAL)
        concise = int16_t(100 + code);
    int fits = verbose == SQL_DATETIME ? isDatetime(concise) : verbose == SQL_INTERVAL && isInterval(concise);
    if (!fits || code <= 0 || !validFor(r, concise)) {
        postErrorCodeMessage(kErrInconsistentDescriptor, kMsgBadIntervalCode)
            ->addSigned(code)
            ->addSigned(verbose)
            ->addUnsigned(number);
        return 1;
    }
    // Defaults are applied only when the concise type really changes. Setting the same code again
    // therefore keeps a precision the application has chosen since.
    int changed = r->type != concise;
    storeConcise(r, concise, code);
    if (changed)
        applyTypeDefaults(r);
    return 0;
}

// Writes a UTF-16 text into a buffer of `size` bytes, terminated and cut before a whole
// character; the length is the full length in bytes. 1 when it was cut.
int writeText(const char16_t *text, SQLPOINTER buffer, int64_t size, SQLINTEGER *length) {
    // A null text counts as empty. The length reported is that of the whole text in bytes, even
    // when the buffer holds less, so the caller can retry with a larger one: four UTF-16 units
    // report 8. It is capped at the largest SQLINTEGER.
    XUSIZE_T units = text ? strLenW(text) : 0;
    if (length)
        *length = SQLINTEGER(units * 2 > 0x7FFFFFFF ? 0x7FFFFFFF : units * 2);
    return putWideText(text, units, buffer, size);
}

// A null target is skipped, so an application may ask for the length alone. The bytes are copied
// with memcpy because the buffer belongs to the application and need not be aligned for T.
template <typename T> void put(SQLPOINTER value, T v) {
    if (value)
        std::memcpy(value, &v, sizeof(T));
}

// Stores exactly the width the table gives the field. The application supplies a variable of that
// size, so a wider store would overwrite what lies behind it. The default branch serves both kLen
// and kULen, which have the same size.
void writeNumber(const FieldInfo *f, SQLPOINTER value, int64_t v, SQLINTEGER *length) {
    switch (f->value) {
    case kSmall:
        put(value, SQLSMALLINT(v));
        if (length)
            *length = sizeof(SQLSMALLINT);
        break;
    case kInteger:
        put(value, SQLINTEGER(v));
        if (length)
            *length = sizeof(SQLINTEGER);
        break;
    default:
        put(value, SQLLEN(v));
        if (length)
            *length = sizeof(SQLLEN);
        break;
    }
}

// The pointers that may change while a record stays bound. setField clears the data pointer of an
// application record for every other record field.
int isDeferredField(SQLSMALLINT field) {
    return field == SQL_DESC_DATA_PTR || field == SQL_DESC_INDICATOR_PTR ||
           field == SQL_DESC_OCTET_LENGTH_PTR;
}

const char16_t *orEmpty(const char16_t *t) { return t ? t : u""; }

} // namespace

// --- SQLGetDescField -----------------------------------------------------------------------

SQLRETURN BaseDescriptor::getDescField(SQLSMALLINT number, SQLSMALLINT field, SQLPOINTER value,
                                       SQLINTEGER bufferLength, SQLINTEGER *length) {
    // The entry points pair enterApi with exitApi on every path. The work is in getField, which
    // can return from many places without having to repeat that.
    if (enterApi(kApiGetDescField))
        return exitApi(SQL_ERROR);
    return exitApi(getField(number, field, value, bufferLength, length));
}

SQLRETURN BaseDescriptor::getField(SQLSMALLINT number, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER bufferLength, SQLINTEGER *length) {
    const FieldInfo *f = findField(field);
    const BaseDescStatementLink *link = descStatementLink();
    // Ids without a row in the table can still be answered for an IRD by the statement's hook, if
    // it has one. This must precede the access test, which would refuse them. A nonzero result
    // from the hook becomes SQL_ERROR.
    if (!f && isRowImplementation() && link && link->extendedColumnAttribute)
        return link->extendedColumnAttribute(owningStatement(), number, field, value, bufferLength, length)
                   ? SQL_ERROR
                   : SQL_SUCCESS;
    // A field that can only be written fails here too: SQL_DESC_DATA_PTR of an IPD has just the W
    // bit and is reported as an unknown field.
    if (!f || !(accessOf(f, this) & R)) {
        postErrorCodeMessage(kErrInvalidDescriptorField, kMsgUnknownField)->addSigned(field);
        return SQL_ERROR;
    }
    // A state of 0 means the statement has no described result yet. Record fields and the count
    // would then say nothing useful, so they are refused; the other header fields remain readable.
    // A descriptor without an owning statement or a state hook skips the test.
    if (isRowImplementation() && (!f->header || field == SQL_DESC_COUNT) && link && link->state &&
        owningStatement() && link->state(owningStatement()) == 0) {
        postErrorCodeMessage(kErrNotDescribed, kMsgNotDescribed);
        return SQL_ERROR;
    }
    if (f->value == kText && bufferLength < 0) {
        postErrorCodeMessage(kErrInvalidLength, kMsgBadTextLength)->addSigned(bufferLength)->addSigned(field);
        return SQL_ERROR;
    }
    if (f->header) {
        // Only application descriptors have the fields that read it.
        const auto *axd = isApplication() ? static_cast<const BaseAXD *>(this) : nullptr;
        switch (field) {
        case SQL_DESC_ALLOC_TYPE:
            writeNumber(f, value, implicitlyAllocated ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER, length);
            break;
        case SQL_DESC_ARRAY_SIZE:
            // axd is null for implementation descriptors. This dereference and the ones for the
            // bind fields are sound only because the table gives those fields no access outside
            // application descriptors; widening a row would break that.
            writeNumber(f, value, int64_t(axd->arraySize), length);
            break;
        case SQL_DESC_ARRAY_STATUS_PTR:
            put(value, static_cast<void *>(arrayStatusPtr));
            break;
        case SQL_DESC_BIND_OFFSET_PTR:
            put(value, static_cast<void *>(axd->bindOffsetPtr));
            break;
        case SQL_DESC_BIND_TYPE:
            writeNumber(f, value, axd->bindType, length);
            break;
        case SQL_DESC_COUNT:
            writeNumber(f, value, int64_t(count()), length);
            break;
        case SQL_DESC_ROWS_PROCESSED_PTR:
            put(value, static_cast<void *>(rowsProcessedPtr));
            break;
        }
        if (f->value == kPointer && length)
            *length = sizeof(SQLPOINTER);
        return SQL_SUCCESS;
    }
    // An IPD has no record 0. Other descriptors let it be read, and a positive number beyond the
    // count is not an error but ends the enumeration with SQL_NO_DATA below.
    if (number < 0 || (number == 0 && isParameterImplementation())) {
        postErrorCodeMessage(kErrInvalidDescriptorIndex, kMsgBadRecordNumber)->addSigned(number);
        return SQL_ERROR;
    }
    if (XUSIZE_T(number) > count())
        return SQL_NO_DATA;
    // The static casts below depend on the access table having admitted the field for this kind of
    // record. A new case has to match its row there.
    const BaseRecord *r = record(XUSIZE_T(number));
    if (f->value == kText) {
        const char16_t *text = u"";
        // The access table lets only implementation records reach the type texts, and only
        // result-column records the column texts.
        auto ixd = [r] { return static_cast<const BaseIXDRecord *>(r); };
        auto ird = [r] { return static_cast<const BaseIRDRecord *>(r); };
        switch (field) {
        case SQL_DESC_NAME:
            text = r->name;
            break;
        case SQL_DESC_TYPE_NAME:
            text = ixd()->typeName;
            break;
        case SQL_DESC_LOCAL_TYPE_NAME:
            text = ixd()->localTypeName;
            break;
        case SQL_DESC_LITERAL_PREFIX:
            text = ixd()->literalPrefix;
            break;
        case SQL_DESC_LITERAL_SUFFIX:
            text = ixd()->literalSuffix;
            break;
        case SQL_DESC_BASE_COLUMN_NAME:
            text = ird()->baseColumnName;
            break;
        case SQL_DESC_BASE_TABLE_NAME:
        case SQL_DESC_TABLE_NAME:
            text = ird()->tableName;
            break;
        case SQL_DESC_CATALOG_NAME:
            text = ird()->catalogName;
            break;
        case SQL_DESC_LABEL:
            text = ird()->label;
            break;
        case SQL_DESC_SCHEMA_NAME:
            text = ird()->schemaName;
            break;
        }
        // A cut text is still delivered, with a warning and the full length, so the result is
        // SQL_SUCCESS_WITH_INFO and not an error.
        if (writeText(orEmpty(text), value, bufferLength, length)) {
            postWarningCode(kErrStringTruncated);
            return SQL_SUCCESS_WITH_INFO;
        }
        return SQL_SUCCESS;
    }
    int64_t v = 0;
    const int impl = implementation;
    switch (field) {
    case SQL_DESC_AUTO_UNIQUE_VALUE:
        v = (r->flags & BaseRecord::kAutoUnique) ? SQL_TRUE : SQL_FALSE;
        break;
    case SQL_DESC_CASE_SENSITIVE:
        v = (r->flags & BaseRecord::kCaseSensitive) ? SQL_TRUE : SQL_FALSE;
        break;
    case SQL_DESC_CONCISE_TYPE:
        // Only application records have their own conciseType; in implementation records the
        // generic type is already the concise one.
        v = impl ? r->type : static_cast<const BaseAXDRecord *>(r)->conciseType;
        break;
    case SQL_DESC_DATA_PTR:
        put(value, r->dataPtr);
        break;
    case SQL_DESC_DATETIME_INTERVAL_CODE:
        v = r->datetimeIntervalCode;
        break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
        v = r->datetimeIntervalPrecision;
        break;
    case SQL_DESC_DISPLAY_SIZE:
        v = r->displaySize();
        break;
    case SQL_DESC_FIXED_PREC_SCALE:
        v = (r->flags & BaseRecord::kFixedPrecScale) ? SQL_TRUE : SQL_FALSE;
        break;
    case SQL_DESC_INDICATOR_PTR:
        put(value, static_cast<void *>(r->indicatorPtr));
        break;
    case SQL_DESC_LENGTH:
        v = r->length;
        break;
    case SQL_DESC_NULLABLE:
        v = r->nullable;
        break;
    case SQL_DESC_NUM_PREC_RADIX:
        v = r->numPrecRadix();
        break;
    case SQL_DESC_OCTET_LENGTH:
        v = r->octetLength;
        break;
    case SQL_DESC_OCTET_LENGTH_PTR:
        put(value, static_cast<void *>(r->octetLengthPtr));
        break;
    case SQL_DESC_PARAMETER_TYPE:
        v = static_cast<const BaseIPDRecord *>(r)->parameterType;
        break;
    case SQL_DESC_PRECISION:
        // The IPD answers from the value saved by setPrecision, and SQL_DESC_SCALE below does the
        // same with setScale.
        v = isParameterImplementation() ? static_cast<const BaseIPDRecord *>(r)->savedPrecision
                                        : r->precision;
        break;
    case SQL_DESC_ROWVER:
        v = (r->flags & BaseRecord::kRowVersion) ? SQL_TRUE : SQL_FALSE;
        break;
    case SQL_DESC_SCALE:
        v = isParameterImplementation() ? static_cast<const BaseIPDRecord *>(r)->savedScale : r->scale;
        break;
    case SQL_DESC_SEARCHABLE:
        v = static_cast<const BaseIRDRecord *>(r)->searchable;
        break;
    case SQL_DESC_TYPE:
        // Returns the verbose type, so this can differ from SQL_DESC_CONCISE_TYPE for datetime and
        // interval records.
        v = r->verboseType();
        break;
    case SQL_DESC_UNNAMED:
        v = (r->flags & BaseRecord::kNamed) ? SQL_NAMED : SQL_UNNAMED;
        break;
    case SQL_DESC_UNSIGNED:
        v = (r->flags & BaseRecord::kUnsigned) ? SQL_TRUE : SQL_FALSE;
        break;
    case SQL_DESC_UPDATABLE:
        v = static_cast<const BaseIRDRecord *>(r)->updatable;
        break;
    case kDriverField1902:
        v = static_cast<const BaseIRDRecord *>(r)->field1902;
        break;
    }
    // Pointer cases have already stored their value with put and left v at 0. Passing them on to
    // writeNumber would overwrite the pointer just delivered.
    if (f->value == kPointer) {
        if (length)
            *length = sizeof(SQLPOINTER);
    } else {
        writeNumber(f, value, v, length);
    }
    return SQL_SUCCESS;
}

// --- SQLSetDescField -----------------------------------------------------------------------

void BaseDescriptor::bindingChanged() {
    // Lets the statements that use an application descriptor look at it again after a change. For
    // an IPD this does nothing, so callers need not test the kind first.
    if (isApplication())
        static_cast<BaseAXD *>(this)->forgetStatements();
}

SQLRETURN BaseDescriptor::setDescField(SQLSMALLINT number, SQLSMALLINT field, SQLPOINTER value,
                                       SQLINTEGER bufferLength) {
    if (enterApi(kApiSetDescField))
        return exitApi(SQL_ERROR);
    return exitApi(setField(number, field, value, bufferLength));
}

SQLRETURN BaseDescriptor::setField(SQLSMALLINT number, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER bufferLength) {
    // Tested before the table lookup, so writing any field of an IRD other than these two gives
    // the IRD error, even when the field id itself is unknown.
    if (isRowImplementation() && field != SQL_DESC_ARRAY_STATUS_PTR && field != SQL_DESC_ROWS_PROCESSED_PTR) {
        postErrorCodeMessage(kErrCannotModifyIrd, kMsgIrdReadOnly);
        return SQL_ERROR;
    }
    const FieldInfo *f = findField(field);
    // No access bits at all means the field does not belong to this descriptor. Bits without W
    // mean it is read-only, which gets its own message although the error code is the same.
    if (!f || !accessOf(f, this)) {
        postErrorCodeMessage(kErrInvalidDescriptorField, kMsgUnknownField)->addSigned(field);
        return SQL_ERROR;
    }
    if (!(accessOf(f, this) & W)) {
        postErrorCodeMessage(kErrInvalidDescriptorField, kMsgReadOnlyField)->addSigned(field);
        return SQL_ERROR;
    }
    // Numeric values arrive in the pointer argument itself, not behind it. Each case narrows this
    // to the width of its field.
    const intptr_t iv = reinterpret_cast<intptr_t>(value);
    if (f->header) {
        auto *axd = isApplication() ? static_cast<BaseAXD *>(this) : nullptr;
        switch (field) {
        case SQL_DESC_ARRAY_SIZE:
            // A rowset or parameter set holds at least one element, so 0 is refused along with
            // negative values.
            if (iv <= 0) {
                postErrorCodeMessage(kErrInvalidAttributeValue, kMsgBadValue)
                    ->addSigned(iv)
                    ->addSigned(field);
                return SQL_ERROR;
            }
            axd->arraySize = uint64_t(iv);
            break;
        case SQL_DESC_ARRAY_STATUS_PTR:
            arrayStatusPtr = static_cast<SQLUSMALLINT *>(value);
            // Returns without bindingChanged, as the rows processed pointer does: neither changes
            // how data is bound. Array size, bind offset, bind type and count leave the switch
            // with break and do reach it.
            return SQL_SUCCESS;
        case SQL_DESC_BIND_OFFSET_PTR:
            axd->bindOffsetPtr = static_cast<SQLLEN *>(value);
            break;
        case SQL_DESC_BIND_TYPE:
            axd->bindType = SQLINTEGER(iv);
            break;
        case SQL_DESC_COUNT: {
            SQLSMALLINT n = SQLSMALLINT(iv);
            if (n < 0) {
                postErrorCodeMessage(kErrInvalidDescriptorIndex, kMsgBadRecordNumber)->addSigned(n);
                return SQL_ERROR;
            }
            if (setCount(XUSIZE_T(n))) {
                postErrorCode(kErrOutOfMemory);
                return SQL_ERROR;
            }
            break;
        }
        case SQL_DESC_ROWS_PROCESSED_PTR:
            rowsProcessedPtr = static_cast<SQLULEN *>(value);
            return SQL_SUCCESS;
        }
        bindingChanged();
        return SQL_SUCCESS;
    }
    // Record 0 can be written only when the descriptor is neither an IPD nor marked by
    // parameterApplication. This is stricter than getField, which refuses it just for an IPD.
    if (number < 0 || (number == 0 && (parameterApplication || isParameterImplementation()))) {
        postErrorCodeMessage(kErrInvalidDescriptorIndex, kMsgBadRecordNumber)->addSigned(number);
        return SQL_ERROR;
    }
    // Setting a field beyond the last record extends the descriptor. With two records, a write to
    // record 5 raises the count to 5, and the old count is kept so that a refused value can bring
    // it back to 2.
    XUSIZE_T before = count();
    if (XUSIZE_T(number) > before && setCount(XUSIZE_T(number))) {
        postErrorCode(kErrOutOfMemory);
        return SQL_ERROR;
    }
    BaseRecord *r = record(XUSIZE_T(number));
    if (setRecordField(r, field, value, bufferLength)) {
        // A refused value adds no records.
        if (count() > before)
            setCount(before);
        return SQL_ERROR;
    }
    // Changing a type, length or precision unbinds the record, as ODBC requires, so an application
    // has to set SQL_DESC_DATA_PTR last. An octet length set after the data pointer leaves that
    // pointer null.
    if (isApplication()) {
        if (!isDeferredField(field))
            r->dataPtr = nullptr;
        bindingChanged();
    }
    return SQL_SUCCESS;
}

int BaseDescriptor::setRecordField(BaseRecord *r, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER bufferLength) {
    const intptr_t iv = reinterpret_cast<intptr_t>(value);
    // Finds the record's number again by comparing addresses. It serves only as an insert for
    // error messages and does not affect what is stored.
    XUSIZE_T number = 0;
    while (number < records.count && record(number) != r)
        ++number;
    switch (field) {
    case SQL_DESC_TYPE:
        return setType(r, int16_t(iv), number);
    case SQL_DESC_CONCISE_TYPE:
        return setConciseType(r, int16_t(iv), number);
    case SQL_DESC_DATETIME_INTERVAL_CODE:
        return setIntervalCode(r, int16_t(iv), number);
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
        r->datetimeIntervalPrecision = SQLINTEGER(iv);
        return 0;
    case SQL_DESC_DATA_PTR:
        // Setting the data pointer of an IPD only asks for the consistency check.
        if (value && checkConsistency(r, number)) {
            // A failed check leaves the record unbound instead of keeping the earlier pointer, so
            // no buffer stays bound to an inconsistent description. A null value skips the check
            // and simply unbinds.
            if (isApplication())
                r->dataPtr = nullptr;
            return 1;
        }
        if (isApplication())
            r->dataPtr = value;
        return 0;
    case SQL_DESC_INDICATOR_PTR:
        r->indicatorPtr = static_cast<SQLLEN *>(value);
        return 0;
    case SQL_DESC_OCTET_LENGTH_PTR:
        r->octetLengthPtr = static_cast<SQLLEN *>(value);
        return 0;
    case SQL_DESC_LENGTH:
        r->length = int64_t(iv);
        return 0;
    case SQL_DESC_OCTET_LENGTH:
        r->octetLength = int64_t(iv);
        return 0;
    case SQL_DESC_NUM_PREC_RADIX:
        // The radix follows from the type; a value that matches it or not changes nothing.
        return 0;
    case SQL_DESC_PRECISION:
        setPrecision(r, int16_t(iv));
        return 0;
    case SQL_DESC_SCALE:
        setScale(r, int16_t(iv));
        return 0;
    case SQL_DESC_PARAMETER_TYPE: {
        int16_t t = int16_t(iv);
        if (t != SQL_PARAM_INPUT && t != SQL_PARAM_INPUT_OUTPUT && t != SQL_PARAM_OUTPUT &&
            t != SQL_RETURN_VALUE) {
            postErrorCodeMessage(kErrInvalidParameterType, kMsgBadParameterType)->addSigned(t);
            return 1;
        }
        auto *ipd = static_cast<BaseIPDRecord *>(r);
        // A new type also resets what was derived from the old one: the effective type starts
        // equal to it, and the input-as-output marker and the validated mark are cleared.
        ipd->parameterType = t;
        ipd->effectiveParameterType = t;
        ipd->inputOutputAsInput = 0;
        ipd->validated = 0;
        return 0;
    }
    case SQL_DESC_NAME: {
        // A null pointer removes the name and the named mark together. Both must change as a pair,
        // because SQL_DESC_UNNAMED is answered from the flag alone.
        if (!value) {
            r->clearName();
            r->flags &= uint16_t(~BaseRecord::kNamed);
            return 0;
        }
        const auto *text = static_cast<const char16_t *>(value);
        XUSIZE_T units;
        // The length is in bytes unless it is SQL_NTS, so an odd byte at the end is dropped: 7
        // bytes give 3 units. Other negative lengths are refused.
        if (bufferLength == SQL_NTS)
            units = strLenW(text);
        else if (bufferLength >= 0)
            units = XUSIZE_T(bufferLength) / 2;
        else {
            postErrorCodeMessage(kErrInvalidLength, kMsgBadTextLength)
                ->addSigned(bufferLength)
                ->addSigned(field);
            return 1;
        }
        if (r->setName(text, units))
            return 1;
        // Set only after setName has succeeded, so a failure does not mark the record as named.
        r->flags |= BaseRecord::kNamed;
        return 0;
    }
    case SQL_DESC_UNNAMED:
        // This field can only take a name away. SQL_NAMED is refused because a record becomes
        // named by setting SQL_DESC_NAME; any other number is an invalid value.
        if (SQLSMALLINT(iv) == SQL_UNNAMED) {
            r->clearName();
            r->flags &= uint16_t(~BaseRecord::kNamed);
            return 0;
        }
        if (SQLSMALLINT(iv) == SQL_NAMED)
            postErrorCodeMessage(kErrInvalidDescriptorField, kMsgNamedNotSettable);
        else
            postErrorCodeMessage(kErrInvalidAttributeValue, kMsgBadValue)->addSigned(iv)->addSigned(field);
        return 1;
    }
    // Reached by a field that the table marks writable but that has no case above.
    postErrorCodeMessage(kErrInvalidDescriptorField, kMsgUnknownField)->addSigned(field);
    return 1;
}

// Run when a data pointer is set and at the end of setDescRec, since fields set one at a time may
// be inconsistent in between. It changes nothing in the record, posts the error itself and returns
// 1 on failure.
int BaseDescriptor::checkConsistency(const BaseRecord *r, XUSIZE_T number) {
    int16_t t = r->type;
    int16_t code = r->datetimeIntervalCode;
    int ok;
    if (t == SQL_DATETIME || t == SQL_INTERVAL)
        ok = 0; // the code that makes the type concrete is missing
    else if (isDatetime(t))
        ok = code == t - 90;
    else if (isInterval(t))
        ok = code == t - 100;
    else
        ok = validFor(r, t);
    // Both copies of the concise type must agree in an application record, on top of the match
    // between type and code.
    if (ok && r->isApplication())
        ok = static_cast<const BaseAXDRecord *>(r)->conciseType == t;
    if (!ok)
        return postBadType(r, number);
    int numeric = t == SQL_NUMERIC || t == SQL_DECIMAL;
    // The scale may equal the precision but not exceed it: precision 10 with scale 2 passes,
    // precision 2 with scale 3 fails. A precision of 0 is refused too, so it has to be set or left
    // at the default of 38.
    if (numeric && (r->precision <= 0 || r->scale > r->precision)) {
        postErrorCodeMessage(kErrInconsistentDescriptor, kMsgScaleAbovePrecision)
            ->addUnsigned(number)
            ->addSigned(r->scale)
            ->addSigned(r->precision);
        return 1;
    }
    // For these types the precision counts fractional digits of a second, which may be 0 to 9. The
    // limit 9 takes the place of the precision in the message.
    if ((isInterval(t) && intervalHasSeconds(t)) || t == SQL_TYPE_TIMESTAMP || t == SQL_TYPE_TIME) {
        if (r->precision < 0 || r->precision > 9) {
            postErrorCodeMessage(kErrInconsistentDescriptor, kMsgScaleAbovePrecision)
                ->addUnsigned(number)
                ->addSigned(r->precision)
                ->addSigned(9);
            return 1;
        }
    }
    return 0;
}

// --- SQLGetDescRec / SQLSetDescRec ----------------------------------------------------------

SQLRETURN BaseDescriptor::getDescRec(SQLSMALLINT number, SQLWCHAR *name, SQLSMALLINT bufferLength,
                                     SQLSMALLINT *nameLength, SQLSMALLINT *type, SQLSMALLINT *subType,
                                     SQLLEN *length, SQLSMALLINT *precision, SQLSMALLINT *scale,
                                     SQLSMALLINT *nullable) {
    if (enterApi(kApiGetDescRec))
        return exitApi(SQL_ERROR);
    if (number < 0 || (number == 0 && isParameterImplementation())) {
        postErrorCodeMessage(kErrInvalidDescriptorIndex, kMsgBadRecordNumber)->addSigned(number);
        return exitApi(SQL_ERROR);
    }
    const BaseDescStatementLink *link = descStatementLink();
    // Comes before the comparison with the count, so a statement without a described result gives
    // an error and not SQL_NO_DATA, which would look like the end of the columns.
    if (isRowImplementation() && link && link->state && owningStatement() &&
        link->state(owningStatement()) == 0) {
        postErrorCodeMessage(kErrNotDescribed, kMsgNotDescribed);
        return exitApi(SQL_ERROR);
    }
    if (bufferLength < 0) {
        postErrorCodeMessage(kErrInvalidLength, kMsgBadTextLength)->addSigned(bufferLength)->addSigned(0);
        return exitApi(SQL_ERROR);
    }
    if (XUSIZE_T(number) > count())
        return exitApi(SQL_NO_DATA);
    const BaseRecord *r = record(XUSIZE_T(number));
    SQLRETURN rc = SQL_SUCCESS;
    // Application records have no name.
    const char16_t *text = implementation ? orEmpty(r->name) : u"";
    SQLINTEGER bytes = 0;
    // bufferLength counts characters here, unlike the bytes of getField, so it is doubled for
    // writeText and the length that comes back is halved. A cut name only turns the result into a
    // warning; the remaining outputs are still filled in.
    if (writeText(text, name, int64_t(bufferLength) * 2, &bytes)) {
        postWarningCode(kErrStringTruncated);
        rc = SQL_SUCCESS_WITH_INFO;
    }
    if (nameLength)
        *nameLength = SQLSMALLINT(bytes / 2 > 0x7FFF ? 0x7FFF : bytes / 2);
    const int ipd = isParameterImplementation();
    if (type)
        *type = r->verboseType();
    if (subType)
        *subType = r->datetimeIntervalCode;
    if (length)
        *length = r->octetLength;
    if (precision)
        *precision = ipd ? static_cast<const BaseIPDRecord *>(r)->savedPrecision : r->precision;
    if (scale)
        *scale = ipd ? static_cast<const BaseIPDRecord *>(r)->savedScale : r->scale;
    if (nullable)
        *nullable = r->nullable;
    return exitApi(rc);
}

SQLRETURN BaseDescriptor::setDescRec(SQLSMALLINT number, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                                     SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                     SQLLEN *stringLength, SQLLEN *indicator) {
    if (enterApi(kApiSetDescRec))
        return exitApi(SQL_ERROR);
    if (isRowImplementation()) {
        postErrorCodeMessage(kErrCannotModifyIrd, kMsgIrdReadOnly);
        return exitApi(SQL_ERROR);
    }
    if (number < 0 || (number == 0 && (parameterApplication || isParameterImplementation()))) {
        postErrorCodeMessage(kErrInvalidDescriptorIndex, kMsgBadRecordNumber)->addSigned(number);
        return exitApi(SQL_ERROR);
    }
    XUSIZE_T before = count();
    if (XUSIZE_T(number) > before && setCount(XUSIZE_T(number))) {
        postErrorCode(kErrOutOfMemory);
        return exitApi(SQL_ERROR);
    }
    BaseRecord *r = record(XUSIZE_T(number));
    // Can leave a bare SQL_DATETIME or SQL_INTERVAL, which subType then completes: SQL_INTERVAL
    // with 4 ends as type 104. For other types subType is ignored.
    int failed = setType(r, type, XUSIZE_T(number));
    if (!failed && (type == SQL_DATETIME || type == SQL_INTERVAL))
        failed = setIntervalCode(r, subType, XUSIZE_T(number));
    if (!failed) {
        // These follow the type calls because applyTypeDefaults would otherwise replace the
        // precision and scale given by the caller.
        r->octetLength = length;
        setPrecision(r, precision);
        setScale(r, scale);
        r->octetLengthPtr = stringLength;
        if (isApplication()) {
            r->indicatorPtr = indicator;
            // Unbound until the check has passed, so a failure cannot leave an old buffer attached
            // to the new description.
            r->dataPtr = nullptr;
        }
        failed = checkConsistency(r, XUSIZE_T(number));
        if (!failed && isApplication())
            r->dataPtr = data;
    }
    // Takes back only the records this call has added. A record that existed before stays in the
    // descriptor.
    if (failed && count() > before)
        setCount(before);
    // Called after a failure as well, because fields of an existing record may already have
    // changed and its data pointer may have been cleared.
    bindingChanged();
    return exitApi(failed ? SQL_ERROR : SQL_SUCCESS);
}

// --- SQLCopyDesc / SQLFreeHandle ------------------------------------------------------------

SQLRETURN BaseDescriptor::copyDesc(BaseDescriptor *source) {
    if (enterApi(kApiCopyDesc))
        return exitApi(SQL_ERROR);
    if (isRowImplementation()) {
        postErrorCodeMessage(kErrCannotModifyIrd, kMsgIrdTarget);
        return exitApi(SQL_ERROR);
    }
    // Tested after the IRD check, so an IRD target is reported even with a null source. Copying a
    // descriptor onto itself succeeds without calling copyFrom.
    if (!source)
        return exitApi(SQL_INVALID_HANDLE);
    if (source == this)
        return exitApi(SQL_SUCCESS);
    const BaseDescStatementLink *link = descStatementLink();
    BaseStatement *statement = source->owningStatement();
    // An IRD as source must have its columns filled in before copyFrom reads them. State 0 means
    // there is nothing to describe and is an error; otherwise ensureDescribed completes the
    // description, and a nonzero result from it stops the copy.
    if (source->isRowImplementation() && link && statement) {
        if (link->state && link->state(statement) == 0) {
            postErrorCodeMessage(kErrNotDescribed, kMsgNotDescribed);
            return exitApi(SQL_ERROR);
        }
        if (link->ensureDescribed && link->ensureDescribed(statement))
            return exitApi(SQL_ERROR);
    }
    int failed = copyFrom(source);
    // Types and lengths changed even when no pointer did: every statement looks again.
    bindingChanged();
    return exitApi(failed ? SQL_ERROR : SQL_SUCCESS);
}

SQLRETURN BaseDescriptor::freeHandle() {
    if (enterApi(kApiFreeDescHandle))
        return exitApi(SQL_ERROR);
    // A descriptor allocated along with its statement is not the application's to free, and ODBC
    // has the SQLSTATE HY017 for this, set in place of the one belonging to the general error.
    if (implicitlyAllocated) {
        postErrorCodeMessage(kErrGeneral, kMsgImplicitFree)->setSqlState("HY017");
        return exitApi(SQL_ERROR);
    }
    // The object is not destroyed in this method; success only says that freeing it is allowed.
    return exitApi(SQL_SUCCESS);
}
