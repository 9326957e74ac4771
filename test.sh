#!/usr/bin/env bash
# Builds everything and runs every test headless; prints CTest's summary.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/build.sh"
cd "$root/build"
ctest --output-on-failure -j"$(nproc)" "$@"
