#!/usr/bin/env bash
# The Boot Flash Drive button of the Boot Up Settings tab under Wine, whose
# drives are all fixed: the tool finds no USB flash drive, says so in its
# error box and closes its dialog; the program goes on waiting for its user
# and no diskpart script is ever written.
set -u
. "$(dirname "$0")/window_common.bash"

trap 'end_all; rm -rf "$scratch"' EXIT

arc="$WINEPREFIX/drive_c/windows/twyndor.arc"
rm -f "$arc/twdpart.scr"
src="$WINEPREFIX/drive_c/flash-src" dst="$WINEPREFIX/drive_c/flash-dst"
mkdir -p "$src" "$dst"
watch_box "TWYNDOR:  Warning!!!" "$scratch/privileges.txt"
watcher=$!
"$TW_WINE" "$TWYNDOR_EXE" 'C:\flash-src' 'C:\flash-dst' >"$scratch/run.txt" 2>&1 &
wait "$watcher"
main wait >/dev/null || exit 1

main tab 2 >/dev/null
expect_eq "Boot Flash Drive button" " Boot Flash Drive" "$(main text 6083)"
watch_box "TWYNDOR:  Error" "$scratch/no_flash.txt"
box=$!
main click 6083 >/dev/null
wait "$box"
expect_eq "the no-flash-drive box was shown and answered" 0 $?
expect_contains "its text" "$scratch/no_flash.txt" "Currently, TWYNDOR cannot not detect any USB flash drive."
expect_contains "its advice" "$scratch/no_flash.txt" "Please exit from TWYNDOR once, attach a USB flash drive,"
# The dialog closes with the box: within a few seconds no window of its
# title is left.
WINDOWCHECK_EXE=$(find_exe windowcheck.exe)
gone=0
for _ in $(seq 25); do
  if ! state=$("$TW_WINE" "$WINDOWCHECK_EXE" '*' "Making Bootable Flash Drive" state 200 2>&1); then
    gone=1
    break
  fi
  state=${state//$'\r'/}
  echo "note: the dialog is still there ($state)"
  sleep 0.2
done
expect_eq "the flash-drive dialog closed" 1 "$gone"
expect_eq "the main window answers" " Boot Flash Drive" "$(main text 6083)"
if [ -e "$arc/twdpart.scr" ]; then
  echo "FAIL: a diskpart script was written"
  fail=1
fi
exit $fail
