#!/usr/bin/env bash
# Checks that a running test server offers what the driver's tests rely on:
# the logins by method, the Greenplum persona and TLS with both certificates.
#   check.sh DIR     (DIR as given to pgtest.sh start)
set -uo pipefail
DIR=${1:?usage: check.sh DIR}
# shellcheck disable=SC1091
source "$DIR/server.env"
PSQL=${PSQL:-/usr/lib/postgresql/15/bin/psql}
failed=0 passed=0

q() { # q USER PASSWORD SSLMODE-ARGS SQL
    PGPASSWORD=$2 PGCONNECT_TIMEOUT=10 "$PSQL" -X -A -t -w \
        "host=$PGTEST_HOST port=$PGTEST_PORT dbname=$PGTEST_DB user=$1 $3" -c "$4" 2>&1
}
expect() { # expect NAME PATTERN OUTPUT
    if [[ $3 =~ $2 ]]; then passed=$((passed + 1)); else
        failed=$((failed + 1)); echo "FAIL: $1: got: $3"; fi
}

gp='^PostgreSQL 9\.4\.26 \(Greenplum Database 6\.26\.4 build commit:[0-9a-f]+\) on x86_64-pc-linux-gnu, compiled by gcc 6\.4\.0, 64-bit$'
expect "md5 role sees Greenplum" "$gp" "$(q "$PGTEST_USER_MD5" "$PGTEST_PASSWORD_MD5" sslmode=disable 'select version()')"
expect "clear-text role sees Greenplum" "$gp" "$(q "$PGTEST_USER_CLEAR" "$PGTEST_PASSWORD_CLEAR" sslmode=disable 'select version()')"
expect "non-ASCII role sees Greenplum" "$gp" "$(q "$PGTEST_USER_INTL" "$PGTEST_PASSWORD_INTL" sslmode=disable 'select version()')"
expect "HAWQ role sees HAWQ" '\(HAWQ 2\.4\.0\.0 build dev\)' "$(q "$PGTEST_USER_HAWQ" "$PGTEST_PASSWORD_HAWQ" sslmode=disable 'select version()')"
expect "EnterpriseDB role sees EnterpriseDB" '^EnterpriseDB 9\.5' "$(q "$PGTEST_USER_EDB" "$PGTEST_PASSWORD_EDB" sslmode=disable 'select version()')"
expect "LATIN1 database" '^LATIN1 Greenplum$' "$(PGPASSWORD=$PGTEST_PASSWORD_MD5 "$PSQL" -X -A -t -w -F ' ' "host=$PGTEST_HOST port=$PGTEST_PORT dbname=$PGTEST_DB_LATIN1 user=$PGTEST_USER_MD5 sslmode=disable" -c "select pg_encoding_to_char(encoding), substring(version() from 'Greenplum') from pg_database where datname = current_database()" 2>&1)"
expect "plain role sees PostgreSQL 15" '^PostgreSQL 15\.' "$(q "$PGTEST_USER_PLAIN" "$PGTEST_PASSWORD_PLAIN" sslmode=disable 'select version()')"
expect "wrong password refused" 'password authentication failed' "$(q "$PGTEST_USER_MD5" wrong sslmode=disable 'select 1')"

# Session ends are logged with pid and application name; gp_logged logs at debug1.
PGAPPNAME=check_disconnect q "$PGTEST_USER_LOGGED" "$PGTEST_PASSWORD_LOGGED" sslmode=disable 'select 1' >/dev/null
for _ in $(seq 1 50); do grep -q 'app=check_disconnect LOG:  disconnection:' "$PGTEST_LOG" && break; sleep 0.1; done
expect "disconnection logged" 'gp_logged@gptest app=check_disconnect LOG:  disconnection: ' "$(grep 'app=check_disconnect ' "$PGTEST_LOG")"
expect "gp_logged logs at debug1" '^debug1$' "$(q "$PGTEST_USER_LOGGED" "$PGTEST_PASSWORD_LOGGED" sslmode=disable 'show log_min_messages')"

# How each role's password is stored and which method the server asks for.
admin() {
    local run=()
    [[ $(id -u) -eq 0 ]] && run=(runuser -u "$(stat -c %U "$PGTEST_DATA")" --)
    "${run[@]}" "$PSQL" -X -A -t -h "$PGTEST_SOCKDIR" -p "$PGTEST_PORT" -d "$PGTEST_DB" -c "$1" 2>&1
}
for u in "$PGTEST_USER_MD5" "$PGTEST_USER_CLEAR" "$PGTEST_USER_PLAIN" "$PGTEST_USER_INTL" \
    "$PGTEST_USER_LOGGED" "$PGTEST_USER_HAWQ" "$PGTEST_USER_EDB"; do
    expect "$u stored as md5" '^md5$' "$(admin "select left(rolpassword, 3) from pg_authid where rolname = '$u'")"
done
expect "scram role stored as scram" '^SCRAM-SHA-256$' "$(admin "select left(rolpassword, 13) from pg_authid where rolname = '$PGTEST_USER_SCRAM'")"
method() { admin "select auth_method from pg_hba_file_rules where '$1' = any(user_name) and address = '127.0.0.1' order by line_number limit 1"; }
expect "clear-text role asked for password" '^password$' "$(method "$PGTEST_USER_CLEAR")"
expect "scram role asked for scram" '^scram-sha-256$' "$(method "$PGTEST_USER_SCRAM")"
expect "md5 role asked for md5" '^md5$' "$(method all)"
expect "scram role logs on" '^1$' "$(q "$PGTEST_USER_SCRAM" "$PGTEST_PASSWORD_SCRAM" sslmode=disable 'select 1')"

# TLS: clear and TLS connections both accepted; the served certificate verifies
# against the CA for 127.0.0.1 and localhost.
expect "clear connection" '^f$' "$(q "$PGTEST_USER_MD5" "$PGTEST_PASSWORD_MD5" sslmode=disable 'select ssl from pg_stat_ssl where pid = pg_backend_pid()')"
expect "TLS verify-full 127.0.0.1" '^t$' "$(q "$PGTEST_USER_MD5" "$PGTEST_PASSWORD_MD5" "sslmode=verify-full sslrootcert=$PGTEST_CA" 'select ssl from pg_stat_ssl where pid = pg_backend_pid()')"
expect "TLS verify-full localhost" '^1$' "$(PGPASSWORD=$PGTEST_PASSWORD_MD5 "$PSQL" -X -A -t -w "host=localhost hostaddr=127.0.0.1 port=$PGTEST_PORT dbname=$PGTEST_DB user=$PGTEST_USER_MD5 sslmode=verify-full sslrootcert=$PGTEST_CA" -c 'select 1' 2>&1)"
expect "mismatch cert verifies by CA" ': OK$' "$(openssl verify -CAfile "$PGTEST_CA" "$PGTEST_CERT_MISMATCH" 2>&1)"
expect "mismatch cert names another host" 'wrong\.invalid' "$(openssl x509 -in "$PGTEST_CERT_MISMATCH" -noout -ext subjectAltName 2>&1)"

# Switching to the mismatched certificate: verify-ca passes, verify-full fails.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if bash "$here/pgtest.sh" cert mismatch "$DIR"; then
    expect "mismatch served: verify-ca" '^1$' "$(q "$PGTEST_USER_MD5" "$PGTEST_PASSWORD_MD5" "sslmode=verify-ca sslrootcert=$PGTEST_CA" 'select 1')"
    expect "mismatch served: verify-full fails" 'does not match host name' "$(q "$PGTEST_USER_MD5" "$PGTEST_PASSWORD_MD5" "sslmode=verify-full sslrootcert=$PGTEST_CA" 'select 1')"
    bash "$here/pgtest.sh" cert good "$DIR"
    expect "good cert back" '^1$' "$(q "$PGTEST_USER_MD5" "$PGTEST_PASSWORD_MD5" "sslmode=verify-full sslrootcert=$PGTEST_CA" 'select 1')"
else
    failed=$((failed + 1)); echo "FAIL: pgtest.sh cert mismatch"
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
