#!/usr/bin/env bash
# Installs the Debian packages that one use of the checkout needs:
#   scripts/deps.sh run    building and running the program (./run.sh)
#   scripts/deps.sh demo   the above and the demo's local FTP server (./run.sh --demo)
#   scripts/deps.sh test   the above and the tests, fuzzing, screenshots and benchmarks (./test.sh)
# Idempotent: asks apt-get only for what dpkg does not report as installed. Quiet: prints one
# line naming what it installed (the full apt-get output goes to a log file, shown on failure).
# Packages that bring a service (vsftpd, openssh-server) are installed with every service start refused and
# their services disabled afterwards: the tests start their own servers on free loopback ports,
# and no FTP server may end up listening on port 21 (nor an SSH server on port 22).
set -euo pipefail

# Building and running the program.
packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libasio-dev libsodium-dev libsecret-1-dev
  fonts-liberation fonts-dejavu-core
  libssl-dev  # FTP over TLS: OpenSSL for the client
  libssh2-1-dev  # uploads over SFTP: the SSH library (non-blocking sessions, pipelined writes)
  qt6-translations-l10n  # Qt's own texts (standard dialogs, context menus, messages) in Russian
)

# The demo's local FTP server (a Python library; it installs no service).
demo_packages=(
  python3 python3-pyftpdlib
)

# Tests, fuzz targets, screenshots and benchmarks.
test_packages=(
  googletest libgtest-dev
  python3 python3-pyftpdlib vsftpd curl
  lftp  # the many-files benchmark's other client: a mirror over several connections
  python3-openssl  # pyftpdlib's TLS server in the FTP-over-TLS tests
  # proftpd's run-time libraries (no services): proftpd itself and pure-ftpd are unpacked, not
  # installed, by scripts/test-servers.sh, since they conflict with vsftpd as packages.
  libhiredis0.14 libmemcached11 libmemcachedutil2 libhashkit2
  xvfb xauth x11-apps imagemagick dbus-daemon
  openssh-server openssh-client  # the SFTP tests' own sshd, ssh-keygen, ssh-agent; the benchmark's sftp
  iproute2 nftables  # the FTP test of a user behind NAT (network namespaces, masquerade)
  clang libclang-rt-14-dev  # fuzz targets: libFuzzer and the sanitizers' run time
  # The package checks: Debian's package checker, the desktop entry's and the metainfo's
  # validators, and the manual page reader.
  lintian desktop-file-utils appstream man-db
)

set_name=${1:-test}
case "$set_name" in
  run) wanted=("${packages[@]}") ;;
  demo) wanted=("${packages[@]}" "${demo_packages[@]}") ;;
  test) wanted=("${packages[@]}" "${demo_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|demo|test]" >&2; exit 2 ;;
esac

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for p in "${wanted[@]}"; do
  if ! is_installed "$p" && [[ " ${missing[*]-} " != *" $p "* ]]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "Missing Debian packages (${missing[*]}) and no sudo: run as root: su -c '$self $set_name'" >&2
  exit 1
fi

log=$(mktemp "${TMPDIR:-/tmp}/tervask-deps.XXXXXX.log")
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -o DPkg::Lock::Timeout=900)

if ! "${as_root[@]}" "${apt[@]}" update -qq >"$log" 2>&1 || grep -q '^\(W\|E\): \(Failed to fetch\|Some index files failed\)' "$log"; then
  sed -n '1,20p' "$log" >&2
  echo "Cannot read Debian's package lists (apt-get update failed, see above and $log); check the network and /etc/apt/sources.list*, then run again." >&2
  exit 1
fi

before=$(dpkg-query -W -f='${Package}\n' 2>/dev/null | sort)

# No service starts while the packages are installed (invoke-rc.d asks policy-rc.d; 101 means
# "action forbidden"). An existing policy is left as it is.
policy=/usr/sbin/policy-rc.d
own_policy=no
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 755 "$policy"
  own_policy=yes
fi
remove_policy() {
  if [ "$own_policy" = yes ]; then "${as_root[@]}" rm -f "$policy"; fi
  own_policy=no
}
trap remove_policy EXIT

echo "Installing ${#missing[@]} Debian package(s) for '$set_name': ${missing[*]} ..."
if ! "${as_root[@]}" "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}" >>"$log" 2>&1; then
  tail -n 20 "$log" >&2
  echo "apt-get install failed (full output in $log)." >&2
  exit 1
fi

# Services the new packages brought stay off, at the next boot too.
new=$(comm -13 <(echo "$before") <(dpkg-query -W -f='${Package}\n' 2>/dev/null | sort))
for p in $new; do
  while read -r unit; do
    name=$(basename "$unit")
    if command -v systemctl >/dev/null 2>&1; then
      "${as_root[@]}" systemctl disable "$name" >>"$log" 2>&1 || true
    fi
  done < <(dpkg -L "$p" 2>/dev/null | grep -E '^(/usr)?/lib/systemd/system/[^/]+\.(service|socket)$' || true)
  while read -r script; do
    "${as_root[@]}" update-rc.d "$(basename "$script")" disable >>"$log" 2>&1 || true
  done < <(dpkg -L "$p" 2>/dev/null | grep -E '^/etc/init\.d/[^/]+$' || true)
done
remove_policy

count=$(echo "$new" | grep -c . || true)
echo "Installed ${missing[*]} ($count package(s) with their dependencies); no service enabled or started."
rm -f "$log"
