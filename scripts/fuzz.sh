#!/usr/bin/env bash
# Builds the fuzz targets into build-fuzz/ (clang, libFuzzer, address and undefined-behaviour
# sanitizers) and runs each for the given number of seconds (30 by default). A crash, a hang
# (an input that takes longer than 10 s) or a sanitizer report fails the script; the input that
# caused it is kept in build-fuzz/artifacts/<target>/.
#   scripts/fuzz.sh [seconds] [target ...]      e.g. scripts/fuzz.sh 3600 fuzz_ftp_reply
# Without targets it runs every one listed in fuzz/targets.txt.
# The committed seeds in fuzz/corpus/<target>/ are read, never written; what the fuzzer finds
# goes to build-fuzz/corpus/<target>/ and is reused by the next run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
shift || true
out="$root/build-fuzz"
if [ ! -f "$out/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DTERVASK_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$out" -j"$(nproc)" --target tervask_fuzz >/dev/null
targets=("$@")
# Every target named in fuzz/targets.txt (its first word on each line that is not a comment).
[ ${#targets[@]} -eq 0 ] && mapfile -t targets < <(awk '!/^#/ && NF { print $1 }' "$root/fuzz/targets.txt")

status=0
for target in "${targets[@]}"; do
  mkdir -p "$out/corpus/$target" "$out/artifacts/$target"
  log="$out/$target.log"
  if "$out/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
       -print_final_stats=1 -artifact_prefix="$out/artifacts/$target/" \
       "$out/corpus/$target" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$target: ${runs:-?} inputs in ${seconds} s, nothing found"
  else
    status=1
    tail -n 40 "$log" >&2
    echo "$target: FAILED (log $log, input in $out/artifacts/$target/)" >&2
  fi
done
exit $status
