// The execution core behind SQLExecute, SQLExecDirect and SQLParamData: checks the bound
// parameters, walks the parameter sets of an array, stops at a data-at-execution parameter, hands
// every other value to the database layer and runs each set there.
#include "basedsc.h"
#include "basepara.h"
#include "basestmt.h"
#include "xumemory.h"
#include "xumsg.h"

#include <cstring>
#include <string_view>

namespace {

constexpr uint16_t kErrNoValue = 15;      // 07002
constexpr uint16_t kErrNoDefault = 20;    // 07S01
constexpr uint16_t kErrParamGeneral = 60; // HY000
constexpr uint16_t kErrNoSqlType = 78;    // HY021
constexpr uint16_t kErrLength = 82;       // HY090
constexpr uint16_t kMsgDescriptionChanged = 6000;
constexpr uint16_t kMsgBadLength = 6001;
constexpr uint16_t kMsgNoValue = 6012;
constexpr uint16_t kMsgParameterSuffix = 6073;
constexpr uint16_t kMsgNoDefaultParameters = 6074;
constexpr uint64_t kWaRePrepareAfterCommit = 0x1;
constexpr uint64_t kWaNoTypeCheck = 0x20000000;
constexpr uint16_t kParamUnused = 7; // SQL_PARAM_UNUSED
constexpr uint16_t kParamIgnore = 1; // SQL_PARAM_IGNORE in the operation array

// Resume points of an asynchronous execution.
constexpr uint64_t kResumeExecute = 1;

void postWithNumber(uint16_t code, uint16_t message, uint16_t number) {
    postErrorCodeMessage(code, message)->addSigned(number);
}

// Whether the new description differs from the one recorded at the first execution.
bool descriptionChanged(const BaseIPDRecord *r) {
    // A changed parameter direction or SQL type counts at once. After that, only the attributes
    // that matter for the type are compared, so changes elsewhere go unnoticed on purpose.
    if (r->sentParameterType != r->effectiveParameterType || r->sentSqlType != r->type)
        return true;
    // With DECIMAL recorded as precision 10, scale 2, a rebind to scale 4 is a change. For VARCHAR
    // the scale is ignored and only the precision counts, and for a type such as SQL_INTEGER
    // neither is compared.
    switch (r->type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
    case 10: // ODBC 2 time and timestamp codes
    case 11:
        return r->sentScale != r->scale || r->sentPrecision != r->precision;
    case SQL_VARBINARY:
    case SQL_BINARY:
    case SQL_CHAR:
    case SQL_VARCHAR:
    // 9 is the ODBC 2 date code, kept beside SQL_TYPE_DATE.
    case 9:
    case SQL_TYPE_DATE:
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_DAY_TO_MINUTE:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
        return r->sentPrecision != r->precision;
    default:
        return false;
    }
}

// Stores exactly the four fields that descriptionChanged() compares; a field added to one must be
// added to the other.
void recordDescription(BaseIPDRecord *r) {
    r->sentParameterType = r->effectiveParameterType;
    r->sentSqlType = r->type;
    r->sentPrecision = r->precision;
    r->sentScale = r->scale;
}

} // namespace

// Every record posted from `first` on that does not name a parameter yet gets the text of message
// 6073 with the parameter number appended.
void annotateParameterDiagnostics(XuErrorList *list, XUSIZE_T first, uint16_t number) {
    if (list->count <= first)
        return; // the common case: nothing was posted, so no message text is loaded
    char16_t suffix[512];
    XUSIZE_T n = loadMessageText(suffix, kMsgParameterSuffix, 512);
    // The text around the number, found by formatting it once with a sentinel.
    XuParamStringW probe;
    // Both views point into the storage of probe, so probe has to outlive the loop below.
    std::u16string_view before, after;
    bool known = false;
    // The sentinel has nine digits, which is why the text after it starts at + 9. If formatting
    // fails or the sentinel does not show up, known stays false and the duplicate check is
    // skipped, but the suffix is still appended.
    if (n && !probe.setText(suffix) && !probe.addSigned(987654321)) {
        const std::u16string_view t(probe.terminated() ? probe.terminated() : u"");
        const XUSIZE_T at = t.find(u"987654321");
        if (at != t.npos) {
            before = t.substr(0, at);
            after = t.substr(at + 9);
            known = true;
        }
    }
    // Records before first belong to earlier work and stay as they are.
    for (XUSIZE_T i = first; i < list->count; ++i) {
        XuError *e = list->recordAt(i);
        if (!e || e->isStatic())
            continue;
        const char16_t *text = e->messageTextW();
        if (known && text) {
            // Already annotated: the text before the number, digits, the text after it.
            const std::u16string_view view(text);
            bool found = false;
            // Any run of digits is accepted, so a record already naming a different parameter is
            // also left alone. If the suffix formatted as " (parameter 987654321)", a text
            // containing " (parameter 3)" would match. The search moves on one character after
            // each miss, because the leading text may occur earlier without a number.
            for (XUSIZE_T at = view.find(before); !found && at != view.npos; at = view.find(before, at + 1)) {
                XUSIZE_T k = at + before.size(), digits = k;
                while (digits < view.size() && view[digits] >= '0' && view[digits] <= '9')
                    ++digits;
                found = digits > k && view.substr(digits, after.size()) == after;
            }
            if (found)
                continue;
        }
        if (!n)
            continue;
        // The template's insert positions start again here, so that the number lands in the
        // appended suffix and not in the text already present.
        e->text.restartInserts();
        if (!e->text.appendTemplate(suffix, n))
            e->text.addSigned(number);
    }
}

// Frees the value, indicator and length copies of each record, then the operation array, then the
// descriptor itself. The pointers must therefore be blocks from ramAlloc, never application
// addresses. Calling it without a descriptor does nothing.
void BaseStatement::dropReplayDescriptor() {
    BaseAXD *d = replayDescriptor;
    if (!d)
        return;
    for (XUSIZE_T i = 1; i <= d->count(); ++i) {
        BaseRecord *r = d->record(i);
        ramFree(r->dataPtr);
        ramFree(r->indicatorPtr);
        ramFree(r->octetLengthPtr);
        r->dataPtr = nullptr;
        r->indicatorPtr = r->octetLengthPtr = nullptr;
    }
    ramFree(d->arrayStatusPtr);
    d->arrayStatusPtr = nullptr;
    delete d;
    replayDescriptor = nullptr;
}

namespace {

// A new replay descriptor: the APD's bindings for one set, with no application addresses.
int makeReplayDescriptor(BaseStatement *s) {
    s->dropReplayDescriptor();
    auto *d = new BaseAXDWR(s->connection, 0);
    if (!d)
        return 1;
    // The statement takes ownership before the copying begins, so a later failure leaves the
    // descriptor to dropReplayDescriptor().
    s->replayDescriptor = d;
    if (d->copyFrom(s->currentApd))
        return 1;
    for (XUSIZE_T i = 1; i <= d->count(); ++i) {
        BaseRecord *r = d->record(i);
        // The copied bindings still hold application addresses, which dropReplayDescriptor() would
        // pass to ramFree. They stay null until copyParameterForReplay() puts in blocks of its
        // own.
        r->dataPtr = nullptr;
        r->indicatorPtr = r->octetLengthPtr = nullptr;
    }
    // One set is enough, because executeCore() clears replayable when there is more than one. For
    // the same reason only the first operation entry is copied.
    d->arraySize = 1;
    d->arrayStatusPtr = nullptr;
    d->bindOffsetPtr = nullptr;
    if (s->currentApd->arrayStatusPtr) {
        auto *operations = static_cast<SQLUSMALLINT *>(ramAlloc(sizeof(SQLUSMALLINT)));
        if (!operations)
            return 1;
        operations[0] = s->currentApd->arrayStatusPtr[0];
        d->arrayStatusPtr = operations;
    }
    return 0;
}

// Copies of one sent value (data, indicator, length) into the replay record of the same number.
int copyParameterForReplay(BaseStatement *s, uint16_t p, const BaseRecord *a, int64_t length, int32_t cType) {
    BaseRecord *r = s->replayDescriptor ? s->replayDescriptor->record(p) : nullptr;
    if (!r)
        return 0;
    // The original indicator has to be looked at here: the caller has already replaced SQL_NTS in
    // length by the measured length.
    const bool ntsIndicator = a->indicatorPtr && *a->indicatorPtr == SQL_NTS;
    // For a fixed-size value without a length pointer, length is still SQL_NTS and the buffer size
    // is used instead. A NULL value has a negative length, which becomes 0 below, so only its
    // indicator is copied. The text "abc" marked SQL_NTS as SQL_C_CHAR has length 3 and takes 4
    // bytes with its terminator.
    int64_t bytes = length == 0 || length == SQL_NTS ? a->octetLength : length;
    if (bytes < 0)
        bytes = 0;
    // Only text carries a terminator; a fixed-size value is exactly its buffer.
    if (ntsIndicator && (cType == SQL_C_CHAR || cType == SQL_C_WCHAR))
        bytes += cType == SQL_C_WCHAR ? 2 : 1;
    if (a->dataPtr && bytes > 0) {
        void *copy = ramAlloc(XUSIZE_T(bytes));
        if (!copy)
            return 1;
        std::memcpy(copy, a->dataPtr, XUSIZE_T(bytes));
        r->dataPtr = copy;
    }
    auto copyLength = [](const SQLLEN *from, SQLLEN **to) {
        if (!from)
            return 0;
        auto *copy = static_cast<SQLLEN *>(ramAlloc(sizeof(SQLLEN)));
        if (!copy)
            return 1;
        *copy = *from;
        *to = copy;
        return 0;
    };
    // A failure part way leaves the blocks already made attached to the replay record, where
    // dropReplayDescriptor() finds and frees them.
    return copyLength(a->indicatorPtr, &r->indicatorPtr) || copyLength(a->octetLengthPtr, &r->octetLengthPtr);
}

} // namespace

// Returns 0 or 1, where 0 also covers a stop for data at execution (*needData is 1) and a pending
// asynchronous call. startParameter 0 begins an execution; a higher number continues the current
// set after that parameter. The position in the array lives in parameterSetIndex, so it survives
// between such calls. rowsAffected may be null.
int BaseStatement::executeCore(uint16_t startParameter, int *needData, uint16_t *rowsAffected) {
    BaseConnection *c = connection;
    BaseAXD *apd = currentApd;
    if (rowsAffected)
        *rowsAffected = 0;
    uint64_t resumePoint = 0;
    uint64_t sets = 0;
    const bool resuming = (flags1 & kAsyncPending) != 0;
    if (resuming) {
        // Pushed as array size, sets, resume point.
        XUSIZE_T n = reentryStack.count;
        if (n < 3) {
            postErrorCode(kErrParamGeneral);
            return 1;
        }
        // The last value pushed is read first. The array size, pushed first, is removed without
        // being used.
        resumePoint = reentryStack.valueAt(n - 1);
        sets = reentryStack.valueAt(n - 2);
        for (int k = 0; k < 3; ++k)
            reentryStack.removeAt(reentryStack.count - 1);
    } else {
        if (startParameter == 0) {
            parameterSetIndex = parameterSetsProcessed = 0;
            // Nothing of an earlier, abandoned exchange carries over into this execution.
            dropSubstitution();
        }
        // A missing descriptor or an array size of 0 still means one execution.
        sets = apd ? apd->arraySize : 1;
        if (sets == 0)
            sets = 1;
    }
    const uint16_t count = parameterCount();

    // Runs once per execution, before anything is sent. The loop goes on after a fault so that
    // each unbound or untyped parameter gets its own record, and no transaction is started when
    // one was found.
    if (!resuming && parameterSetIndex == 0 && startParameter == 0) {
        int failed = 0;
        for (uint16_t i = 1; i <= count; ++i) {
            BaseIPDRecord *ir = parameterRecord(i);
            if (!apd || i > apd->count() || !ir) {
                postWithNumber(kErrNoValue, kMsgNoValue, i);
                failed = 1;
                continue;
            }
            BaseRecord *ar = apd->record(i);
            if (!ir->hasType()) {
                postErrorCode(kErrNoSqlType);
                failed = 1;
            }
            // A null data pointer is acceptable if a length pointer exists, since the length may
            // announce NULL or data at execution. For other lengths the missing data is caught
            // when the value is sent.
            if (!ar->dataPtr && !ar->octetLengthPtr && ir->effectiveParameterType != SQL_PARAM_OUTPUT) {
                postWithNumber(kErrNoValue, kMsgNoValue, i);
                failed = 1;
            }
        }
        if (failed || c->ensureTransactionStarted())
            return 1;
        lastRowCount = 0;
    }
    if (sets > 1)
        replayable = 0;

    // FailoverMode 2 replays a SELECT on a new connection with copies of its values.
    const bool keepForReplay = c->failoverMode == 2 && statementKind == kStmtSelect && replayable &&
                               (failoverSubState == 0 || failoverSubState == 5);
    if (keepForReplay && !resuming && makeReplayDescriptor(this))
        return 1;

    SQLUSMALLINT *statuses = ipd ? ipd->arrayStatusPtr : nullptr;
    // Sets that are never reached, or are skipped by the operation array, keep this value. With
    // five sets and a tolerated failure in the third, the statuses end as two successes, one error
    // and two unused.
    if (sets > 1 && !resuming && statuses && startParameter == 0 && parameterSetIndex == 0)
        for (uint64_t i = 0; i < sets; ++i)
            statuses[i] = kParamUnused;

    // A connection that drops prepared statements at each commit runs the sets in one transaction.
    bool restoreAutoCommit = false;
    if (!resultColumns && sets > 1 && c->autoCommit && !resuming) {
        int64_t behaviour = 0;
        int32_t kind = 0;
        int mustFree = 0;
        if (c->getInfoValue(SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour, &kind, &mustFree))
            return 1;
        // mustFree means the value came back as an allocated block and not as a number, so it
        // cannot be compared with SQL_CB_DELETE.
        if (mustFree)
            ramFree(reinterpret_cast<void *>(behaviour));
        else if (behaviour == SQL_CB_DELETE) {
            if (c->changeAttribute(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                   4) ||
                c->ensureTransactionStarted())
                return 1;
            restoreAutoCommit = c->enlistment != 1 && c->enlistment != 2;
        }
    }
    // The flag is cleared before the call, so autocommit is switched back at most once, whichever
    // exits run this.
    auto autoCommitBack = [&]() {
        if (restoreAutoCommit) {
            restoreAutoCommit = false;
            c->changeAttribute(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 4);
        }
    };
    auto failOut = [&]() {
        errorList.rowSource = nullptr;
        autoCommitBack();
        return 1;
    };

    const int64_t bindType = apd ? apd->bindType : 0;
    // On a continued or resumed call, the earlier sets are only known through these members.
    bool someSucceeded = parameterSetIndex > 0 && parameterSetsProcessed > 0;
    uint16_t start = startParameter;
    // This points at the counter itself, not at a copy, so it follows the loop. Exits from the
    // loop set it back to null.
    errorList.rowSource = reinterpret_cast<const uint64_t *>(&parameterSetIndex);
    // start applies only to the set being continued; the sets after it begin with their first
    // parameter.
    for (; uint64_t(parameterSetIndex) < sets; ++parameterSetIndex, start = 0) {
        const uint64_t index = uint64_t(parameterSetIndex);
        XUSIZE_T noted = errorList.count;
        // When execution resumes, this set's parameters were already sent before the statement
        // went asynchronous, and sending them again would repeat the work.
        if (!(resuming && resumePoint == kResumeExecute)) {
            if (ipd && ipd->rowsProcessedPtr)
                *ipd->rowsProcessedPtr = index + 1;
            if (apd && apd->arrayStatusPtr && apd->arrayStatusPtr[index] == kParamIgnore)
                continue;
            // The first set without a bind offset uses the bound addresses as they are. Otherwise
            // the record is shifted in place, so undo() has to run on each way out of the
            // parameter, or the next set would start from shifted addresses.
            const bool moved = apd && (apd->bindOffsetPtr || index != 0);
            // The test p > start ends the loop when the 16-bit counter wraps: with 65535
            // parameters, p goes from 65535 to 0, which would still pass p <= count.
            for (uint16_t p = uint16_t(start + 1); p <= count && p > start; ++p) {
                BaseIPDRecord *ir = parameterRecord(p);
                auto *ar = static_cast<BaseAXDRecord *>(apd->record(p));
                if (moved)
                    ar->applyBindOffset(bindType, int64_t(index));
                auto undo = [&]() {
                    if (moved)
                        ar->removeBindOffset(bindType, int64_t(index));
                };
                const int16_t ioType = ir->effectiveParameterType;
                int64_t length;
                // A NULL indicator wins over whatever the length pointer says. With no length
                // pointer, text is taken as terminated.
                if (ar->indicatorPtr && *ar->indicatorPtr == SQL_NULL_DATA)
                    length = SQL_NULL_DATA;
                else if (ar->octetLengthPtr)
                    length = *ar->octetLengthPtr;
                else
                    length = SQL_NTS;
                if (length == SQL_DEFAULT_PARAM) {
                    undo();
                    postErrorCodeMessage(kErrNoDefault, kMsgNoDefaultParameters);
                    return failOut();
                }
                if (!ir->validated && ioType == SQL_PARAM_INPUT && checkParameterType(p, ar, ir, 1)) {
                    undo();
                    return failOut();
                }
                if (ioType != SQL_PARAM_OUTPUT && isDataAtExec(length)) {
                    // Stop here: SQLParamData hands out this parameter's token.
                    // An announced total of 0 says nothing: the bound column size stays in force
                    // (as 0 it would leave the conversion the 16-bit precision copy of it).
                    if (isParamLongType(ir->type) && length < SQL_LEN_DATA_AT_EXEC_OFFSET &&
                        c->needLongDataLength && ar->octetLength != -1) {
                        // SQL_LEN_DATA_AT_EXEC(500) is stored as -600, and the offset is -100, so
                        // -100 - (-600) gives back 500.
                        ir->length = SQL_LEN_DATA_AT_EXEC_OFFSET - length;
                        ir->longDataLength = ir->length;
                    }
                    undo();
                    setState(kStateNeedData);
                    // The set index is left unchanged, so a later call with startParameter p goes
                    // on with parameter p + 1 of the same set.
                    dataAtExecParameter = p;
                    *needData = 1;
                    errorList.rowSource = nullptr;
                    autoCommitBack();
                    return 0;
                }
                int16_t cType = ar->type;
                if (cType == SQL_C_DEFAULT)
                    cType = int16_t(defaultCTypeForSqlType(
                        ir->type, (c->flags2 & BaseConnection::kAnsiApplication) != 0));
                const void *data = ar->dataPtr;
                if (ioType != SQL_PARAM_OUTPUT && length != SQL_NULL_DATA) {
                    if (!data) {
                        undo();
                        postWithNumber(kErrNoValue, kMsgNoValue, p);
                        return failOut();
                    }
                    // For text and binary data SQL_NTS is the only negative length allowed here,
                    // and it is replaced by the measured length. Fixed-size types keep SQL_NTS, as
                    // their size does not depend on it.
                    if (isCharBinaryCType(cType) && length < 0) {
                        if (length != SQL_NTS) {
                            undo();
                            char number[8];
                            formatUnsigned(number, p);
                            postErrorCodeMessage(kErrLength, kMsgBadLength)->addText(number);
                            return failOut();
                        }
                        length = terminatedLength(cType, data, c->wideCodePage == 1014);
                    }
                }
                // The count is taken just before sending, so only records caused by this parameter
                // get its number. They are annotated before rc is tested, so that errors are
                // covered as well as warnings.
                const XUSIZE_T before = errorList.count;
                int rc = sendParameterValue(p, data, length, 0);
                annotateParameterDiagnostics(&errorList, before, p);
                if (!rc && keepForReplay)
                    rc = copyParameterForReplay(this, p, ar, length, cType);
                // Only now may the addresses go back: both the sending and the replay copy read
                // the shifted record.
                undo();
                if (rc) {
                    dropSubstitution();
                    return failOut();
                }
                if (!(c->workarounds & kWaNoTypeCheck)) {
                    // The first execution after a prepare records the description. Later sets and
                    // executions must match it, otherwise the statement fails with message 6000.
                    if ((flags1 & kPreparedNotExecuted) || ir->sentParameterType == 0) {
                        recordDescription(ir);
                    } else if (descriptionChanged(ir)) {
                        postWithNumber(kErrParamGeneral, kMsgDescriptionChanged, p);
                        return failOut();
                    }
                }
            }
            finishSubstitution();
        }
        const int rc = executeStatement();
        if (flags1 & kAsyncPending) {
            // The order must match the removal at the top of this method. parameterSetIndex is not
            // advanced, so the resumed call returns to this same set.
            if (reentryStack.appendValue(apd ? apd->arraySize : 1) || reentryStack.appendValue(sets) ||
                reentryStack.appendValue(kResumeExecute))
                return failOut();
            errorList.rowSource = nullptr;
            return 0;
        }
        // Work buffers are released only once the execution has finished; the asynchronous return
        // above leaves them in place for the resumed call.
        if (ipd)
            for (uint16_t p = 1; p <= count; ++p)
                if (BaseIPDRecord *ir = parameterRecord(p))
                    ir->freeWorkBuffer();
        dropSubstitution();
        if (sets > 1 && statuses)
            statuses[index] = rc                        ? SQL_PARAM_ERROR
                              : errorList.count > noted ? SQL_PARAM_SUCCESS_WITH_INFO
                                                        : SQL_PARAM_SUCCESS;
        if (rc) {
            // Inside a transaction the server discards the earlier sets with the failed one:
            // reporting them as done would be false.
            if (!someSucceeded || !c->autoCommit || restoreAutoCommit)
                return failOut();
            // The sets before stand: the failure becomes a warning and the rest stay unused.
            errorList.downgradeAll();
            *needData = 0;
            break;
        }
        someSucceeded = true;
        // Leaves before the set is counted, with parameterSetIndex still on it and the row count
        // unchanged.
        if (rePrepareRequested) {
            errorList.rowSource = nullptr;
            autoCommitBack();
            return 0;
        }
        if (setDefaultColumnPrecisions())
            return failOut();
        afterExecute();
        ++parameterSetsProcessed;
        if (resultColumns) {
            if (!cursorNameText && makeDefaultCursorName())
                return failOut();
            // The break skips the loop's own increment, so the index is moved past the finished
            // set by hand.
            ++parameterSetIndex;
            break;
        }
        int64_t n = 0;
        if (serverRowCount(&n))
            return failOut();
        // -1 means the total is unknown, and once reached it stays for the rest of the sets.
        // Counts of 3 and 4 add up to 7, while a sum beyond INT64_MAX becomes -1 instead of
        // overflowing.
        if (n == -1 || lastRowCount == -1 || (n > 0 && lastRowCount > INT64_MAX - n))
            lastRowCount = -1;
        else
            lastRowCount += n;
        // An unknown count of -1 also reports rows as affected; only an exact 0 does not.
        if (n != 0 && rowsAffected)
            *rowsAffected = 1;
        // The resumed set is done; without this the following sets would run without having their
        // parameters sent.
        if (resuming)
            resumePoint = 0;
    }
    errorList.rowSource = nullptr;

    if (restoreAutoCommit) {
        restoreAutoCommit = false;
        // The sets ran in one transaction opened here, so they are committed together before
        // autocommit returns.
        if (c->commitOrRollback(0))
            return failOut();
        c->flags1 &= ~BaseConnection::kTransactionOpen;
        if (c->changeAttribute(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 4))
            return 1;
    }
    if ((c->workarounds & kWaRePrepareAfterCommit) && !resultColumns && c->autoCommit) {
        uint16_t behaviour = 0;
        // The list of statements is circular, so the walk ends when the next node would be the
        // first one again. Prepared statements of the whole connection are marked, because the
        // commit dropped them all and not just this one.
        if (!c->getInfoUShort(SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour) && behaviour == SQL_CB_DELETE)
            for (XuNode *n = c->statements.first(), *end = n; n; n = n->next == end ? nullptr : n->next)
                if (static_cast<BaseStatement *>(n)->textOrigin == kOriginPrepared)
                    static_cast<BaseStatement *>(n)->rePrepareBeforeExecute = 1;
    }
    *needData = 0;
    // The cache is filled last, when the result is open and the diagnostics no longer refer to a
    // parameter set. If it fails, the execution fails too.
    if ((flags1 & kDescribed) && resultColumns && attributes[kAttrCursorType] == SQL_CURSOR_STATIC &&
        (c->flags2 & BaseConnection::kStaticCursor) && fillStaticCache())
        return 1;
    return 0;
}
