// The framework's bodies of the statement hooks that a database layer overrides: each either does
// nothing, fails plainly, or fails with a diagnostic that says the capability is missing.
#include "basestmt.h"

// --- bulk and persistence -------------------------------------------------------------------------

int BaseStatement::exportResultSet(const char16_t *, int64_t, int64_t, int64_t, const char16_t *) {
    return refused();
}
// This hook and bulkCodePage leave their output untouched when they refuse, so a caller must test
// the return value before reading it.
int BaseStatement::bulkCType(SQLSMALLINT, SQLSMALLINT *) { return refused(); }
int BaseStatement::bulkCodePage(int64_t *) { return refused(); }
int BaseStatement::appendBulkLogLine(const char16_t *) { return refused(); }
int BaseStatement::checkBulkColumnTypes() { return refused(); }
// Fails with a bare 1 and posts no diagnostic itself.
int BaseStatement::spareFlagHook() { return 1; }
void BaseStatement::paramsetSizeChanged(SQLULEN) {}

// --- procedure calls, prepare, execution ----------------------------------------------------------

int BaseStatement::defaultProcedureSchema(char16_t **schema) {
    *schema = nullptr;
    // A null schema with success says that there is no default schema, which is not an error.
    return 0;
}
int BaseStatement::sortProcedureColumnsResult(int) { return 0; }
int BaseStatement::findProcedureParameterRows(const char16_t *, int64_t, int *found) {
    *found = 0;
    // found is cleared before the failure, so a caller that reads it anyway sees no rows.
    return notCapable();
}
// The narrow and the wide form fail alike, so a layer has to override the width that its calls
// reach.
int BaseStatement::prepareStatement(const char *, int64_t) { return notCapable(); }
int BaseStatement::prepareStatementW(const char16_t *, int64_t) { return notCapable(); }
int BaseStatement::describeParameter(uint16_t, SQLSMALLINT *, SQLULEN *, SQLSMALLINT *, SQLSMALLINT *) {
    return notCapable();
}
// Reports one result per execution. moreResults then sets the row count to 0, closes the cursor
// and returns SQL_NO_DATA.
int BaseStatement::nextResult(int *noMore) {
    *noMore = 1;
    return 0;
}
int BaseStatement::buildCurrentOfClause() { return notCapable(); }

// --- catalog workers and queries ------------------------------------------------------------------

int BaseStatement::buildColumnsResult() { return notCapable(); }
// Query hooks that return a plain 1 leave no explanation behind, unlike those that go through
// notCapable; a layer that wants one has to post it in its override.
int BaseStatement::queryColumns(int *) { return 1; }
int BaseStatement::buildSpecialColumnsResult() { return notCapable(); }
// Succeeds with no rows, so a layer without this query gives an empty result where the
// neighbouring queries give an error.
int BaseStatement::querySpecialColumns(int *noRows) {
    *noRows = 1;
    return 0;
}
int BaseStatement::buildStatisticsResult() { return notCapable(); }
int BaseStatement::queryStatistics(int *) { return 1; }
int BaseStatement::buildTablesResult() { return notCapable(); }
int BaseStatement::queryTables(int *) { return notCapable(); }
int BaseStatement::queryTablesW(int *) { return notCapable(); }
int BaseStatement::buildColumnPrivilegesResult() { return notCapable(); }
int BaseStatement::queryColumnPrivileges(int *) { return 1; }
int BaseStatement::buildForeignKeysResult() { return notCapable(); }
int BaseStatement::queryForeignKeys(int *) { return 1; }
int BaseStatement::buildPrimaryKeysResult() { return notCapable(); }
int BaseStatement::queryPrimaryKeys(int *) { return 1; }
int BaseStatement::buildProcedureColumnsResult() { return notCapable(); }
int BaseStatement::queryProcedureColumns(int *) { return 1; }
int BaseStatement::buildProceduresResult() { return notCapable(); }
int BaseStatement::queryProcedures(int *) { return 1; }
int BaseStatement::buildTablePrivilegesResult() { return notCapable(); }
int BaseStatement::queryTablePrivileges(int *) { return 1; }
int BaseStatement::queryTypeInfo(SQLSMALLINT, int *) { return 1; }

// --- fetch, row cache, columns --------------------------------------------------------------------

int BaseStatement::beforeFetch() { return 0; }
// 2 is neither the 0 of success nor the 1 of plain failure that the other bodies return, so a
// caller has to tell three outcomes apart.
int BaseStatement::trySetPos(SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) { return 2; }
int BaseStatement::extendedColumnAttribute(uint16_t, uint16_t, SQLPOINTER, SQLINTEGER, SQLINTEGER *,
                                           SQLLEN *) {
    postErrorCode(83); // invalid descriptor field identifier
    return 1;
}
// With zero columns, afterExecute leaves the statement executed with no cursor open, and rowCount
// reports the stored count instead of -1.
int BaseStatement::describeResult() {
    resultColumns = 0;
    return 0;
}
void BaseStatement::columnBindingChanged(uint16_t) {}
int BaseStatement::checkUnbindColumn(uint16_t) { return 0; }

// --- parameters, prepared state, descriptors ------------------------------------------------------

int BaseStatement::spareCheckHook() { return 0; }
// bindParameter fails when this returns nonzero, so 0 lets a layer that keeps no server-side
// preparation go on binding.
int BaseStatement::releaseServerPrepare(int) { return 0; }
int BaseStatement::closeServerCursor() { return 0; }
int BaseStatement::freeStatementResources(int) { return 0; }
// Hands out the statement's own text and not a copy, so the pointer is good just as long as
// cursorNameText stays unchanged. A statement without a name yields an empty string of length 0,
// not null.
int BaseStatement::cursorName(const char16_t **name, int64_t *length) {
    *name = cursorNameText ? cursorNameText : u"";
    int64_t n = 0;
    // Counts UTF-16 units up to the terminator: the name C1 gives 2.
    while ((*name)[n])
        ++n;
    *length = n;
    return 0;
}
// Fails, while cancelStatement succeeds without doing anything, so the two results mean different
// things to a caller.
int BaseStatement::cancelAsync() { return 1; }
int BaseStatement::cancelStatement() { return 0; }

// --- row operations -------------------------------------------------------------------------------

void BaseStatement::abortRowOperation() {}
// The row changes refuse alike. A layer that supports inserting or updating needs the begin,
// column and finish steps together, since one left out makes the sequence fail.
int BaseStatement::deleteRow(int64_t) { return refused(); }
int BaseStatement::finishRowInsert(int64_t) { return refused(); }
int BaseStatement::beginRowUpdate(int64_t) { return refused(); }
int BaseStatement::beginRowInsert(int64_t) { return refused(); }
// Succeeds where its neighbours refuse, so clean-up that calls it adds no error of its own.
int BaseStatement::releaseRowLock(int64_t) { return 0; }
int BaseStatement::setRowColumn(int64_t, uint16_t) { return refused(); }
int BaseStatement::finishRowUpdate(int64_t) { return refused(); }

// --- guards, streams, failover --------------------------------------------------------------------

int BaseStatement::paramArrayMode() { return 0; }
void BaseStatement::onEnlistedApiEnter(uint16_t) {}
void BaseStatement::onEnlistedApiExit(uint16_t) {}
// Zero from the enter and exit checks means no objection, so a layer that leaves them alone adds
// no condition to API calls.
int BaseStatement::checkApiEnter(uint16_t) { return 0; }
int BaseStatement::checkApiExit(uint16_t) { return 0; }
int BaseStatement::openColumnStream(uint16_t, SQLSMALLINT, XuDataSink *, int *isNull, BaseIRDRecord *,
                                    XuDataConverter **converter) {
    *isNull = 0;
    *converter = nullptr;
    // Both outputs are set before the refusal, so a caller's clean-up finds a null converter and
    // not an uninitialised pointer.
    return refused();
}
int BaseStatement::moveToConnection(BaseConnection *) { return notCapable(); }
int BaseStatement::extraCatalogColumns(int, int *count) {
    *count = 0;
    // Success with a count of 0 keeps the catalog results at their standard columns.
    return 0;
}
int BaseStatement::spareCatalogHook() { return 0; }
bool BaseStatement::describesCallParamsByCatalog() { return false; }
