#!/bin/bash
# Builds every tests/fuzz/fuzz_*.cpp natively with libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs each for a bounded time.
# A target names the sources it needs in a line "// fuzz-sources: a.cpp b.cpp"
# (paths from the repository root). Usage: tests/fuzz/run.sh [SECONDS] [OUT_DIR]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-20}
out=${2:-$root/build-fuzz}
mkdir -p "$out"
cxx=$(command -v clang++-14 || command -v clang++)
status=0
for target in "$root"/tests/fuzz/fuzz_*.cpp; do
    name=$(basename "$target" .cpp)
    sources=$(sed -n 's|^// fuzz-sources:||p' "$target")
    srcs=()
    for s in $sources; do srcs+=("$root/$s"); done
    "$cxx" -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
        -I"$root" "$target" "${srcs[@]}" -o "$out/$name"
    mkdir -p "$out/$name.corpus"
    echo "== $name: ${seconds}s"
    if ! (cd "$out" && "./$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            "$name.corpus" >"$name.log" 2>&1); then
        echo "FAILED: $name (see $out/$name.log)"
        tail -30 "$out/$name.log"
        status=1
    else
        tail -1 "$out/$name.log"
    fi
done
exit $status
