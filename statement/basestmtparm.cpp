// The parameter operations of the statement, until the parameter engine supplies their bodies: each
// answers through the guard that it is not available yet.
#include "basestmt.h"

SQLRETURN BaseStatement::bindParameter(SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                                       SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *) {
    return notBuilt(kApiBindParameter, "SQLBindParameter");
}

SQLRETURN BaseStatement::numParams(SQLSMALLINT *) { return notBuilt(kApiNumParams, "SQLNumParams"); }

SQLRETURN BaseStatement::paramData(SQLPOINTER *) { return notBuilt(kApiParamData, "SQLParamData"); }

SQLRETURN BaseStatement::putData(SQLPOINTER, SQLLEN) { return notBuilt(kApiPutData, "SQLPutData"); }

int BaseStatement::nullLiteral(XuStringW *) { return notCapable(); }

int BaseStatement::appendLiteral(XuStringW *, uint16_t) { return notCapable(); }

int BaseStatement::checkParameterBinding(uint16_t) { return 0; }

int BaseStatement::releaseDataAtExecBuffers() { return 0; }

SQLRETURN BaseStatement::describeParam(SQLUSMALLINT, SQLSMALLINT *, SQLULEN *, SQLSMALLINT *, SQLSMALLINT *) {
    return notBuilt(kApiDescribeParam, "SQLDescribeParam");
}
