#!/bin/bash
# Builds Lurewatch and runs it under Wine, in a Wine prefix of its own
# (~/.lurewatch-wine). Installs what it needs first (Debian 12).
# Without a desktop (no DISPLAY) it starts a virtual one.
set -eu
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
tests/setup-debian.sh --run-only
build=${LW_BUILD:-$root/build}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
    >/dev/null
cmake --build "$build" -j"$(nproc)" --target qmrlw
export WINEPREFIX=${WINEPREFIX:-$HOME/.lurewatch-wine} WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ -z "${DISPLAY:-}" ]; then
    Xvfb :77 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null' EXIT
    trap 'exit 1' INT TERM
    export DISPLAY=:77
    echo "no desktop: running on the virtual display :77"
fi
echo "running $build/qmrlw.exe (Wine prefix $WINEPREFIX)"
wine "$build/qmrlw.exe" "$@"
