// Fetching, column binding, SQLGetData and the result description.
#include "basestmt.h"

SQLRETURN BaseStatement::bindCol(SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *) {
    return notBuilt(kApiBindCol, "SQLBindCol");
}

SQLRETURN BaseStatement::colAttribute(SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT *,
                                      SQLLEN *) {
    return notBuilt(kApiColAttribute, "SQLColAttribute");
}

SQLRETURN BaseStatement::describeCol(SQLUSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *, SQLSMALLINT *,
                                     SQLULEN *, SQLSMALLINT *, SQLSMALLINT *) {
    return notBuilt(kApiDescribeCol, "SQLDescribeCol");
}

SQLRETURN BaseStatement::extendedFetch(SQLUSMALLINT, SQLLEN, SQLULEN *, SQLUSMALLINT *) {
    return notBuilt(kApiExtendedFetch, "SQLExtendedFetch");
}

SQLRETURN BaseStatement::fetchScroll(SQLSMALLINT, SQLLEN) {
    return notBuilt(kApiFetchScroll, "SQLFetchScroll");
}

SQLRETURN BaseStatement::fetch() { return notBuilt(kApiFetch, "SQLFetch"); }

SQLRETURN BaseStatement::getData(SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *) {
    return notBuilt(kApiGetData, "SQLGetData");
}

SQLRETURN BaseStatement::numResultCols(SQLSMALLINT *) {
    return notBuilt(kApiNumResultCols, "SQLNumResultCols");
}
