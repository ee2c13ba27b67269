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
    # The tests run their own server: keep the packages from starting services
    # (the postgresql package's default cluster) while they install.
    local policy=/usr/sbin/policy-rc.d own_policy=0
    if [[ ! -e $policy ]]; then
        printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy" && own_policy=1
    fi
    export DEBIAN_FRONTEND=noninteractive
    local rc=0
    apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" \
        </dev/null >/tmp/kvgplm27-apt.log 2>&1 || rc=$?
    [[ $own_policy -eq 1 ]] && rm -f "$policy"
    [[ $rc -eq 0 ]] || tail -30 /tmp/kvgplm27-apt.log >&2
    return $rc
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
