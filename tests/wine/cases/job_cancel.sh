#!/usr/bin/env bash
# A job started by clicks and cancelled by the user: the progress page while
# the job runs (a /demo run, which moves the bar for a minute and copies
# nothing), Cancel, the abort question answered Yes, and the run ending with
# 33 with step 0 in the INI. A picture of the running job's page goes to
# $TW_SHOTS (default: screenshots/ in the build folder).
set -u
. "$(dirname "$0")/window_common.bash"

"$TW_WINE" reg delete 'HKLM\Software\Halvoss' /f >/dev/null 2>&1
rm -rf "$WINEPREFIX/drive_c/windows/twyndor.arc" "$WINEPREFIX/drive_c/windows/twyndor.ini"
src="$WINEPREFIX/drive_c/src" dst="$WINEPREFIX/drive_c/dst"
rm -rf "$src" "$dst"
make_tree "$src"
mkdir -p "$dst"

watch_box "TWYNDOR:  Warning!!!" "$scratch/privileges.txt"
watcher=$!
"$TW_WINE" "$TWYNDOR_EXE" 'C:\src' 'C:\dst' /demo >"$scratch/run.txt" 2>&1 &
program=$!
wait "$watcher"
main wait >/dev/null || exit 1
for _ in $(seq 50); do [ "$(main text 3376)" = "Target Folder : " ] && break; sleep 0.2; done

answer_box "Beware What TWYNDOR Does!" "$scratch/beware.txt" 6
beware=$!
answer_box "TWYNDOR:  Last Chance To Stop!" "$scratch/last.txt" 6
last=$!
main click 2012 >/dev/null
wait "$beware"
expect_eq "the warning about what a clone deletes" 0 $?
wait "$last"
expect_eq "the last question" 0 $?

# The running job's page: the demonstration moves the bar; Cancel is there.
for _ in $(seq 50); do [ "$(main enabled 2)" = 1 ] && [ "$(main text 2)" = "Cancel" ] && break; sleep 0.2; done
expect_eq "Cancel during the job" "Cancel" "$(main text 2)"
for id in 2501 2701 2511 2512 2513 2903 2304; do main text "$id" >/dev/null; done
# The bar has moved from its start.
sleep 2
shot "$class" progress_running

# Cancel: the abort question, answered Yes, ends the run with 33.
answer_box "TWYNDOR  Operation in progress" "$scratch/abort.txt" 6
abort=$!
main click 2 >/dev/null
wait "$abort"
expect_eq "the abort question" 0 $?
expect_contains "the abort question's text" "$scratch/abort.txt" "Do you want to abort the operation now?"
for _ in $(seq 300); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$program" 2>/dev/null; then
  echo "FAIL: the program still runs after the abort:"; "$TW_WINE" "$UIDRIVE_EXE" title=TWYNDOR text 2503 2>&1
  "$TW_WINE" taskkill /f /im twyndor.exe >/dev/null 2>&1
fi
wait "$program"
expect_eq "exit code after Cancel and Yes" 33 $?
ini="$WINEPREFIX/drive_c/windows/twyndor.ini"
if [ -f "$ini" ]; then
  expect_contains "the INI of the aborted job" "$ini" "Step=0"
else
  echo "FAIL: the aborted job wrote no $ini"; fail=1
fi
exit $fail
