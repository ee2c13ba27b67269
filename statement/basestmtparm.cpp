// The parameter operations of the statement: SQLBindParameter, SQLNumParams, the data-at-execution
// exchange of SQLParamData and SQLPutData, the numbering of parameters and the substitution of
// values into the statement text as SQL literals.
#include "basedsc.h"
#include "baselit.h"
#include "basepara.h"
#include "basesql.h"
#include "basestmt.h"
#include "xumemory.h"

namespace {

constexpr uint16_t kErrParamGeneral = 60;
constexpr uint16_t kInfoMaxCharLiteral = 108;
constexpr uint16_t kInfoMaxBinaryLiteral = 112;
constexpr uint64_t kResumeExecution = 0;

// Reads a numeric connection property and gives 0 when there is none to be had, so callers cannot
// tell a failure from a real 0.
int64_t infoNumber(BaseConnection *c, uint16_t type) {
    int64_t v = 0;
    int32_t kind = 0;
    int mustFree = 0;
    if (c->getInfoValue(type, &v, &kind, &mustFree))
        return 0;
    // mustFree marks an answer whose v is the address of allocated memory and not a number. It is
    // released and counted as no answer.
    if (mustFree) {
        ramFree(reinterpret_cast<void *>(v));
        return 0;
    }
    return v;
}

// Takes a snapshot of the connection's settings, so the parameter checks need no access to the
// connection. Without an environment the ODBC 3 rules apply.
BaseParamRules rulesOf(BaseConnection *c) {
    BaseParamRules r;
    r.odbcVersion = c->environment && c->environment->isOdbc2() ? 2 : 3;
    r.flags1 = c->flags1;
    r.flags2 = c->flags2;
    r.capabilities = c->capabilities;
    r.workarounds = c->workarounds;
    r.workarounds2 = c->workarounds2;
    r.narrowDefaults = (c->flags2 & BaseConnection::kAnsiApplication) != 0;
    r.reportBinaryPrecision = c->reportBinaryPrecision;
    return r;
}

// The literal limits are asked only when a long type needs them.
void addLiteralLimits(BaseConnection *c, BaseParamRules *r) {
    r->maxCharLiteral = infoNumber(c, kInfoMaxCharLiteral);
    r->maxBinaryLiteral = infoNumber(c, kInfoMaxBinaryLiteral);
}

// Flattens the application's half (a) and the implementation's half (i) of a parameter into one
// description that the checks can work on.
void readRecords(const BaseAXDRecord *a, const BaseIPDRecord *i, BaseParamDescription *d) {
    d->sqlType = i->type;
    d->intervalCode = i->datetimeIntervalCode;
    d->intervalPrecision = i->datetimeIntervalPrecision;
    d->length = i->length;
    d->precision = i->precision;
    d->scale = i->scale;
    d->savedPrecision = i->savedPrecision;
    d->savedScale = i->savedScale;
    d->paramType = i->parameterType;
    d->effectiveType = i->effectiveParameterType;
    d->inputOutputAsInput = i->inputOutputAsInput;
    d->validated = i->validated;
    d->longDataLength = i->longDataLength;
    d->cType = a->type;
    d->conciseCType = a->conciseType;
    d->cIntervalCode = a->datetimeIntervalCode;
    d->data = a->dataPtr;
    d->octetLength = a->octetLength;
    d->cPrecision = a->precision;
    d->cScale = a->scale;
    d->octetLengthPtr = a->octetLengthPtr;
    d->indicatorPtr = a->indicatorPtr;
}

// The reverse of readRecords, field for field. checkParameterType reads, validates and writes
// back, so a field present in just one of the two would lose its value or its correction.
void writeRecords(const BaseParamDescription &d, BaseAXDRecord *a, BaseIPDRecord *i) {
    i->type = d.sqlType;
    i->datetimeIntervalCode = d.intervalCode;
    i->datetimeIntervalPrecision = d.intervalPrecision;
    i->length = d.length;
    i->precision = d.precision;
    i->scale = d.scale;
    i->savedPrecision = d.savedPrecision;
    i->savedScale = d.savedScale;
    i->parameterType = d.paramType;
    i->effectiveParameterType = d.effectiveType;
    i->inputOutputAsInput = uint8_t(d.inputOutputAsInput);
    i->validated = uint8_t(d.validated);
    i->longDataLength = d.longDataLength;
    a->type = d.cType;
    a->conciseType = d.conciseCType;
    a->datetimeIntervalCode = d.cIntervalCode;
    a->dataPtr = d.data;
    a->octetLength = d.octetLength;
    a->precision = d.cPrecision;
    a->scale = d.cScale;
    a->octetLengthPtr = reinterpret_cast<SQLLEN *>(d.octetLengthPtr);
    a->indicatorPtr = reinterpret_cast<SQLLEN *>(d.indicatorPtr);
}

// Plain function that the put-data code can call back; owner has to be the BaseStatement that
// paramData and putData pass as this.
int sendThroughStatement(void *owner, int32_t number, const void *data, int64_t length, int mode) {
    return static_cast<BaseStatement *>(owner)->sendParameterValue(uint16_t(number), data, length, mode);
}

// SQL_C_DEFAULT is resolved from the SQL type, and the outcome also depends on whether the
// application is an ANSI one. An explicit C type is returned unchanged.
int32_t resolvedCType(BaseConnection *c, const BaseRecord *a, int32_t sqlType) {
    if (a->type != SQL_C_DEFAULT)
        return a->type;
    return defaultCTypeForSqlType(sqlType, (c->flags2 & BaseConnection::kAnsiApplication) != 0);
}

// A failed SQLPutData or SQLParamData ends the exchange: the Driver Manager takes the statement back
// to where it was before the execution, and so does the statement.
void abandonExchange(BaseStatement *s) {
    s->releaseDataAtExecBuffers();
    s->errorList.rowSource = nullptr;
    // A prepared statement can be executed again after the failure; one run from SQLExecDirect has
    // to start over with its text.
    s->setState(s->textOrigin == kOriginPrepared ? kStatePrepared : kStateAllocated);
}

} // namespace

// The literal substitution of one execution, with the conversion values it reads.
struct BaseLiteralRun {
    BaseLiteralRun(BaseConnection *c) : literals(c, &context) {}
    int active = 0; // a substitution is under way on the text given to begin
    // Must stay declared before literals: members are built in declaration order, and literals is
    // given this one's address.
    BaseCvtContext context;
    BaseParameterLiterals literals;
};

// --- numbering -----------------------------------------------------------------------------------

BaseIPDRecord *BaseStatement::parameterRecord(uint16_t n) {
    if (n == 0)
        return nullptr;
    // Numbers up to parameterMarkers belong to the IPD, higher ones to the descriptor in
    // cofcInUse. With 3 markers, n = 5 is record 2 there.
    if (n <= parameterMarkers)
        return ipd ? static_cast<BaseIPDRecord *>(ipd->record(n)) : nullptr;
    return cofcInUse ? static_cast<BaseIPDRecord *>(cofcInUse->record(n - parameterMarkers)) : nullptr;
}

BaseIPDRecord *BaseStatement::markerParameterRecord(uint16_t n) {
    if (n == 0)
        return nullptr;
    // Here n leaves out the return value marker, so the index steps over it. In {? = call p(?,
    // ?)}, n = 1 gives index 1, which is record 2.
    const XUSIZE_T index = XUSIZE_T(n) - 1 + (returnValueMarker ? 1 : 0);
    // The call argument descriptor holds the arguments in one run, so the index applies to it
    // without a split.
    if (callArgumentDescriptor)
        return static_cast<BaseIPDRecord *>(callArgumentDescriptor->record(index + 1));
    if (index < parameterMarkers)
        return ipd ? static_cast<BaseIPDRecord *>(ipd->record(index + 1)) : nullptr;
    // With 3 markers and no return value, n = 4 gives index 3 and so record 3 - 3 + 1 = 1.
    return cofcInUse ? static_cast<BaseIPDRecord *>(cofcInUse->record(index - parameterMarkers + 1))
                     : nullptr;
}

uint16_t BaseStatement::parameterCount() {
    uint16_t n = parameterMarkers;
    // The test of n keeps a count of 0 from wrapping round to 65535.
    if (returnValueMarker && n)
        --n;
    // With 3 markers, one of them the return value, and 2 records in cofcInUse, the count is 2 + 2
    // = 4.
    if (cofcInUse)
        n = uint16_t(n + cofcInUse->count());
    return n;
}

// --- SQLBindParameter, SQLNumParams ----------------------------------------------------------------

SQLRETURN BaseStatement::bindParameter(SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType,
                                       SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT decimalDigits,
                                       SQLPOINTER value, SQLLEN bufferLength, SQLLEN *indicator) {
    if (enterApi(kApiBindParameter))
        return exitApi(SQL_ERROR);
    BaseParamRules rules = rulesOf(connection);
    BaseParamBinding b{number,  ioType,       cType,
                       sqlType, columnSize,   decimalDigits,
                       value,   bufferLength, reinterpret_cast<int64_t *>(indicator)};
    int32_t asInput = 0;
    // Runs before the descriptors are touched, so bad arguments leave an existing binding as it
    // was. It works on b by address, and the code below reads b instead of the raw arguments.
    if (checkBindParameter(rules, &b, &asInput))
        return exitApi(SQL_ERROR);
    // Parameters may be bound in whatever order: binding number 4 first raises both counts to 4,
    // and a lower number later leaves them there.
    if ((currentApd->count() < number && currentApd->setCount(number)) ||
        (ipd->count() < number && ipd->setCount(number)))
        return exitApi(SQL_ERROR);
    // The database layer's say comes once the records exist but before they are filled, so a
    // refusal keeps their old contents.
    if (checkParameterBinding(number))
        return exitApi(SQL_ERROR);
    auto *a = static_cast<BaseAXDRecord *>(currentApd->record(number));
    auto *i = static_cast<BaseIPDRecord *>(ipd->record(number));
    BaseParamDescription d;
    // d starts fresh and is not read from the records, so writeRecords replaces the fields of an
    // earlier binding as a set.
    setParameterDescription(rules, asInput, b, &d);
    writeRecords(d, a, i);
    // A parameter that can return a value is validated at once; a plain input is not validated at
    // this point.
    if (b.ioType != SQL_PARAM_INPUT && checkParameterType(number, a, i, 0))
        return exitApi(SQL_ERROR);
    // Under this workaround a changed binding makes the server's preparation stale, so it is
    // released, unless the statement is prepared and not yet executed.
    if ((connection->workarounds & PARAM_WA_NO_SERVER_PREPARE) && !(flags1 & kPreparedNotExecuted) &&
        releaseServerPrepare(0))
        return exitApi(SQL_ERROR);
    return exitApi(SQL_SUCCESS);
}

SQLRETURN BaseStatement::numParams(SQLSMALLINT *count) {
    if (enterApi(kApiNumParams))
        return exitApi(SQL_ERROR);
    // The return value marker is left out: {? = call p(?, ?)} has 3 markers and reports 2. Records
    // in cofcInUse are not counted, unlike in parameterCount.
    if (count)
        *count = SQLSMALLINT(returnValueMarker && parameterMarkers ? parameterMarkers - 1 : parameterMarkers);
    return exitApi(SQL_SUCCESS);
}

int BaseStatement::checkParameterType(uint16_t n, BaseAXDRecord *a, BaseIPDRecord *i, int nullCheck) {
    BaseParamRules rules = rulesOf(connection);
    // Asking for the limits means two property queries on the connection, which are spared for
    // types that are not long.
    if (isParamLongType(i->type))
        addLiteralLimits(connection, &rules);
    BaseParamDescription d;
    readRecords(a, i, &d);
    // The application's indicator is read just for a null check, because outside an execution the
    // memory behind it may not hold a value yet.
    const int64_t indicator = nullCheck && a->indicatorPtr ? *a->indicatorPtr : 0;
    const int rc = validateParameter(rules, n, &d, nullCheck, indicator);
    // Written back even when validation fails, so the records carry whatever it has changed in d.
    writeRecords(d, a, i);
    return rc;
}

// --- data at execution -----------------------------------------------------------------------------

int BaseStatement::releaseDataAtExecBuffers() {
    // Frees the collected data but keeps the buffer object for the next exchange;
    // releaseParameterBuffers deletes the object itself.
    if (putDataBuffer)
        putDataBuffer->release();
    dropSubstitution();
    if (ipd)
        for (XUSIZE_T n = 1; n <= ipd->count(); ++n) {
            // Cleared across the IPD and not just for the current parameter, so a later execution
            // starts with no leftover lengths.
            auto *r = static_cast<BaseIPDRecord *>(ipd->record(n));
            r->putLength = 0;
        }
    return 0;
}

SQLRETURN BaseStatement::paramData(SQLPOINTER *value) {
    if (enterApi(kApiParamData))
        return exitApi(SQL_ERROR);
    bool resumed = false;
    if (flags1 & kAsyncPending) {
        // The execution left running: its own words lie under this call's resume point.
        if (reentryStack.count)
            reentryStack.removeAt(reentryStack.count - 1);
        resumed = true;
    } else if (checkParamDataState(state)) {
        return exitApi(SQL_ERROR);
    }
    uint16_t p = dataAtExecParameter;
    // kStateCanPut means that the current parameter has received data, which has to be sent before
    // the execution moves on. In the first call after SQL_NEED_DATA nothing has been put, so
    // control goes straight to the token.
    if (resumed || state == kStateCanPut) {
        if (!resumed) {
            errorList.rowSource = reinterpret_cast<const uint64_t *>(&parameterSetIndex);
            BaseIPDRecord *i = parameterRecord(p);
            auto *a = currentApd ? static_cast<BaseAXDRecord *>(currentApd->record(p)) : nullptr;
            if (!i || !a) {
                errorList.rowSource = nullptr;
                postErrorCode(kErrParamGeneral);
                return exitApi(SQL_ERROR);
            }
            BaseParamRules rules = rulesOf(connection);
            BasePutDataTarget t{p, resolvedCType(connection, a, i->type), i->type, i->length,
                                i->longDataLength};
            if (!putDataBuffer && !(putDataBuffer = new BasePutDataBuffer)) {
                errorList.rowSource = nullptr;
                return exitApi(SQL_ERROR);
            }
            // Completes the value gathered by putData and sends it through the callback. The
            // buffer is released whether or not this succeeds.
            const int failed = finishPutData(rules, t, putDataBuffer, sendThroughStatement, this);
            putDataBuffer->release();
            i->putLength = 0;
            if (failed) {
                abandonExchange(this);
                return exitApi(SQL_ERROR);
            }
            // Notes the description that the value went out with. This happens for a statement
            // prepared but not yet executed, or when no earlier type was noted, which
            // sentParameterType shows by being 0.
            if (!(connection->workarounds & PARAM_WA_NO_SERVER_PREPARE) &&
                ((flags1 & kPreparedNotExecuted) || i->sentParameterType == 0)) {
                i->sentParameterType = i->effectiveParameterType;
                i->sentSqlType = i->type;
                i->sentPrecision = i->precision;
                i->sentScale = i->scale;
            }
        }
        int needData = 0;
        // Passing p lets the execution go on from this parameter. When another one needs data,
        // needData comes back set and dataAtExecParameter names it.
        if (executeCore(p, &needData, nullptr)) {
            abandonExchange(this);
            return exitApi(SQL_ERROR);
        }
        if (flags1 & kAsyncPending) {
            // This word goes on top of those left by the execution, and the pending branch at the
            // start of the method takes exactly one off again.
            if (reentryStack.appendValue(kResumeExecution))
                return exitApi(SQL_ERROR);
            return exitApi(SQL_STILL_EXECUTING);
        }
        if (!needData) {
            // The execution that began in SQLExecute or SQLExecDirect ends here, so the downgrade
            // they skipped on SQL_NEED_DATA is done now.
            downgradeConcurrency();
            return exitApi(SQL_SUCCESS);
        }
        // Read again because the execution has moved on to a different parameter or set.
        p = dataAtExecParameter;
    }
    // The token: the parameter's value pointer in the current set.
    auto *a = currentApd ? static_cast<BaseAXDRecord *>(currentApd->record(p)) : nullptr;
    void *token = nullptr;
    if (a) {
        // The record's pointer is shifted to the current set just long enough to read the token,
        // then shifted back. Left in place, the offset would be added again at the next call.
        const bool moved = currentApd->bindOffsetPtr || parameterSetIndex != 0;
        if (moved)
            a->applyBindOffset(currentApd->bindType, int64_t(parameterSetIndex));
        token = a->dataPtr;
        if (moved)
            a->removeBindOffset(currentApd->bindType, int64_t(parameterSetIndex));
    }
    // The next value starts from nothing: its length is cleared here and the buffer just below.
    if (BaseIPDRecord *i = parameterRecord(p))
        i->putLength = 0;
    if (putDataBuffer)
        putDataBuffer->reset();
    if (value)
        *value = token;
    // SQLPutData has to follow before SQLParamData is accepted again, since no value has been
    // given yet.
    setState(kStateMustPut);
    return exitApi(SQL_NEED_DATA);
}

SQLRETURN BaseStatement::putData(SQLPOINTER data, SQLLEN length) {
    if (enterApi(kApiPutData))
        return exitApi(SQL_ERROR);
    if (checkPutDataState(state))
        return exitApi(SQL_ERROR);
    const uint16_t p = dataAtExecParameter;
    BaseIPDRecord *i = parameterRecord(p);
    auto *a = currentApd ? static_cast<BaseAXDRecord *>(currentApd->record(p)) : nullptr;
    if (!i || !a) {
        postErrorCode(kErrParamGeneral);
        return exitApi(SQL_ERROR);
    }
    // Made at the first piece and then reused, so statements without data at execution do not
    // carry one.
    if (!putDataBuffer && !(putDataBuffer = new BasePutDataBuffer))
        return exitApi(SQL_ERROR);
    BaseParamRules rules = rulesOf(connection);
    BasePutDataTarget t{p, resolvedCType(connection, a, i->type), i->type, i->length, i->longDataLength};
    // putDataPiece works on a copy of the state, which is applied after success; on failure
    // abandonExchange picks the state.
    int32_t newState = state;
    errorList.rowSource = reinterpret_cast<const uint64_t *>(&parameterSetIndex);
    // Takes one piece of the value; the pieces add up in putDataBuffer over several calls until
    // paramData finishes the parameter.
    const int failed =
        putDataPiece(rules, t, putDataBuffer, &newState, data, int64_t(length), sendThroughStatement, this);
    errorList.rowSource = nullptr;
    // The bytes stay in the statement's buffer: one parameter collects data at a time.
    i->putLength = putDataBuffer->accumulated;
    if (failed) {
        abandonExchange(this);
        return exitApi(SQL_ERROR);
    }
    if (newState != state)
        setState(newState);
    return exitApi(SQL_SUCCESS);
}

// --- literals --------------------------------------------------------------------------------------

int BaseStatement::nullLiteral(XuStringW *out) { return out->append(u"NULL", 4); }

int BaseStatement::appendLiteral(XuStringW *, uint16_t) { return notCapable(); }

// Accepts the binding by default; a nonzero result from an override makes bindParameter fail.
int BaseStatement::checkParameterBinding(uint16_t) { return 0; }

int BaseStatement::maxBytesPerChar(int64_t codePage) {
    // The starting values are the fallback: if the cache leaves them alone or reports no positive
    // size, the answer is 4, so buffers come out too large and not too small.
    int32_t maxBytes = 4, minBytes = 1;
    // The connection's cache is shared between statements, so it is used when the thread mode is
    // not kThreadSafe; otherwise the statement's own is used.
    IcuConverterCache *cache = connection->threadMode != kThreadSafe && connection->converterCache
                                   ? connection->converterCache
                                   : &converterCache;
    cache->charSizes(codePage, &maxBytes, &minBytes);
    return maxBytes > 0 ? maxBytes : 4;
}

int BaseStatement::beginSubstitution(const char16_t *text, XUSIZE_T length) {
    // The object is made once and reused by later substitutions, until releaseParameterBuffers
    // deletes it.
    if (!literals) {
        literals = new BaseLiteralRun(connection);
        if (!literals)
            return 1;
    }
    // Refreshed for each substitution and before begin, because the literals read their conversion
    // settings from this context.
    fillConversionContext(&literals->context);
    if (literals->literals.begin(text ? text : u"", length))
        return 1;
    // Set after begin has succeeded, so a failed start does not count as a substitution under way.
    literals->active = 1;
    return 0;
}

bool BaseStatement::substitutionActive() const { return literals && literals->active; }

int BaseStatement::substituteParameter(uint16_t n, const void *data, int64_t length) {
    BaseIPDRecord *i = markerParameterRecord(n);
    auto *a = currentApd ? static_cast<BaseAXDRecord *>(currentApd->record(n)) : nullptr;
    if (!i || !a) {
        postErrorCode(kErrParamGeneral);
        return 1;
    }
    // The first parameter of an execution opens the substitution; those after it go into the same
    // text.
    if (!substitutionActive()) {
        // Without a text from the database layer, the analysed text the statement keeps.
        const XuStringW *text = static_cast<const XuStringW *>(preparedText);
        if (!text) {
            postErrorCode(kErrParamGeneral);
            return 1;
        }
        if (beginSubstitution(text->text, text->length))
            return 1;
    }
    BaseLiteralParameter p;
    p.cType = resolvedCType(connection, a, i->type);
    // A fixed-size value's length is its C type's size, whatever the length pointer held.
    const bool charBinary = p.cType == SQL_C_CHAR || p.cType == SQL_C_WCHAR || p.cType == SQL_C_BINARY;
    // A 4-byte integer is taken as 4 bytes even if its length pointer held 100. SQL_NULL_DATA is
    // left alone, since it marks a null and is not a size.
    if (!charBinary && length != SQL_NULL_DATA)
        length = a->octetLength > 0 ? a->octetLength : 0;
    p.column.sqlType = i->type;
    // For a type described by precision, length is 0 and the precision steps in: a precision of 10
    // gives a column size of 10.
    p.column.columnSize = i->length ? i->length : i->precision;
    p.column.decimalDigits = i->scale;
    p.column.unsignedFlag = (i->flags & BaseRecord::kUnsigned) != 0;
    p.column.codePage = i->codePage;
    p.length = i->length;
    // The application's scale describes how the value is stored in its buffer, while decimalDigits
    // above comes from the column side.
    p.numericScale = a->scale;
    return literals->literals.substitute(n, p, data, length);
}

// The substituted statement becomes the statement's native text, which a literal-mode execution
// sends.
void BaseStatement::finishSubstitution() {
    if (!substitutionActive())
        return;
    literals->literals.finish();
    // Copied and not borrowed, because the text inside literals changes with the next
    // substitution.
    const XuStringW &done = literals->literals.nativeText;
    if (!nativeText)
        nativeText = new XuStringW;
    // There is no return value, so a failed copy shows as a null nativeText. The substitution
    // stays active either way, until dropSubstitution ends it.
    if (!nativeText || nativeText->initCopy(done.text ? done.text : u"", done.length)) {
        delete nativeText;
        nativeText = nullptr;
    }
}

void BaseStatement::dropSubstitution() {
    // The active test also protects nativeText: without a substitution under way the text may come
    // from elsewhere and must not be deleted here.
    if (!literals || !literals->active)
        return;
    literals->literals.finish();
    literals->active = 0;
    delete nativeText;
    nativeText = nullptr;
}

void BaseStatement::releaseParameterBuffers() {
    dropReplayDescriptor();
    // Has to come before literals is deleted, as it looks there for an active substitution and for
    // the text to finish.
    dropSubstitution();
    delete literals;
    literals = nullptr;
    delete putDataBuffer;
    putDataBuffer = nullptr;
}

SQLRETURN BaseStatement::describeParam(SQLUSMALLINT number, SQLSMALLINT *sqlType, SQLULEN *size,
                                       SQLSMALLINT *decimalDigits, SQLSMALLINT *nullable) {
    if (enterApi(kApiDescribeParam))
        return exitApi(SQL_ERROR);
    // A freshly allocated statement has no text yet, so there are no parameters to describe.
    if (state == kStateAllocated) {
        postErrorCode(PARAM_E_SEQUENCE);
        return exitApi(SQL_ERROR);
    }
    // parameterCount leaves out the return value marker, but it can be described too, so it is
    // added back: {? = call p(?, ?)} accepts 1 to 3.
    if (number < 1 || number > parameterCount() + (returnValueMarker ? 1 : 0)) {
        postErrorCode(PARAM_E_BAD_INDEX);
        return exitApi(SQL_ERROR);
    }
    // The answer comes from the database layer; the framework's own describeParameter reports a
    // missing capability, which becomes SQL_ERROR.
    return exitApi(describeParameter(number, sqlType, size, decimalDigits, nullable) ? SQL_ERROR
                                                                                     : SQL_SUCCESS);
}
