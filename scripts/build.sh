#!/usr/bin/env bash
# Installs what is missing, then configures (once) and builds into ./build.
#   scripts/build.sh run  [cmake --build args]   the program alone (no test packages needed)
#   scripts/build.sh test [cmake --build args]   everything, tests included, warnings as errors
# TERVASK_SKIP_PACKAGES=1 leaves out the package step (scripts/deps.sh, scripts/test-servers.sh)
# on a machine that is already set up or is not Debian: building then needs what deps.sh lists,
# and tests whose servers are missing skip with the reason.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-test}
shift || true
skip_packages=no
if [ -n "${TERVASK_SKIP_PACKAGES:-}" ] && [ "${TERVASK_SKIP_PACKAGES}" != 0 ]; then
  skip_packages=yes
  echo "TERVASK_SKIP_PACKAGES is set: no Debian package is installed or unpacked." >&2
fi
packages() {
  [ "$skip_packages" = yes ] || "$@"
}
case "$mode" in
  run|demo) packages "$root/scripts/deps.sh" "$mode"
    if [ ! -f "$root/build/CMakeCache.txt" ]; then
      cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
    fi ;;
  test) packages "$root/scripts/deps.sh" test
    packages "$root/scripts/test-servers.sh" "$root/build/test-servers"
    # Given on every call: a build/ first configured by ./run.sh gets the tests switched on.
    cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
      -DTERVASK_WERROR=ON >/dev/null ;;
  *) echo "usage: $0 run|demo|test [cmake --build arguments]" >&2; exit 2 ;;
esac
cmake --build "$root/build" -j"$(nproc)" "$@"
