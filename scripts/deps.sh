#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the benchmarks need.
# Idempotent: asks apt-get only for what dpkg does not report as installed.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libasio-dev libsodium-dev libsecret-1-dev
  googletest libgtest-dev
  python3 python3-pyftpdlib vsftpd curl
  fonts-liberation fonts-dejavu-core
  xvfb xauth x11-apps imagemagick dbus-daemon
  iproute2 nftables  # the FTP test of a user behind NAT (network namespaces, masquerade)
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq || true
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
