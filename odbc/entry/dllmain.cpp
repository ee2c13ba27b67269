// Load and unload of the driver library: ELF constructor and destructor, which run alike at
// dlopen/dlclose and at process start/exit.
#include "dbsqlconn.h"
#include "libmain.h"

namespace {

BaseConnection *makeDbSqlConnection(DummyEnv *environment) { return new DbSqlConnection(environment); }

__attribute__((constructor)) void driverLoaded() {
    setConnectionFactory(&makeDbSqlConnection);
    libraryAttach();
}

__attribute__((destructor)) void driverUnloaded() {
    libraryDetach();
    setConnectionFactory(nullptr);
}

} // namespace
