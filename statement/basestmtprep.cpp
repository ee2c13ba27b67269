// SQLPrepare and the preparation core that SQLExecDirect and SQLExecute share: the text
// workarounds, escape translation, the analysis of the text and the driver's prepare.
#include <cstring>

#include "basedsc.h"
#include "basedscr.h"
#include "basesql.h"
#include "basestmt.h"
#include "xumemory.h"
#include "xustrcmp.h"
#include "xutextw.h"

namespace {

constexpr uint16_t kErrInvalidCursorState = 44;
constexpr uint16_t kMsgNotBuilt = 6420;

// WORKAROUNDS bits read here.
constexpr uint64_t kWaDoubleToBackQuotes = 0x20000;
constexpr uint64_t kWaOrderByRewrite = 0x40000000;
constexpr uint64_t kWaAppendForUpdate = 0x80000000;
// WORKAROUNDS2 bits read here.
constexpr uint64_t kWa2RemoveBackQuotes = 0x1;
constexpr uint64_t kWa2ForgetSavedText = 0x4000;
constexpr uint64_t kWa2CloseOpenCursor = 0x10000;

// Resume point of prepareCore on the re-entry stack (0, the positioned preparation, is not built).
constexpr uint64_t kResumeDriverPrepare = 1;

// A "*" anywhere before the first FROM (a plain search, without regard to case).
bool starBeforeFrom(const char16_t *t, XUSIZE_T n) {
    // from keeps the value n when no FROM turns up, and the test below then answers false. The
    // condition i + 4 <= n keeps the comparison inside the text, also when it is shorter than four
    // units. For "SELECT * FROM T" the star stands at 7 and FROM at 9, so the answer is true.
    XUSIZE_T from = n;
    for (XUSIZE_T i = 0; i + 4 <= n; ++i)
        if (strEqualNoCaseNNW(t + i, 4, u"FROM", 4)) {
            from = i;
            break;
        }
    if (from == n)
        return false;
    for (XUSIZE_T i = 0; i < from; ++i)
        if (t[i] == u'*')
            return true;
    return false;
}

bool sameText(const char16_t *a, int64_t an, const char16_t *b, int64_t bn) {
    // The lengths decide first, so memcmp sees two texts of equal size, and two empty texts match
    // without their pointers being read. The comparison is exact: a difference in case or spacing
    // makes another text.
    return an == bn && (an == 0 || std::memcmp(a, b, XUSIZE_T(an) * sizeof(char16_t)) == 0);
}

} // namespace

void BaseStatement::forgetAnalysis() {
    // preparedText can be the same object as analysedText, the text prepareCore is working on.
    // That one is still in use and belongs to the caller, so only the pointer is dropped here. The
    // comparison has to come before preparedText is cleared.
    if (preparedText != analysedText)
        delete preparedText;
    preparedText = nullptr;
    textRewritten = 0;
    forUpdateCursor = 0;
    queryForUpdate = 0;
    textHasGroupBy = textHasUnion = textHasIntersect = textHasHaving = textHasSeveralTables = 0;
    hiddenColumnCount = 0;
    rePrepareRequested = 0;
}

// Owns the text object t from its creation until it is deleted, kept as preparedText or parked for
// an asynchronous re-entry. Every return passes through exitApi, the early ones included.
SQLRETURN BaseStatement::prepare(SQLWCHAR *appText, SQLINTEGER appLength) {
    if (enterApi(kApiPrepare))
        return exitApi(SQL_ERROR);
    BaseSqlStringW *t = nullptr;
    if (flags1 & kAsyncPending) {
        // On re-entry the text comes back from the stack and the arguments are not looked at
        // again. prepare pushed this pointer after prepareCore had pushed its two words, so it has
        // to be popped before prepareCore runs.
        t = reinterpret_cast<BaseSqlStringW *>(uintptr_t(popAsyncWord()));
    } else {
        const auto *text = reinterpret_cast<const char16_t *>(appText);
        if (!text) {
            postErrorCode(kErrNullPointer);
            return exitApi(SQL_ERROR);
        }
        // SQL_NTS is the only negative length accepted; zero passes.
        if (appLength < 0 && appLength != SQL_NTS) {
            postErrorCode(kErrInvalidLength);
            return exitApi(SQL_ERROR);
        }
        if (state == kStateCursorOpen) {
            if (!(connection->workarounds2 & kWa2CloseOpenCursor)) {
                postErrorCode(kErrInvalidCursorState);
                return exitApi(SQL_ERROR);
            }
            // textOrigin still tells where the previous text came from. The shortcut further down
            // reuses only a text of origin kOriginPrepared, so such a statement is closed by a
            // different call than one SQLExecDirect ran.
            int failed = textOrigin == kOriginPrepared ? closeCursorKeepPrepared() : closeResults(0, 0);
            if (failed)
                return exitApi(SQL_ERROR);
        }
        if (connection->workarounds2 & kWa2ForgetSavedText) {
            // Without a saved text the shortcut below cannot apply, and prepareCore saves the new
            // text because it finds execDirectText null.
            ramFree(execDirectText);
            execDirectText = nullptr;
            execDirectLength = 0;
        }
        // Only a text that SQLPrepare prepared is known to the server: one that SQLExecDirect ran
        // (and perhaps failed) is prepared afresh.
        if (execDirectText && textOrigin == kOriginPrepared) {
            // Under SQL_CB_DELETE a commit discards prepared statements, so an equal text proves
            // nothing about what the server still holds. The same value is assumed when the
            // driver's answer cannot be read, which leads to a full preparation.
            int64_t behaviour = SQL_CB_DELETE;
            int32_t kind = 0;
            int mustFree = 0;
            if (connection->getInfoValue(SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour, &kind, &mustFree))
                behaviour = SQL_CB_DELETE;
            if (behaviour != SQL_CB_DELETE) {
                // SQL_NTS is resolved to a count first, since the saved length is a count too:
                // "SELECT 1" given with SQL_NTS yields 8 and can match a saved length of 8.
                int64_t n = appLength == SQL_NTS ? int64_t(strLenW(text)) : int64_t(appLength);
                if (sameText(text, n, execDirectText, execDirectLength)) {
                    textOrigin = kOriginPrepared;
                    return exitApi(SQL_SUCCESS);
                }
            }
        }
        if (state != kStateAllocated && closeResults(0, 0))
            return exitApi(SQL_ERROR);
        // Set only now because the closing of the cursor and the shortcut above both had to read
        // the origin of the previous text.
        textOrigin = kOriginPrepared;
        t = new BaseSqlStringW(text, appLength);
        if (!t) {
            reportOutOfMemory();
            return exitApi(SQL_ERROR);
        }
    }
    // prepareCore never frees t. On failure it has already cleared analysedText, so no pointer to
    // t is left there when it is deleted.
    if (prepareCore(t)) {
        delete t;
        return exitApi(SQL_ERROR);
    }
    if (flags1 & kAsyncPending) {
        // The text must remain usable until the next call, so it gets its own buffer before its
        // pointer is pushed. After a successful push t is not deleted, because the re-entry takes
        // it over.
        if (t->ensureOwnedText() || pushAsyncWord(uint64_t(uintptr_t(t)))) {
            delete t;
            return exitApi(SQL_ERROR);
        }
        return exitApi(SQL_STILL_EXECUTING);
    }
    // If preparedText points at this very object, the statement keeps it and deleting it would
    // leave a dangling pointer.
    if (preparedText != t)
        delete t;
    return exitApi(SQL_SUCCESS);
}

// Returns 1 after a failure and 0 otherwise. Zero also covers a driver that is still working,
// which the caller recognises by kAsyncPending in flags1.
int BaseStatement::prepareCore(BaseSqlStringW *t) {
    auto fail = [&]() -> int {
        analysedText = nullptr;
        closeResults(0, 0);
        return 1;
    };
    if (connection->checkSqlText(static_cast<XuStringW *>(t)))
        return fail();
    bool appendedForUpdate = false;
    // A fresh call starts with 2, one above kResumeDriverPrepare, and so enters the text block. A
    // re-entry pops 1 and goes straight to the driver's prepare, because t was already translated
    // and rewritten by the first call.
    uint64_t resume = kResumeDriverPrepare + 1;
    if (flags1 & kAsyncPending) {
        // Popped in the reverse of the order in which they were pushed at the end of the driver
        // step.
        resume = popAsyncWord();
        appendedForUpdate = popAsyncWord() != 0;
    }

    if (resume > kResumeDriverPrepare) {
        // Saved before any workaround or escape translation touches t, so that a later SQLPrepare
        // compares its text with what the application wrote and not with the rewritten form.
        if (!execDirectText) {
            SQLINTEGER n = SQLINTEGER(t->length);
            if (copyExecDirectText(reinterpret_cast<const SQLWCHAR *>(t->text ? t->text : u""), &n))
                return fail();
        }
        if (describedIpd)
            describedIpd->setCount(0);

        if (connection->workarounds & kWaDoubleToBackQuotes) {
            // The loop writes into t->text itself, so the text needs its own buffer first.
            if (t->ensureOwnedText())
                return fail();
            for (XUSIZE_T i = 0; i < t->length; ++i)
                if (t->text[i] == u'"')
                    t->text[i] = u'`';
        }

        const bool noScan = (attributes[kAttrFlags] & kAttrFlagNoScan) != 0;
        uint16_t markers = 0;
        int returnValue = 0;
        if (!noScan && connection->translateEscapes(static_cast<XuStringW *>(t), 0, &markers, &returnValue, 0,
                                                    &callKind))
            return fail();

        const int32_t kind = t->statementKind();
        uint32_t flags = 0;
        if (kind == kStmtSelect || kind == kStmtUpdate || kind == kStmtDelete)
            flags |= kScanClauses;
        // markers stays 0 when the translation is skipped, so noScan has to ask for the marker
        // scan itself. With scanning allowed, an INSERT without markers leaves flags at 0 and is
        // not scanned at all.
        if (markers || noScan)
            flags |= kScanMarkers;
        parameterMarkers = 0;
        hiddenColumnCount = 0;
        if (flags) {
            t->setQuotes(connection->quoteLiteral ? connection->quoteLiteral : u'\'',
                         connection->quoteIdentifier ? connection->quoteIdentifier : u'"', 0);
            // "SELECT A FROM T ORDER BY B" qualifies for the rewrite, while "SELECT * FROM T ORDER
            // BY B" does not because of its star. Catalog results are left out as well.
            if ((connection->workarounds & kWaOrderByRewrite) && kind == kStmtSelect && !catalogResult[0] &&
                !starBeforeFrom(t->text, t->length))
                flags |= kScanOrderByRewrite;
            // A text the scan cannot read (WHERE CURRENT OF without a name) is refused here
            // rather than reported as prepared.
            if (t->scanSelect(flags, &hiddenColumnCount))
                return fail();
            parameterMarkers = uint16_t(t->markerCount());
        }
        t->markSeveralStatements(connection);

        // The findings are copied into the statement because prepare may delete t as soon as the
        // preparation ends.
        statementKind = kind;
        objectKind = t->objectKind;
        positioned = t->currentOfPosition != 0;
        textHasGroupBy = t->hasGroupBy;
        textHasUnion = t->hasUnion;
        textHasIntersect = t->hasIntersect;
        textHasHaving = t->hasHaving;
        textHasSeveralTables = t->hasSeveralTables;
        // Comes after the scan, so a text refused there does not start a transaction, and before
        // the driver is asked to prepare.
        if (connection->ensureTransactionStarted())
            return fail();
        textRewritten = 0;
        forUpdateCursor = t->forUpdatePosition != 0;
        queryForUpdate = uint8_t(forUpdateCursor);

        // "SELECT A FROM T" gets the clause under an updatable concurrency; with GROUP BY A it
        // stays as it is. appendedForUpdate records that the clause is ours, so that a refusal by
        // the server can be undone.
        if ((connection->workarounds & kWaAppendForUpdate) && kind == kStmtSelect && !t->forUpdatePosition &&
            !t->hasGroupBy && !t->hasUnion && !t->hasIntersect && !t->hasHaving &&
            attributes[kAttrConcurrency] != SQL_CONCUR_READ_ONLY) {
            if (t->appendForUpdate())
                return fail();
            forUpdateCursor = 1;
            queryForUpdate = 1;
            appendedForUpdate = true;
        }
        if (connection->workarounds2 & kWa2RemoveBackQuotes) {
            const XUSIZE_T before = t->length;
            if (t->removeBackQuotes())
                return fail();
            // The markers and clause positions behind a removed quote moved.
            if (t->length != before && flags && t->scanSelect(flags & ~kScanOrderByRewrite, nullptr))
                return fail();
        }
    }

    if (positioned && resume != kResumeDriverPrepare) {
        // Positioned UPDATE and DELETE are prepared at their first execution by a part of the
        // engine this build does not carry.
        postErrorCodeMessage(kErrNotImplemented, kMsgNotBuilt)->addText("WHERE CURRENT OF");
        return fail();
    }

    // Set only around the driver's prepare, for forgetAnalysis to recognise the text in use. Each
    // way out from here clears it, since t belongs to the caller.
    analysedText = t;
    if (prepareStatementW(t->text, int64_t(t->length))) {
        if (!appendedForUpdate)
            return fail();
        // The server refused the FOR UPDATE we added: the text as the application gave it.
        errorList.clear();
        if (freeStatementResources(0))
            return fail();
        t->cutForUpdate();
        if (prepareStatementW(t->text, int64_t(t->length)))
            return fail();
    }
    if (flags1 & kAsyncPending) {
        analysedText = nullptr;
        // The resume point goes last because the re-entry pops it first; prepare then adds the
        // text pointer on top.
        if (pushAsyncWord(appendedForUpdate ? 1 : 0) || pushAsyncWord(kResumeDriverPrepare))
            return fail();
        return 0;
    }
    analysedText = nullptr;
    if ((flags1 & kDescribed) && setDefaultColumnPrecisions())
        return fail();

    // The rewritten text is copied because prepare deletes t. Nothing is copied when preparedText
    // is t itself or shares its buffer.
    if (textRewritten) {
        if (preparedText && preparedText != t && preparedText->text != t->text) {
            if (preparedText->copyFrom(*t))
                return fail();
        } else if (!preparedText) {
            preparedText = new BaseSqlStringW();
            if (!preparedText) {
                reportOutOfMemory();
                return fail();
            }
            if (preparedText->copyFrom(*t))
                return fail();
        }
    }

    if (connection->failoverMode != 0)
        setState(kStatePrepared);
    else
        state = kStatePrepared;
    flags1 |= kPreparedNotExecuted;

    if (attributes[kAttrUseBookmarks] != SQL_UB_OFF && ird) {
        // The bookmark column: a 64-bit row number, not searchable.
        if (ird->records.count == 0 && ird->setCount(0))
            return fail();
        if (auto *b = static_cast<BaseIRDRecord *>(ird->record(0))) {
            b->type = SQL_BIGINT;
            b->octetLength = 8;
            b->precision = 8;
            b->scale = 0;
            b->searchable = SQL_PRED_NONE;
            b->field1902 = 0; // no row key
        }
    }
    return 0;
}
