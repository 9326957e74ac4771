#!/usr/bin/env bash
# Builds everything (warnings as errors) and runs every test headless; prints CTest's summary.
# Then builds the fuzz targets into build-fuzz/ and runs each for a short while
# (TERVASK_FUZZ_SECONDS, 30 by default; 0 skips them). Extra arguments go to ctest and pick a
# part of the suite; the fuzz targets then do not run.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/build.sh" test
status=0
(cd "$root/build" && ctest --output-on-failure -j"$(nproc)" "$@") || status=$?
if [ $# -eq 0 ] && [ "${TERVASK_FUZZ_SECONDS:-30}" != 0 ]; then
  "$root/scripts/fuzz.sh" "${TERVASK_FUZZ_SECONDS:-30}" || status=1
fi
exit $status
