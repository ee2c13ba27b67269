# Sourced by the set-up scripts: installs the Debian 12 packages the build,
# the tests and the test server need. apt-get update runs only when one is missing.
GP_PACKAGES=(cmake ninja-build g++ pkg-config unixodbc unixodbc-dev odbcinst libicu-dev
    libssl-dev openssl libgtest-dev libgmock-dev googletest postgresql-15 postgresql-client-15)

gp_install_deps() {
    local missing=() p
    for p in "${GP_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' ||
            missing+=("$p")
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0
    if [[ $(id -u) -ne 0 ]]; then
        echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
        return 1
    fi
    echo "== installing: ${missing[*]}"
    # The tests run their own cluster; the package's default one is not wanted.
    mkdir -p /etc/postgresql-common/createcluster.d
    [[ -e /etc/postgresql-common/createcluster.d/kvgplm27-tests.conf ]] ||
        echo 'create_main_cluster = false' >/etc/postgresql-common/createcluster.d/kvgplm27-tests.conf
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq || return 1
    apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/tmp/kvgplm27-apt.log 2>&1 ||
        { tail -30 /tmp/kvgplm27-apt.log >&2; return 1; }
}

gp_build() { # gp_build DIR [cmake args...]; shows only warnings and errors
    local dir=$1 log
    shift
    log=$(mktemp)
    cmake -S "$GP_ROOT" -B "$GP_ROOT/$dir" -G Ninja "$@" >"$log" 2>&1 || { cat "$log"; rm -f "$log"; return 1; }
    ninja -C "$GP_ROOT/$dir" >"$log" 2>&1
    local rc=$?
    grep -v -e '^\[[0-9]*/[0-9]*\] ' -e '^ninja: ' "$log"
    rm -f "$log"
    return $rc
}
