#include "dbsqlstmt.h"

int DbSqlStatement::createIrd(BaseIRD **out) { return BaseStatement::createIrd(out); }
int DbSqlStatement::createIpd(BaseIPD **out) { return BaseStatement::createIpd(out); }
int DbSqlStatement::createCofC(BaseCofC **out) { return BaseStatement::createCofC(out); }
