#!/usr/bin/env bash
# A try-out without a server of one's own: starts Debian's pyftpdlib on a free loopback port
# with a writable "upload" folder, prepares a working directory whose setup.ini points the
# program at it, and starts the program there. Uploaded files land in <demo>/server/upload.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
demo=${TERVASK_DEMO_DIR:-$root/build/demo}
program=${TERVASK_PROGRAM:-$root/build/app/tervask-uploader}
mkdir -p "$demo/server" "$demo/work" "$demo/files"

/usr/bin/python3 "$root/tests/support/pyftpd_server.py" --root "$demo/server" >"$demo/server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT

port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^PORT //p' "$demo/server.log" | head -n 1)
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || { cat "$demo/server.log" >&2; exit 1; }
  sleep 0.1
done
[ -n "$port" ] || { echo "the demo FTP server did not start" >&2; exit 1; }

ini="$demo/work/setup.ini"
if [ -f "$ini" ]; then
  # Keep what the user set in earlier demo runs; only the port changes from run to run.
  sed -i "s/^server=.*\r\$/server=127.0.0.1:$port\r/" "$ini"
else
  # "Guestpass" is the public guest password; the program stores it protected on its next save.
  printf '[main]\r\nrepeat=0\r\nserver=127.0.0.1:%s\r\nfolder=upload\r\nguest=1\r\nName=Anonymous\r\nParol=Guestpass\r\nchecked=0\r\n' \
    "$port" >"$ini"
fi
[ -f "$demo/files/привет.txt" ] || printf 'Привет, сервер!\r\n' | iconv -f UTF-8 -t CP1251 >"$demo/files/привет.txt"
[ -f "$demo/files/sample.bin" ] || head -c 3145729 /dev/urandom >"$demo/files/sample.bin"

cat <<MSG
Demo FTP server: 127.0.0.1:$port (user Anonymous, password Guestpass)
Files to try:    $demo/files
Uploads land in: $demo/server/upload
Settings and log: $demo/work
MSG
cd "$demo/work"
"$program" "$@"
