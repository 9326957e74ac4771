#!/usr/bin/env bash
# Unpacks the FTP servers that cannot be installed beside vsftpd (proftpd with its TLS and SFTP
# modules, pure-ftpd) into a cache folder for the real-server tests:
#   scripts/test-servers.sh <folder>      (build.sh test passes build/test-servers)
# Debian's packages conflict with each other and with vsftpd and would each bring a service, so
# they are fetched with `apt-get download` and unpacked with `dpkg -x`: nothing is installed and
# nothing listens until a test starts a server on a free loopback port. proftpd's libraries are
# installed normally by deps.sh (they bring no service).
# Idempotent and quiet: does nothing when the folder is complete, otherwise prints one line.
set -euo pipefail
cache=${1:?usage: $0 <cache folder>}
packages=(proftpd-core proftpd-mod-crypto pure-ftpd)
# What the tests run; when all are there, the cache is complete.
wanted=(usr/sbin/proftpd usr/lib/proftpd/mod_tls.so usr/lib/proftpd/mod_sftp.so usr/sbin/pure-ftpd)

complete=yes
for f in "${wanted[@]}"; do
  [ -e "$cache/$f" ] || complete=no
done
[ "$complete" = yes ] && exit 0

mkdir -p "$cache"
work=$(mktemp -d "${TMPDIR:-/tmp}/tervask-test-servers.XXXXXX")
trap 'rm -rf "$work"' EXIT
# apt-get downloads as the unprivileged _apt user where it can: let it write here.
chmod 777 "$work"
download() { (cd "$work" && apt-get download -q "${packages[@]}") >"$work/log" 2>&1; }
# Package lists that are missing or stale (a machine whose packages were all installed long
# ago) are read afresh once before giving up.
refresh_lists() {
  if [ "$(id -u)" -eq 0 ]; then
    apt-get -o DPkg::Lock::Timeout=900 update -qq >>"$work/log" 2>&1
  elif command -v sudo >/dev/null 2>&1; then
    sudo apt-get -o DPkg::Lock::Timeout=900 update -qq >>"$work/log" 2>&1
  else
    return 1
  fi
}
if ! download && ! { refresh_lists && download; }; then
  tail -n 20 "$work/log" >&2
  echo "Cannot download the test servers (${packages[*]}) with apt-get download; check the network and the package lists (scripts/deps.sh test runs apt-get update), then run again." >&2
  exit 1
fi
for deb in "$work"/*.deb; do
  dpkg -x "$deb" "$cache"
done
echo "Unpacked the test servers ${packages[*]} into $cache (not installed, no service)."
