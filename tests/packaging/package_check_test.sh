#!/bin/sh
# Checks the package and the installed files with the tools Debian and the desktops use.
# Usage: package_check_test.sh <cmake> <cpack> <build dir> <check>
#   lintian        the package that cpack builds: no error; no warning with Debian 12's lintian,
#                  a later lintian's warnings listed
#   depends        its Depends: the linked Qt libraries computed, plus what is loaded unlinked
#   desktop-entry  desktop-file-validate on the installed entry, which passes the chosen files
#   metainfo       appstreamcli validate --no-net, with an English and a Russian summary
#   manual-page    "man" shows the installed page with the options and the files
# Exits 77 (skipped) when the check's tool is not installed (./test.sh installs them).
set -eu
cmake=$1
cpack=$2
build=$3
check=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
need() {
  command -v "$1" >/dev/null 2>&1 || { echo "SKIP: $1 is not installed (scripts/deps.sh test installs it)"; exit 77; }
}

build_package() {
  need dpkg-deb
  "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
  package=$(ls "$work"/package/*.deb)
}
install_tree() {
  "$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
}

case "$check" in
  lintian)
    need lintian
    build_package
    lintian --tag-display-limit 0 "$package" >"$work/lintian.txt" 2>&1 || true
    cat "$work/lintian.txt"
    if grep -q '^E: ' "$work/lintian.txt"; then fail "lintian reports errors"; fi
    # Warnings: none with the lintian of the Debian release the package is built for (2.116,
    # Debian 12), where the package was made clean of them. A later lintian brings warnings of
    # its own that say nothing about this package on that release: they are listed, not failed.
    if grep '^W: ' "$work/lintian.txt" >"$work/warnings.txt"; then
      version=$(lintian --version | sed -n 's/^Lintian v\{0,1\}\([0-9]*\.[0-9]*\).*/\1/p')
      if [ "$version" = "2.116" ]; then
        fail "lintian warnings: $(cat "$work/warnings.txt")"
      fi
      echo "note: lintian $version warns (listed, not failed: the package is checked with lintian 2.116):"
      cat "$work/warnings.txt"
    fi
    echo "ok: lintian"
    ;;
  depends)
    build_package
    depends=$(dpkg-deb -f "$package" Depends)
    echo "Depends: $depends"
    for wanted in libqt6widgets6 libqt6dbus6 libqt6network6 libssl3 libsodium23 qt6-qpa-plugins fonts-liberation; do
      printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$wanted" \
        || fail "Depends lacks $wanted"
    done
    ;;
  desktop-entry)
    need desktop-file-validate
    install_tree
    entry=$work/prefix/share/applications/tervask-uploader.desktop
    desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
    grep -qx 'Exec=tervask-uploader-menu %F' "$entry" || fail "the entry does not pass the chosen files"
    echo "ok: desktop entry"
    ;;
  metainfo)
    need appstreamcli
    install_tree
    metainfo=$work/prefix/share/metainfo/ru.tervask.uploader.metainfo.xml
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects the metainfo"
    grep -q '<summary>[^<]' "$metainfo" || fail "no English summary"
    grep -q '<summary xml:lang="ru">[^<]' "$metainfo" || fail "no Russian summary"
    echo "ok: metainfo"
    ;;
  manual-page)
    need man
    install_tree
    page=$(env -u MANPATH LC_ALL=C.UTF-8 MANWIDTH=100 man -M "$work/prefix/share/man" tervask-uploader 2>&1) \
      || fail "man cannot show the page: $page"
    for text in --help --version setup.ini log.txt ФАЙЛ; do
      printf '%s\n' "$page" | grep -q -e "$text" || fail "the manual page does not mention $text"
    done
    launcher=$(env -u MANPATH LC_ALL=C.UTF-8 man -M "$work/prefix/share/man" tervask-uploader-menu 2>&1) \
      || fail "no manual page for the launcher: $launcher"
    echo "ok: manual page"
    ;;
  *) fail "unknown check $check" ;;
esac
