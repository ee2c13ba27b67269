// SQLExecDirect, SQLPrepare, SQLExecute, SQLRowCount and SQLMoreResults.
#include "basestmt.h"

SQLRETURN BaseStatement::execDirect(SQLWCHAR *, SQLINTEGER) {
    return notBuilt(kApiExecDirect, "SQLExecDirect");
}

SQLRETURN BaseStatement::execute() { return notBuilt(kApiExecute, "SQLExecute"); }

SQLRETURN BaseStatement::prepare(SQLWCHAR *, SQLINTEGER) { return notBuilt(kApiPrepare, "SQLPrepare"); }

SQLRETURN BaseStatement::rowCount(SQLLEN *) { return notBuilt(kApiRowCount, "SQLRowCount"); }

SQLRETURN BaseStatement::moreResults() { return notBuilt(kApiMoreResults, "SQLMoreResults"); }
