#!/usr/bin/env bash
# Local PostgreSQL 15 test server that presents itself as Greenplum.
#   pgtest.sh start DIR      fresh cluster on 127.0.0.1 at a free port; writes
#                            DIR/server.env (shell) and DIR/server.ini (key=value)
#   pgtest.sh stop DIR       stops it and removes the cluster
#   pgtest.sh env DIR        prints DIR/server.env
#   pgtest.sh cert good|mismatch DIR
#                            switches the served certificate (reload, no restart)
set -euo pipefail

PGBIN=${PGBIN:-/usr/lib/postgresql/15/bin}
RUN_USER=${PGTEST_USER:-gptest}
FIXTURES=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/fixtures

die() { echo "pgtest: $*" >&2; exit 1; }

# Runs a command as the server's owner (root is refused by initdb/postgres).
as_owner() {
    if [[ $(id -u) -eq 0 ]]; then runuser -u "$RUN_USER" -- "$@"; else "$@"; fi
}

ensure_user() {
    [[ $(id -u) -eq 0 ]] || { RUN_USER=$(id -un); return; }
    id "$RUN_USER" >/dev/null 2>&1 ||
        useradd --system --no-create-home --home-dir /nonexistent \
            --shell /usr/sbin/nologin "$RUN_USER"
}

pw() { openssl rand -hex 12; }

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

pick_port() {
    local p
    for _ in $(seq 1 50); do
        p=$((20000 + RANDOM % 40000))
        port_taken "$p" || { echo "$p"; return; }
    done
    die "no free port found"
}

make_certs() {
    local d=$1
    local subj="/O=kvgplm27 test"
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "$subj/CN=kvgplm27 test CA" \
        -keyout "$d/ca.key" -out "$d/ca.crt" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        2>/dev/null
    # server.* names localhost/127.0.0.1; wrong.* is signed by the same CA for another name.
    local name san
    for name in server wrong; do
        if [[ $name == server ]]; then san="DNS:localhost,IP:127.0.0.1"; cn=localhost
        else san="DNS:wrong.invalid"; cn=wrong.invalid; fi
        openssl req -newkey rsa:2048 -nodes -subj "$subj/CN=$cn" \
            -keyout "$d/$name.key" -out "$d/$name.csr" 2>/dev/null
        printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" \
            >"$d/$name.ext"
        openssl x509 -req -in "$d/$name.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" \
            -CAcreateserial -days 30 -extfile "$d/$name.ext" -out "$d/$name.crt" 2>/dev/null
        rm -f "$d/$name.csr" "$d/$name.ext"
    done
    chmod 600 "$d"/*.key
}

load_env() {
    [[ -f $DIR/server.env ]] || return 1
    # shellcheck disable=SC1091
    source "$DIR/server.env"
}

psql_admin() {
    as_owner "$PGBIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$PGTEST_SOCKDIR" -p "$PGTEST_PORT" \
        -U "$RUN_USER" "$@"
}

do_stop() {
    load_env || return 0
    if [[ -n ${PGTEST_DATA:-} && -f $PGTEST_DATA/postmaster.pid ]]; then
        as_owner "$PGBIN/pg_ctl" -D "$PGTEST_DATA" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
    fi
    # A postmaster that outlived pg_ctl (data dir gone) is ended by its pid.
    if [[ -n ${PGTEST_PID:-} ]] && kill -0 "$PGTEST_PID" 2>/dev/null; then
        kill -TERM "$PGTEST_PID" 2>/dev/null || true
        for _ in $(seq 1 50); do kill -0 "$PGTEST_PID" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$PGTEST_PID" 2>/dev/null || true
    fi
    [[ -n ${PGTEST_BASE:-} && -d $PGTEST_BASE ]] && rm -rf "$PGTEST_BASE"
    [[ -n ${PGTEST_SOCKDIR:-} && -d $PGTEST_SOCKDIR ]] && rm -rf "$PGTEST_SOCKDIR"
    rm -f "$DIR/server.env" "$DIR/server.ini" "$DIR/pg"
}

do_start() {
    [[ -x $PGBIN/initdb ]] || die "PostgreSQL 15 not found in $PGBIN (apt-get install postgresql-15)"
    command -v openssl >/dev/null || die "openssl not found"
    mkdir -p "$DIR"
    DIR=$(cd "$DIR" && pwd)
    do_stop
    ensure_user

    # The cluster lives under DIR when its owner can reach it, else in /tmp.
    local base=$DIR/pg
    mkdir -p "$base"
    [[ $(id -u) -eq 0 ]] && chown "$RUN_USER" "$base"
    if ! as_owner test -w "$base"; then
        rmdir "$base"
        base=$(mktemp -d /tmp/pgtest.XXXXXX)
        chown "$RUN_USER" "$base"
        ln -sfn "$base" "$DIR/pg"
    fi
    chmod 700 "$base"
    local sockdir
    sockdir=$(mktemp -d /tmp/pgtest-sock.XXXXXX)
    [[ $(id -u) -eq 0 ]] && chown "$RUN_USER" "$sockdir"
    local data=$base/data certs=$base/certs log=$base/server.log
    as_owner mkdir -p "$certs"
    make_certs "$certs"
    [[ $(id -u) -eq 0 ]] && chown -R "$RUN_USER" "$certs"
    as_owner "$PGBIN/initdb" -D "$data" -U "$RUN_USER" --auth=trust --encoding=UTF8 \
        --no-locale --no-sync >"$base/initdb.log" 2>&1 || { cat "$base/initdb.log" >&2; die "initdb failed"; }

    local pw_md5 pw_clear pw_plain pw_scram pw_intl pw_logged pw_hawq pw_edb
    pw_md5=$(pw) pw_clear=$(pw) pw_plain=$(pw) pw_scram=$(pw)
    pw_logged=$(pw) pw_hawq=$(pw) pw_edb=$(pw)
    pw_intl="pä߀-$(pw)"
    local u_intl="gp_ünï"

    as_owner tee -a "$data/postgresql.conf" >/dev/null <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$sockdir'
password_encryption = md5
ssl = on
ssl_ca_file = '$certs/ca.crt'
ssl_cert_file = '$certs/server.crt'
ssl_key_file = '$certs/server.key'
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 100
shared_buffers = 32MB
log_min_messages = warning
# Each session's end, with its pid and application name, for the disconnect tests.
log_disconnections = on
log_line_prefix = '%m [%p] %q%u@%d app=%a '
CONF
    # host matches both TLS and clear connections.
    as_owner tee "$data/pg_hba.conf" >/dev/null <<HBA
local all $RUN_USER trust
host all gp_clear 127.0.0.1/32 password
host all gp_clear ::1/128 password
host all gp_scram 127.0.0.1/32 scram-sha-256
host all gp_scram ::1/128 scram-sha-256
host all $RUN_USER 127.0.0.1/32 reject
host all all 127.0.0.1/32 md5
host all all ::1/128 md5
HBA

    local port pid="" tries
    for tries in 1 2 3 4 5; do
        port=$(pick_port)
        sed -i "/^port = /d" "$data/postgresql.conf"
        echo "port = $port" | as_owner tee -a "$data/postgresql.conf" >/dev/null
        if as_owner "$PGBIN/pg_ctl" -D "$data" -l "$log" -w -t 30 start >/dev/null 2>&1; then
            pid=$(head -1 "$data/postmaster.pid")
            break
        fi
    done
    [[ -n $pid ]] || { tail -20 "$log" >&2; die "server did not start"; }

    PGTEST_SOCKDIR=$sockdir PGTEST_PORT=$port
    psql_admin -d postgres -v pw_md5="$pw_md5" -v pw_clear="$pw_clear" -v pw_plain="$pw_plain" \
        -v pw_scram="$pw_scram" -v pw_intl="$pw_intl" -v u_intl="$u_intl" \
        -v pw_logged="$pw_logged" -v pw_hawq="$pw_hawq" -v pw_edb="$pw_edb" \
        -f "$FIXTURES/roles.sql"
    psql_admin -d postgres -c "CREATE DATABASE gptest OWNER gp_md5 ENCODING 'UTF8' TEMPLATE template0"
    psql_admin -d gptest -v u_intl="$u_intl" -f "$FIXTURES/persona.sql"
    # A database whose encoding no client of the driver works in, for the client encoding.
    psql_admin -d postgres -c "CREATE DATABASE gptest_latin1 OWNER gp_md5 ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0"
    psql_admin -d gptest_latin1 -v u_intl="$u_intl" -f "$FIXTURES/persona.sql"

    write_env() {
        local k
        for k in "$@"; do printf '%s=%q\n' "$k" "${!k}"; done
    }
    PGTEST_HOST=127.0.0.1 PGTEST_DB=gptest PGTEST_DB_LATIN1=gptest_latin1 PGTEST_BASE=$base PGTEST_DATA=$data PGTEST_PID=$pid
    PGTEST_USER_MD5=gp_md5 PGTEST_PASSWORD_MD5=$pw_md5
    PGTEST_USER_CLEAR=gp_clear PGTEST_PASSWORD_CLEAR=$pw_clear
    PGTEST_USER_PLAIN=gp_plain PGTEST_PASSWORD_PLAIN=$pw_plain
    PGTEST_USER_SCRAM=gp_scram PGTEST_PASSWORD_SCRAM=$pw_scram
    PGTEST_USER_INTL=$u_intl PGTEST_PASSWORD_INTL=$pw_intl
    PGTEST_USER_LOGGED=gp_logged PGTEST_PASSWORD_LOGGED=$pw_logged
    PGTEST_USER_HAWQ=gp_hawq PGTEST_PASSWORD_HAWQ=$pw_hawq
    PGTEST_USER_EDB=gp_edb PGTEST_PASSWORD_EDB=$pw_edb
    PGTEST_LOG=$log
    PGTEST_CA=$certs/ca.crt PGTEST_CERT=$certs/server.crt PGTEST_CERT_MISMATCH=$certs/wrong.crt
    PGTEST_CERT_HOST=localhost PGTEST_CERT_MISMATCH_HOST=wrong.invalid PGTEST_CERT_ACTIVE=good
    local vars=(PGTEST_HOST PGTEST_PORT PGTEST_DB PGTEST_DB_LATIN1 PGTEST_USER_MD5 PGTEST_PASSWORD_MD5
        PGTEST_USER_CLEAR PGTEST_PASSWORD_CLEAR PGTEST_USER_PLAIN PGTEST_PASSWORD_PLAIN
        PGTEST_USER_SCRAM PGTEST_PASSWORD_SCRAM PGTEST_USER_INTL PGTEST_PASSWORD_INTL
        PGTEST_USER_LOGGED PGTEST_PASSWORD_LOGGED PGTEST_USER_HAWQ PGTEST_PASSWORD_HAWQ
        PGTEST_USER_EDB PGTEST_PASSWORD_EDB PGTEST_LOG
        PGTEST_CA PGTEST_CERT PGTEST_CERT_MISMATCH PGTEST_CERT_HOST PGTEST_CERT_MISMATCH_HOST
        PGTEST_CERT_ACTIVE PGTEST_BASE PGTEST_DATA PGTEST_SOCKDIR PGTEST_PID)
    (umask 077; write_env "${vars[@]}" >"$DIR/server.env")
    # server.ini: lower-case keys without the prefix, raw values, for the C++ tests.
    (
        umask 077
        for k in "${vars[@]}"; do
            key=${k#PGTEST_}
            printf '%s=%s\n' "${key,,}" "${!k}"
        done >"$DIR/server.ini"
    )
    echo "pgtest: PostgreSQL on 127.0.0.1:$port (data $data); values in $DIR/server.env"
}

do_cert() {
    local which=$1
    load_env || die "no server in $DIR"
    local crt key
    case $which in
        good) crt=$PGTEST_CERT; key=${PGTEST_CERT%.crt}.key ;;
        mismatch) crt=$PGTEST_CERT_MISMATCH; key=${PGTEST_CERT_MISMATCH%.crt}.key ;;
        *) die "cert good|mismatch DIR" ;;
    esac
    psql_admin -d postgres -c "ALTER SYSTEM SET ssl_cert_file = '$crt'" \
        -c "ALTER SYSTEM SET ssl_key_file = '$key'" -c "SELECT pg_reload_conf()" >/dev/null
    sed -i "s/^PGTEST_CERT_ACTIVE=.*/PGTEST_CERT_ACTIVE=$which/" "$DIR/server.env"
    sed -i "s/^cert_active=.*/cert_active=$which/" "$DIR/server.ini"
    sleep 0.3
}

cmd=${1:-}
DIR=${2:-}
case $cmd in
    start) [[ -n $DIR ]] || die "usage: pgtest.sh start DIR"; do_start ;;
    stop) [[ -n $DIR ]] || die "usage: pgtest.sh stop DIR"; [[ -d $DIR ]] && DIR=$(cd "$DIR" && pwd); do_stop ;;
    env) [[ -n $DIR ]] || die "usage: pgtest.sh env DIR"; cat "$DIR/server.env" ;;
    cert) DIR=${3:-}; [[ -n $DIR ]] || die "usage: pgtest.sh cert good|mismatch DIR"; do_cert "$2" ;;
    *) echo "usage: pgtest.sh start|stop|env DIR | cert good|mismatch DIR" >&2; exit 2 ;;
esac
