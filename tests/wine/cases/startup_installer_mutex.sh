#!/usr/bin/env bash
# While another process holds the installer's mutex "TWYNINST_Mutex",
# twyndor.exe refuses to run with 13 and says why, unless /double; once the
# mutex is gone a plain run gets through start-up.
set -u
. "$(dirname "$0")/cli_common.bash"

MUTEXHOLD_EXE=$(find_exe mutexhold.exe)
holder=
end_all() {
  "$TW_WINE" taskkill /f /im twyndor.exe >/dev/null 2>&1
  [ -n "$holder" ] && kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
}
trap 'end_all; rm -rf "$scratch"' EXIT

"$TW_WINE" "$MUTEXHOLD_EXE" TWYNINST_Mutex 120 >"$scratch/holder.txt" 2>&1 &
holder=$!
for _ in $(seq 300); do grep -q held "$scratch/holder.txt" 2>/dev/null && break; sleep 0.1; done
if ! grep -q held "$scratch/holder.txt"; then
  echo "FAIL: mutexhold.exe did not get the mutex:"; cat "$scratch/holder.txt"
  exit 1
fi

watch_box "TWYNDOR Error" "$scratch/refused.txt"
box=$!
run_twyndor 60
expect_eq "exit code while the installer's mutex is held" 13 $?
wait "$box"
expect_contains "box while the installer's mutex is held" "$scratch/refused.txt" \
  "The TWYNDOR Installer is currently running."
expect_contains "box while the installer's mutex is held" "$scratch/refused.txt" \
  "TWYNDOR cannot run while the Installer is active."

timeout 10 "$TW_WINE" "$TWYNDOR_EXE" /double >/dev/null 2>&1
expect_eq "with /double still running after 10 s" 124 $?
"$TW_WINE" taskkill /f /im twyndor.exe >/dev/null 2>&1

kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
holder=
timeout 10 "$TW_WINE" "$TWYNDOR_EXE" >/dev/null 2>&1
expect_eq "without the installer's mutex still running after 10 s" 124 $?

end_all
exit $fail
