#!/usr/bin/env bash
# Screenshots of the four dialogs, the main window at start and the open dialog under a virtual
# X display, for looking at their layouts.
# Usage: dialog_screenshots.sh <build dir> <output dir>
set -euo pipefail
build=$1
out=$2
mkdir -p "$out"
program=$(find "$build" -name tervask_dialog_screenshots -type f -perm -u+x | head -n1)
for dialog in settings settings-own about describe danger start open; do
  xvfb-run -a -s "-screen 0 1024x768x24" "$program" "$dialog" "$out/$dialog.png"
done
