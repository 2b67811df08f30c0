#!/bin/bash
# Runs the unit tests of a build folder under Wine, in a private network
# namespace. Usage: tests/run-unit.sh BUILD_DIR [ctest arguments]
set -eu
build=$(cd "$1" && pwd)
shift
if [ -z "${LW_IN_NETNS:-}" ]; then
    exec unshare --net env LW_IN_NETNS=1 "$0" "$build" "$@"
fi
ip link set lo up
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
lw_wine_env
cd "$build"
ctest --output-on-failure "$@"
