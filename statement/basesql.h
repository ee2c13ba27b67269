// The statement engine's view of one SQL text: the text (borrowed from the application until it
// has to change), its statement kind, the offsets of its parameter markers and the positions and
// marks of the clauses that preparation, execution and the positioned operations look at.
#pragma once

#include <cstdint>

#include "baseerr.h"
#include "basestr.h"
#include "xuarray.h"

class BaseConnection;

// Object kinds: the word after the first keyword.
enum BaseSqlObjectKind : int32_t {
    kSqlObjectTable = 1,
    kSqlObjectIndex = 2,
    kSqlObjectView = 3,
    kSqlObjectSynonym = 4,
    kSqlObjectOtherWord = 5,
    kSqlObjectNoWord = 6,
};

// Statement kinds beyond the ones the diagnostics header tells apart (baseerr.h).
enum : int32_t { kStmtXQuery = 10, kStmtOtherWord = 11 };

// Flags of scanSelect.
enum : uint32_t {
    kScanMarkers = 1u << 0,
    kScanClauses = 1u << 1,
    kScanOrderByRewrite = 1u << 31,
};

// Internal code and message of a WHERE CURRENT OF without a cursor name.
constexpr uint16_t kErrSqlSyntax = 51;
constexpr uint16_t kMsgCurrentOfWithoutCursor = 6051;

class BaseSqlStringW : public BaseInStringW {
public:
    // Writes the text that replaces marker `number` (from 1) to the end of `out`; 0 or 1.
    using MarkerTextFunction = int (*)(XuStringW *out, XUSIZE_T number);

    // A view of the application's text (length in units or SQL_NTS).
    BaseSqlStringW(const char16_t *text, XUSSIZE_T length);
    // An empty text, to receive copyFrom.
    BaseSqlStringW();
    ~BaseSqlStringW() override;

    // Copies a text still borrowed from the application into own storage and moves the keyword
    // and cursor-name views onto the copy. 0, or 1 when out of memory.
    int ensureOwnedText();
    bool isBorrowed() const { return text && !ownsBuffer; }

    // Classifies once: 1 ALTER ... 12 no leading word (BaseStatementKind and the two above).
    int32_t statementKind();

    // Markers (kScanMarkers), clauses (kScanClauses) and the ORDER BY rewrite
    // (kScanOrderByRewrite). hiddenColumns, when given, receives the number of ordering
    // expressions the rewrite added as result columns. 0, or 1 after posting a diagnostic.
    int scanSelect(uint32_t flags, uint16_t *hiddenColumns);

    // Own copy of the other's text and its analysis. 0, or 1 when out of memory.
    int copyFrom(const BaseSqlStringW &other);

    // " FOR UPDATE" at the end, remembered so that cutForUpdate can take it off again.
    int appendForUpdate();
    void cutForUpdate();

    // `target` receives the text with marker i (from 1) replaced by what `markerText` writes.
    int replaceMarkers(XuStringW *target, MarkerTextFunction markerText, int reserved = 0) const;

    XUSIZE_T markerCount() const { return markers.count; }
    XUSIZE_T markerOffset(XUSIZE_T i) const { return markers.valueAt(i); }

    // Sets the three quote characters (0 for none).
    void setQuotes(char16_t literal, char16_t identifier, char16_t third);

    // Sets holdsSeveralStatements by the escape scanner's rule (the connection's quotes).
    void markSeveralStatements(const BaseConnection *connection);

    // Removes every back-quote character outside comments (the scan sees no quotes at all, so
    // back quotes inside literals go too). 0, or 1 when out of memory.
    int removeBackQuotes();

    const char16_t *applicationBuffer = nullptr;
    int32_t kind = 0; // 0 until statementKind() ran
    XuSubStringW firstKeyword;
    int32_t objectKind = 0;
    XuSubStringW secondKeyword;
    XuSubStringW cursorName;
    XuArrayXUSIZE_T markers;
    XUSIZE_T forUpdatePosition = 0;
    XUSIZE_T currentOfPosition = 0;
    XUSIZE_T currentOfLength = 0;
    int32_t hasGroupBy = 0;
    int32_t hasUnion = 0;
    int32_t hasIntersect = 0;
    int32_t hasHaving = 0;
    int32_t hasSeveralTables = 0;
    // A ';' before the end outside quotes and comments, not followed by CREATE PROCEDURE.
    int32_t holdsSeveralStatements = 0;
    char16_t quoteChars[3] = {0x27, 0x22, 0x60};

private:
    void moveViews(const char16_t *from, const char16_t *to);
    // The keyword views read again after an edit that may have moved the text.
    void reclassify();
};
