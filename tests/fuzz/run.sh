#!/bin/bash
# Builds the native (Linux) targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs their unit tests, then runs each fuzzer
# for a bounded time. Usage: tests/fuzz/run.sh [SECONDS] [BUILD_DIR]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-20}
out=${2:-$root/build-native}
cxx=$(command -v clang++-14 || command -v clang++)
cc=$(command -v clang-14 || command -v clang)
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$out" -j"$(nproc)" >/dev/null
(cd "$out" && ctest --output-on-failure)
status=0
ran=0
for fuzzer in "$out"/fuzz_*; do
    name=$(basename "$fuzzer")
    # Only the programs: not their corpus folders and logs (a dot in the
    # build folder's own path must not hide them).
    case "$name" in *.*) continue ;; esac
    [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue
    mkdir -p "$out/$name.corpus"
    echo "== $name: ${seconds}s"
    ran=$((ran + 1))
    if ! (cd "$out" && "./$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            "$name.corpus" >"$name.log" 2>&1); then
        echo "FAILED: $name (see $out/$name.log)"
        tail -30 "$out/$name.log"
        status=1
    else
        tail -1 "$out/$name.log"
    fi
done
# A build that made no fuzzer has fuzzed nothing: that is no pass.
if [ "$ran" -eq 0 ]; then
    echo "FAILED: no fuzzer found in $out"
    status=1
fi
exit $status
