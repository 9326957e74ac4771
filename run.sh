#!/usr/bin/env bash
# Builds the program and starts it in the current directory, where it keeps setup.ini and
# log.txt. "./run.sh --demo" starts a local FTP server and a prepared working directory first.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/build.sh" --target tervask-uploader
if [ "${1:-}" = "--demo" ]; then
  shift
  exec "$root/scripts/demo.sh" "$@"
fi
exec "$root/build/app/tervask-uploader" "$@"
