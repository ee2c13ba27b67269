#!/usr/bin/env bash
# Runs the whole test suite: installs what is missing, builds the normal and the
# sanitizer build, runs the unit tests under ASan/UBSan, then every test (unit
# and integration, with the local test server) of the normal build.
set -uo pipefail
GP_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=deps.sh
source "$GP_ROOT/tools/deps.sh"
exec </dev/null
jobs=$(nproc 2>/dev/null || echo 8)

gp_install_deps || exit 1
echo "== build (normal)"
gp_build build || exit 1
echo "== build (Asan)"
gp_build build-asan -DCMAKE_BUILD_TYPE=Asan || exit 1

echo "== unit tests under ASan/UBSan"
asan_rc=0
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    ctest --test-dir "$GP_ROOT/build-asan" -L unit --output-on-failure -j"$jobs" \
    --no-label-summary || asan_rc=$?
[[ $asan_rc -eq 0 ]] || echo "== sanitizer unit tests FAILED (see above)"

# The driver under ASan behind the real Driver Manager; libodbc's own leaks are not ours.
echo "== integration tests under ASan/UBSan"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    ctest --test-dir "$GP_ROOT/build-asan" -L integration --output-on-failure -j"$jobs" \
    --no-label-summary || asan_rc=$?
[[ $asan_rc -eq 0 ]] || echo "== sanitizer tests FAILED (see above)"

echo "== all tests (unit + integration)"
ctest --test-dir "$GP_ROOT/build" --output-on-failure -j"$jobs" --no-label-summary
rc=$?
[[ $rc -eq 0 && $asan_rc -eq 0 ]]
