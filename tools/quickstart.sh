#!/usr/bin/env bash
# Quick start: installs what is missing, builds the driver, starts the local
# test server, runs one query through the unixODBC Driver Manager and the
# driver (isql), and stops the server again.
set -uo pipefail
GP_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=deps.sh
source "$GP_ROOT/tools/deps.sh"
exec </dev/null

gp_install_deps || exit 1
echo "== build"
gp_build build || exit 1

srv=$GP_ROOT/build/pgtest-quickstart
cfg=$(mktemp -d /tmp/gpodbc-quickstart.XXXXXX)
trap 'bash "$GP_ROOT/tests/server/pgtest.sh" stop "$srv"; rm -rf "$cfg"' EXIT
echo "== test server"
bash "$GP_ROOT/tests/server/pgtest.sh" start "$srv" || exit 1
# shellcheck disable=SC1091
source "$srv/server.env"

# A private driver entry and DSN, so nothing on the machine is changed.
cat >"$cfg/odbcinst.ini" <<INI
[Greenplum]
Description=Greenplum ODBC driver (this build)
Driver=$GP_ROOT/build/driver/kvgplm27.so
DontDLClose=1
INI
cat >"$cfg/odbc.ini" <<INI
[gpquick]
Driver=Greenplum
HostName=$PGTEST_HOST
PortNumber=$PGTEST_PORT
Database=$PGTEST_DB
LogonID=$PGTEST_USER_MD5
INI
export ODBCSYSINI=$cfg ODBCINSTINI=odbcinst.ini ODBCINI=$cfg/odbc.ini

echo "== query through the Driver Manager: select version()"
out=$(echo "select version()" | isql -v -b gpquick "$PGTEST_USER_MD5" "$PGTEST_PASSWORD_MD5" 2>&1)
rc=$?
echo "$out"
if [[ $rc -eq 0 ]] && grep -q 'Greenplum Database' <<<"$out"; then
    echo "== the driver connected, ran the query and returned its row"
else
    echo "== the query did not come back through the driver"
    rc=1
fi
exit $rc
