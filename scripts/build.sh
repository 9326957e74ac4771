#!/usr/bin/env bash
# Installs what is missing, then configures (once) and builds into ./build.
#   scripts/build.sh run  [cmake --build args]   the program alone (no test packages needed)
#   scripts/build.sh test [cmake --build args]   everything, tests included, warnings as errors
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-test}
shift || true
case "$mode" in
  run|demo) "$root/scripts/deps.sh" "$mode"
    if [ ! -f "$root/build/CMakeCache.txt" ]; then
      cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
    fi ;;
  test) "$root/scripts/deps.sh" test
    "$root/scripts/test-servers.sh" "$root/build/test-servers"
    # Given on every call: a build/ first configured by ./run.sh gets the tests switched on.
    cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
      -DTERVASK_WERROR=ON >/dev/null ;;
  *) echo "usage: $0 run|demo|test [cmake --build arguments]" >&2; exit 2 ;;
esac
cmake --build "$root/build" -j"$(nproc)" "$@"
