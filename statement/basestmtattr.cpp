// Statement attributes, scroll options and cursor names.
#include "basestmt.h"

SQLRETURN BaseStatement::getCursorName(SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *) {
    return notBuilt(kApiGetCursorName, "SQLGetCursorName");
}

SQLRETURN BaseStatement::getStmtAttr(SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER *) {
    return notBuilt(kApiGetStmtAttr, "SQLGetStmtAttr");
}

SQLRETURN BaseStatement::setCursorName(SQLWCHAR *, SQLSMALLINT) {
    return notBuilt(kApiSetCursorName, "SQLSetCursorName");
}

SQLRETURN BaseStatement::setScrollOptions(SQLUSMALLINT, SQLLEN, SQLUSMALLINT) {
    return notBuilt(kApiSetScrollOptions, "SQLSetScrollOptions");
}

SQLRETURN BaseStatement::setStmtAttr(SQLINTEGER, SQLPOINTER, SQLINTEGER) {
    return notBuilt(kApiSetStmtAttr, "SQLSetStmtAttr");
}
