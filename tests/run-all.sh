#!/bin/bash
# Builds Lurewatch and runs every test: unit tests under Wine, the layering
# check, the native unit tests and fuzzers under sanitizers (the fuzzers for
# a bounded time), and the end-to-end tests against the real program.
# Installs what it needs first (Debian 12, as root or with sudo).
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo
tests/setup-debian.sh || exit 1

build=${LW_BUILD:-$root/build}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
    -DLW_TESTS=ON >/dev/null || exit 1
cmake --build "$build" -j"$(nproc)" || exit 1

failed=()
echo "== unit tests"
$SUDO tests/run-unit.sh "$build" -j"$(nproc)" || failed+=(unit)

echo "== layers"
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/layout || failed+=(layers)

echo "== native unit tests and fuzzing (sanitizers)"
tests/fuzz/run.sh "${LW_FUZZ_SECONDS:-20}" "${LW_NATIVE_BUILD:-$root/build-native}" || failed+=(fuzz)

echo "== end-to-end tests"
workers=$(nproc)
[ "$workers" -gt 8 ] && workers=8
[ "$workers" -lt 2 ] && workers=2
$SUDO env LW_BUILD="$build" /usr/bin/python3 -m pytest -q -n "$workers" -p no:cacheprovider \
    tests/e2e || failed+=(e2e)

if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "all tests passed"
