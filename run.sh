#!/usr/bin/env bash
# Builds the program and starts it in the current directory, where it keeps setup.ini and
# log.txt. "./run.sh --demo" starts a local FTP server and a prepared working directory first.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
mode=run
[ "${1:-}" = "--demo" ] && mode=demo
"$root/scripts/build.sh" "$mode" --target tervask-uploader
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset); on a machine without one, run: xvfb-run -a $0 $* (xvfb-run is in Debian's package xvfb)" >&2
  exit 1
fi
if [ "$mode" = demo ]; then
  shift
  exec "$root/scripts/demo.sh" "$@"
fi
exec "$root/build/app/tervask-uploader" "$@"
