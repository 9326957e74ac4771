#!/usr/bin/env bash
# Builds the send run's tests with ThreadSanitizer into build-tsan/ (g++; clang 14's run time
# fails its own check when a test starts a server process) and runs the cases
# that drive a run on one connection and on several: the fake transports, the scripted FTP server
# and the real servers. Any report of a data race, a lock-order inversion or a leaked thread
# fails the script. Suppressions, each with its reason, are in scripts/tsan.supp.
#   scripts/tsan.sh [gtest filter]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-tsan"
filter=${1:-'*RunParallel*:*ParallelRun*:*RunUnansweredChecksum*:*RunUpload*:*RunEnd*:*RunLogic*:*RunResume*:*RunDescriptions*:*DescriptionRun*:*OwnerMailbox*:*QueuedProgress*:*RunQueue*:*RunQuestion*:*RunOverEachTransport*:*RunCheck*:*RealServerChecks*:*RunDialogue*:*SendRunTest*:*RunStopAroundConnect*:*RunRefusedInStore*'}
if [ ! -f "$out/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTERVASK_TSAN=ON -DBUILD_TESTING=ON -DTERVASK_TEST_SERVERS_DIR="$root/build/test-servers" >/dev/null
fi
if ! cmake --build "$out" -j"$(nproc)" --target send_run_test sftp_test_account >"$out/build.log" 2>&1; then
  grep -B2 -A8 "error" "$out/build.log" | head -n 80 >&2
  echo "the ThreadSanitizer build failed (log $out/build.log)" >&2
  exit 1
fi
export TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp"
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
log="$out/tsan.log"
status=0
# The SFTP test account, as CTest's fixture makes it before the run's tests.
"$out/tests/sftp/sftp_test_account" >/dev/null
(cd "$out/tests/run" && ./send_run_test --gtest_filter="$filter" --gtest_brief=1) >"$log" 2>&1 || status=$?
if grep -q "WARNING: ThreadSanitizer" "$log"; then
  grep -A30 "WARNING: ThreadSanitizer" "$log" | head -n 200 >&2
  echo "ThreadSanitizer: $(grep -c 'WARNING: ThreadSanitizer' "$log") report(s); the whole log is $log" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log" >&2
  echo "the send run's tests failed under ThreadSanitizer (log $log)" >&2
  exit 1
fi
echo "ThreadSanitizer: $(sed -n 's/^\[  PASSED  \] \([0-9]*\).*/\1/p' "$log") tests passed, no reports"
