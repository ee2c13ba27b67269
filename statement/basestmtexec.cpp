// SQLExecDirect, SQLExecute, SQLRowCount and SQLMoreResults, the state after an execution, the
// concurrency downgrade and the asynchronous re-entry stack.
#include <cstring>

#include "basedsc.h"
#include "basedscr.h"
#include "basesql.h"
#include "basestmt.h"
#include "xumemory.h"
#include "xutextw.h"

namespace {

constexpr uint16_t kErrIndicatorRequired = 33;
constexpr uint16_t kErrInvalidCursorState = 44;
constexpr uint16_t kErrSequence = 67;

// WORKAROUNDS bits read here.
constexpr uint64_t kWaRePrepareAfterCommit = 0x1;
constexpr uint64_t kWaUnknownCountIsOne = 0x8;
constexpr uint64_t kWaCarefulColumns = 0x80;
// WORKAROUNDS2 bits read here.
constexpr uint64_t kWa2CarefulColumnsA = 0x100;
constexpr uint64_t kWa2CarefulColumnsB = 0x1000;
constexpr uint64_t kWa2CloseOpenCursor = 0x10000;

constexpr uint64_t kCursorCapStaticOnClient = 0x800000;

// Resume points of SQLExecute and SQLExecDirect on the re-entry stack.
constexpr uint64_t kResumePrepare = 1;
constexpr uint64_t kResumeExecute = 2;

} // namespace

// --- the re-entry stack ---------------------------------------------------------------------------

int BaseStatement::pushAsyncWord(uint64_t word) {
    // The stack is last in, first out, so what is read first on re-entry has to be pushed last.
    if (reentryStack.appendValue(XUSIZE_T(word))) {
        reportOutOfMemory();
        return 1;
    }
    return 0;
}

uint64_t BaseStatement::popAsyncWord() {
    // An empty stack gives 0, which execute and execDirect take as a call that starts from the
    // beginning.
    if (reentryStack.count == 0)
        return 0;
    uint64_t word = reentryStack.valueAt(reentryStack.count - 1);
    --reentryStack.count;
    return word;
}

int BaseStatement::pushAsyncString(const char16_t *text, int64_t length) {
    // A null text is a single word with all bits set, so popAsyncString can tell it from an empty
    // string, whose length word is 0.
    if (!text)
        return pushAsyncWord(uint64_t(-1));
    if (length == SQL_NTS)
        length = int64_t(strLenW(text));
    if (length < 0)
        length = 0;
    const XUSIZE_T bytes = XUSIZE_T(length) * sizeof(char16_t);
    // Rounds up to whole words: 5 characters are 10 bytes and take 2 words.
    const XUSIZE_T words = (bytes + 7) / 8;
    // Makes room for the text and its length word before the first push, so running out of memory
    // here leaves no half-pushed string on the stack.
    if (reentryStack.capacity < reentryStack.count + words + 1 &&
        reentryStack.grow(reentryStack.count + words + 1 - reentryStack.capacity, 1)) {
        reportOutOfMemory();
        return 1;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    // Goes from tail to head, so that popping yields the text in reading order. For 10 bytes, word
    // 1 is pushed first with the last 2 bytes, then word 0 with the first 8.
    for (XUSIZE_T w = words; w-- > 0;) {
        // Zeroed because the text's last word may be filled in part.
        uint64_t word = 0;
        XUSIZE_T n = bytes - w * 8 < 8 ? bytes - w * 8 : 8;
        std::memcpy(&word, p + w * 8, n);
        if (pushAsyncWord(word))
            return 1;
    }
    return pushAsyncWord(uint64_t(length));
}

void *BaseStatement::popAsyncBytes(XUSIZE_T bytes) {
    XUSIZE_T words = (bytes + 7) / 8;
    // Sized in whole words since the loop below copies 8 bytes at a time: 10 bytes get a 16-byte
    // buffer. A request for 0 bytes still gets 1, so null from here means that memory ran out. The
    // caller owns the buffer.
    auto *buffer = static_cast<unsigned char *>(ramAlloc(words ? words * 8 : 1));
    if (!buffer) {
        reportOutOfMemory();
        return nullptr;
    }
    for (XUSIZE_T w = 0; w < words; ++w) {
        uint64_t word = popAsyncWord();
        std::memcpy(buffer + w * 8, &word, 8);
    }
    return buffer;
}

char16_t *BaseStatement::popAsyncString(void *length, int width) {
    const uint64_t n = popAsyncWord();
    const bool none = n == uint64_t(-1);
    const uint64_t units = none ? 0 : n;
    // width is the size in bytes of the caller's length variable; a value other than 1, 2 or 4 is
    // treated as 8. A null text stores a length of 0.
    switch (width) {
    case 1:
        *static_cast<int8_t *>(length) = int8_t(units);
        break;
    case 2:
        *static_cast<int16_t *>(length) = int16_t(units);
        break;
    case 4:
        *static_cast<int32_t *>(length) = int32_t(units);
        break;
    default:
        *static_cast<int64_t *>(length) = int64_t(units);
        break;
    }
    if (none)
        return nullptr;
    // No terminator is stored: 4 characters fill their 8 bytes exactly, so callers must go by the
    // length.
    return static_cast<char16_t *>(popAsyncBytes(XUSIZE_T(units) * sizeof(char16_t)));
}

// --- after an execution ---------------------------------------------------------------------------

void BaseStatement::afterExecute() {
    odbc2FetchMode = 0;
    flags1 &= ~kPreparedNotExecuted;
    flags1 |= kExecuted;
    // With failover on, both state changes in this method go through setState; otherwise they are
    // plain assignments.
    if (connection->failoverMode != 0)
        setState(kStateExecuted);
    else
        state = kStateExecuted;
    // Without columns the statement stays in the executed state and the cursor fields below keep
    // their values.
    if (resultColumns == 0)
        return;
    if (connection->failoverMode != 0)
        setState(kStateCursorOpen);
    else
        state = kStateCursorOpen;
    // Places the new result before its first row, dropping the position left by an earlier result.
    flags1 &= ~kFetched;
    endOfDataReached = 0;
    rowsetStart = 0;
    rowInRowset = 0;
    odbc2RowStatusPtr = nullptr;
    const bool staticOnClient =
        attributes[kAttrCursorType] == SQL_CURSOR_STATIC &&
        (cursorCapabilityWord() & kCursorCapStaticOnClient);
    // The flag is just switched on here; a result that meets none of these conditions leaves it as
    // it was.
    if (attributes[kAttrMaxLength] || catalogResult[0] || staticOnClient ||
        (connection->workarounds2 & (kWa2CarefulColumnsA | kWa2CarefulColumnsB)) ||
        (connection->workarounds & kWaCarefulColumns))
        carefulColumnPath = 1;
}

int BaseStatement::downgradeConcurrency() {
    if (connection->environment && connection->environment->isOdbc2())
        return 0;
    // Without described columns there is nothing to judge by. Concurrency that is read-only
    // already cannot go lower, so no warning is posted for it.
    if (!(flags1 & kDescribed) || resultColumns == 0 || attributes[kAttrConcurrency] == SQL_CONCUR_READ_ONLY)
        return 0;
    // Grouping, a set operation or several tables settle the matter at once; otherwise the columns
    // decide.
    bool lower = textHasGroupBy || textHasUnion || textHasIntersect || textHasSeveralTables;
    if (!lower && ird) {
        lower = true;
        // One column that is writable, or might be, keeps the concurrency. With 2 read-only
        // columns and a third marked SQL_ATTR_READWRITE_UNKNOWN, the third ends the search with
        // lower false. A missing record does not count as writable.
        for (uint16_t c = 1; c <= resultColumns && lower; ++c) {
            auto *r = static_cast<BaseIRDRecord *>(ird->record(c));
            if (r && (r->updatable == SQL_ATTR_WRITE || r->updatable == SQL_ATTR_READWRITE_UNKNOWN))
                lower = false;
        }
    }
    if (!lower)
        return 0;
    // The value asked for is saved before it is overwritten, so both stay readable.
    attributes[kAttrRequestedConcurrency] = attributes[kAttrConcurrency];
    attributes[kAttrConcurrency] = SQL_CONCUR_READ_ONLY;
    postWarningCode(kErrOptionValueChanged);
    return 0;
}

namespace {

// Every output or input/output parameter needs somewhere to put its value.
int checkOutputParameters(BaseIPD *ipd, uint16_t count) {
    if (!ipd)
        return 0;
    for (uint16_t i = 1; i <= count; ++i) {
        auto *r = static_cast<BaseIPDRecord *>(ipd->record(i));
        if (!r || (r->parameterType != SQL_PARAM_OUTPUT && r->parameterType != SQL_PARAM_INPUT_OUTPUT))
            continue;
        // One of the three is enough: a parameter bound with just an indicator passes.
        if (!r->valueLengthPtr() && !r->valueIndicatorPtr() && !r->valueData()) {
            postErrorCode(kErrIndicatorRequired);
            return 1;
        }
    }
    return 0;
}

} // namespace

// --- SQLExecute -----------------------------------------------------------------------------------

SQLRETURN BaseStatement::execute() {
    if (enterApi(kApiExecute))
        return exitApi(SQL_ERROR);
    // 0 stands for a new call. A call that follows SQL_STILL_EXECUTING pops the resume point
    // pushed before that return and skips the checks below, which the first call has passed.
    uint64_t resume = 0;
    if (flags1 & kAsyncPending)
        resume = popAsyncWord();

    if (resume == 0) {
        // Text from SQLExecDirect is accepted in one case, when failoverSubState is 1; otherwise
        // the statement must have been prepared.
        if (!(textOrigin == kOriginPrepared || (textOrigin == kOriginExecDirect && failoverSubState == 1))) {
            postErrorCode(kErrSequence);
            return exitApi(SQL_ERROR);
        }
        if (state == kStateCursorOpen) {
            if (!(connection->workarounds2 & kWa2CloseOpenCursor)) {
                postErrorCode(kErrInvalidCursorState);
                return exitApi(SQL_ERROR);
            }
            // Closes the cursor but keeps the preparation, which the execution below still needs.
            if (closeCursorKeepPrepared())
                return exitApi(SQL_ERROR);
        }
        if (rePrepareBeforeExecute && (connection->workarounds & kWaRePrepareAfterCommit)) {
            rePrepareBeforeExecute = 0;
            // The saved text survives the reset.
            char16_t *saved = execDirectText;
            int64_t savedLength = execDirectLength;
            // Detached so that closeResults does not find the text. It is put back before the
            // outcome is tested, so a failure does not lose it either.
            execDirectText = nullptr;
            int failed = closeResults(0, 0);
            execDirectText = saved;
            execDirectLength = savedLength;
            if (failed)
                return exitApi(SQL_ERROR);
            resume = kResumePrepare;
        } else {
            resume = kResumeExecute;
        }
    }

    // One pass is enough unless executeCore sets rePrepareRequested; the loop then prepares the
    // saved text again and repeats the execution.
    for (;;) {
        if (resume == kResumePrepare) {
            BaseSqlStringW t(execDirectText ? execDirectText : u"", execDirectLength);
            if (prepareCore(&t))
                return exitApi(SQL_ERROR);
            if (flags1 & kAsyncPending) {
                // prepareCore keeps nothing of t across the return: the saved text is read again.
                if (pushAsyncWord(kResumePrepare))
                    return exitApi(SQL_ERROR);
                return exitApi(SQL_STILL_EXECUTING);
            }
            textOrigin = kOriginPrepared;
            resume = kResumeExecute;
            parameterSetsProcessed = 0;
            parameterSetIndex = 0;
        } else if (!(flags1 & kAsyncPending)) {
            // A new execution starts at the first parameter set. A resumed one skips this, because
            // clearing the counters would lose its place among the sets.
            parameterSetsProcessed = 0;
            parameterSetIndex = 0;
        }
        int needData = 0;
        uint16_t outValue = 0;
        if (executeCore(0, &needData, &outValue))
            return exitApi(SQL_ERROR);
        // Tested before the asynchronous flag and needData, so a request to prepare again takes
        // precedence over both.
        if (rePrepareRequested) {
            rePrepareRequested = 0;
            resume = kResumePrepare;
            continue;
        }
        if (flags1 & kAsyncPending) {
            // Pushed after executeCore has returned, so it lies on top of the words that
            // executeCore may have left and is the first one popped.
            if (pushAsyncWord(kResumeExecute))
                return exitApi(SQL_ERROR);
            return exitApi(SQL_STILL_EXECUTING);
        }
        // The exchange goes on in paramData, which calls executeCore itself and does the
        // concurrency downgrade at its end.
        if (needData)
            return exitApi(SQL_NEED_DATA);
        break;
    }
    if (checkOutputParameters(ipd, parameterMarkers))
        return exitApi(SQL_ERROR);
    downgradeConcurrency();
    return exitApi(SQL_SUCCESS);
}

// --- SQLExecDirect --------------------------------------------------------------------------------

SQLRETURN BaseStatement::execDirect(SQLWCHAR *appText, SQLINTEGER appLength) {
    if (enterApi(kApiExecDirect))
        return exitApi(SQL_ERROR);
    const bool resumed = (flags1 & kAsyncPending) != 0;
    const char16_t *text = reinterpret_cast<const char16_t *>(appText);
    int64_t length = appLength;
    uint64_t resume = 0;
    // A resumed call ignores its arguments. The words come back in the reverse of the order in
    // which keepForAsync pushed them: length, address, resume point.
    if (resumed) {
        length = int64_t(popAsyncWord());
        text = reinterpret_cast<const char16_t *>(uintptr_t(popAsyncWord()));
        resume = popAsyncWord();
    } else {
        if (!text) {
            postErrorCode(kErrNullPointer);
            return exitApi(SQL_ERROR);
        }
        if (length < 0 && length != SQL_NTS) {
            postErrorCode(kErrInvalidLength);
            return exitApi(SQL_ERROR);
        }
    }
    BaseSqlStringW t(text, length);

    if (resume == 0) {
        if (state == kStateCursorOpen) {
            if (!(connection->workarounds2 & kWa2CloseOpenCursor)) {
                postErrorCode(kErrInvalidCursorState);
                return exitApi(SQL_ERROR);
            }
            if (closeResults(0, 0))
                return exitApi(SQL_ERROR);
        }
        // Covers the states other than an open cursor, such as prepared or executed, so the new
        // text starts from an allocated statement.
        if (state != kStateAllocated && closeResults(0, 0))
            return exitApi(SQL_ERROR);
        // SQLExecute after SQLExecDirect is a sequence error: the saved text is no preparation.
        ramFree(execDirectText);
        // Cleared along with the free, because keepForAsync takes a non-null pointer as a copy
        // already made.
        execDirectText = nullptr;
        execDirectLength = 0;
        textOrigin = kOriginExecDirect;
        resume = kResumePrepare;
    }

    // Across an asynchronous return the text lives in the statement's saved copy.
    auto keepForAsync = [&](uint64_t point) -> SQLRETURN {
        // The copy is made at the first asynchronous return; on a later one execDirectText is
        // already set and its address is pushed again. A wait during the prepare pushes 1,
        // address, length, and the next call pops length, address, 1.
        SQLINTEGER n = SQLINTEGER(length);
        if ((!execDirectText && copyExecDirectText(reinterpret_cast<const SQLWCHAR *>(text), &n)) ||
            pushAsyncWord(point) || pushAsyncWord(uint64_t(uintptr_t(execDirectText))) ||
            pushAsyncWord(uint64_t(execDirectLength)))
            return exitApi(SQL_ERROR);
        return exitApi(SQL_STILL_EXECUTING);
    };

    for (;;) {
        if (resume == kResumePrepare) {
            if (prepareCore(&t))
                return exitApi(SQL_ERROR); // prepareCore has reset the statement
            if (flags1 & kAsyncPending)
                return keepForAsync(kResumePrepare);
            parameterSetsProcessed = 0;
            parameterSetIndex = 0;
            resume = kResumeExecute;
        }
        int needData = 0;
        uint16_t outValue = 0;
        if (executeCore(0, &needData, &outValue)) {
            // When the connection came from the pool, failover is under way or the connection was
            // lost, the statement is reset outright. Otherwise it ends in the executed state, and
            // the next execDirect clears it through closeResults.
            if (connection->takenFromPool || failoverSubState != 0 || failedWithLostConnection(SQL_ERROR)) {
                closeResults(0, 0);
            } else if (connection->failoverMode != 0) {
                setState(kStateExecuted);
            } else {
                state = kStateExecuted;
            }
            return exitApi(SQL_ERROR);
        }
        if (rePrepareRequested) {
            rePrepareRequested = 0;
            // t still holds the text, so it can be prepared again without reading the
            // application's arguments.
            resume = kResumePrepare;
            continue;
        }
        if (flags1 & kAsyncPending)
            return keepForAsync(kResumeExecute);
        if (needData)
            return exitApi(SQL_NEED_DATA);
        break;
    }
    if (checkOutputParameters(ipd, parameterMarkers))
        return exitApi(SQL_ERROR);
    downgradeConcurrency();
    return exitApi(SQL_SUCCESS);
}

// --- SQLRowCount ----------------------------------------------------------------------------------

SQLRETURN BaseStatement::rowCount(SQLLEN *count) {
    if (enterApi(kApiRowCount))
        return exitApi(SQL_ERROR);
    if (count) {
        // A result set reports -1. Without columns, an update of 7 rows gives 7, and an unknown
        // count of -1 becomes 1 under the workaround.
        if (resultColumns)
            *count = -1;
        else if (lastRowCount == -1 && (connection->workarounds & kWaUnknownCountIsOne))
            *count = 1;
        else
            *count = SQLLEN(lastRowCount);
    }
    return exitApi(SQL_SUCCESS);
}

// --- SQLMoreResults -------------------------------------------------------------------------------

SQLRETURN BaseStatement::moreResults() {
    if (enterApi(kApiMoreResults))
        return exitApi(SQL_ERROR);
    const bool pending = (flags1 & kAsyncPending) != 0;
    // With no execution behind it, the statement has no further result, which is SQL_NO_DATA and
    // not an error. A pending call passes whatever its state.
    if (!pending && state != kStateExecuted && state != kStateCursorOpen)
        return exitApi(SQL_NO_DATA);
    // A catalog function yields a single result, so for it noMore stays 1 and the call goes
    // straight to closing.
    int noMore = 1;
    if (textOrigin != kOriginCatalog) {
        parameterSetsProcessed = 0;
        parameterSetIndex = 0;
        noMore = 0;
        if (nextResult(&noMore))
            return exitApi(SQL_ERROR);
        // No resume word is pushed here: the repeated call sees kAsyncPending, passes the state
        // test and enters nextResult again.
        if (flags1 & kAsyncPending)
            return exitApi(SQL_STILL_EXECUTING);
    }
    if (noMore) {
        lastRowCount = 0;
        // A prepared statement keeps its preparation after the last result and can be executed
        // again; text of another origin is closed without that.
        int failed = textOrigin == kOriginPrepared ? closeCursorKeepPrepared() : closeResults(0, 0);
        return exitApi(failed ? SQL_ERROR : SQL_NO_DATA);
    }
    int64_t n = 0;
    if (serverRowCount(&n))
        return exitApi(SQL_ERROR);
    // Folds negative counts into -1, the value rowCount tests for: -5 is stored as -1.
    lastRowCount = n < 0 ? -1 : n;
    if ((flags1 & kDescribed) && setDefaultColumnPrecisions())
        return exitApi(SQL_ERROR);
    // Must come before the static cache is filled, since it resets the rowset position and the
    // end-of-data mark.
    afterExecute();
    const uint64_t type = attributes[kAttrCursorType];
    if ((flags1 & kDescribed) && resultColumns && type == SQL_CURSOR_STATIC &&
        (cursorCapabilityWord() & kCursorCapStaticOnClient) && fillStaticCache())
        return exitApi(SQL_ERROR);
    return exitApi(SQL_SUCCESS);
}
