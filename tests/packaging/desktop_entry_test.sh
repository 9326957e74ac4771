#!/bin/sh
# Installs the build into a temporary prefix, puts a stub in the place of the installed program
# that records the folder it was started in, and runs the installed desktop entry's Exec line
# with a fake home: the program must start in its own folder under the user's configuration
# folder, created private when missing. Usage: desktop_entry_test.sh <cmake> <build dir>
set -eu
cmake=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
entry=$work/prefix/share/applications/tervask-uploader.desktop
[ -f "$entry" ] || fail "no desktop entry installed"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ -n "$exec_line" ] || fail "the desktop entry has no Exec line"
# Field codes (%f, %U, ...) stand for what the menu passes; it passes nothing here.
exec_line=$(printf '%s\n' "$exec_line" | sed 's/ *%[fFuUick]//g')

cat >"$work/prefix/bin/tervask-uploader" <<STUB
#!/bin/sh
pwd >"$work/started-in"
STUB
chmod +x "$work/prefix/bin/tervask-uploader"

# case name | XDG_CONFIG_HOME ("-" for unset) | expected start folder under the fake home
check() {
  name=$1 xdg=$2 expected=$3
  home=$work/home-$name
  mkdir -p "$home"
  rm -f "$work/started-in"
  if [ "$xdg" = - ]; then
    (cd / && env -u XDG_CONFIG_HOME HOME="$home" PATH="$work/prefix/bin:$PATH" sh -c "$exec_line") \
      || fail "$name: the Exec line failed"
  else
    (cd / && env XDG_CONFIG_HOME="$xdg" HOME="$home" PATH="$work/prefix/bin:$PATH" sh -c "$exec_line") \
      || fail "$name: the Exec line failed"
  fi
  [ -f "$work/started-in" ] || fail "$name: the program was not started"
  started=$(cat "$work/started-in")
  [ "$started" = "$home/$expected" ] || fail "$name: started in '$started', expected '$home/$expected'"
  mode=$(stat -c %a "$home/$expected")
  [ "$mode" = 700 ] || fail "$name: the folder has mode $mode, expected 700"
  echo "ok: $name"
}

check no-xdg-config-home - .config/tervask-uploader
check xdg-config-home "$work/home-xdg-config-home/cfg" cfg/tervask-uploader
check relative-xdg-config-home relative/cfg .config/tervask-uploader
# An existing folder is used as it is.
mkdir -p "$work/home-existing/.config/tervask-uploader"
chmod 700 "$work/home-existing/.config/tervask-uploader"
check existing - .config/tervask-uploader
