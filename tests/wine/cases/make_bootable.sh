#!/usr/bin/env bash
# The Make Bootable dialog as a user meets it, opened from the Boot Up
# Settings tab with a target folder: its controls and texts, the sector
# items unavailable for a folder, Start with nothing ticked refused, the
# boot menu ticked, the question about the folder's missing Windows
# answered Yes and the last question No (nothing written), and
# Cancel back to the main page. A picture of the dialog goes to $TW_SHOTS
# (default: screenshots/ in the build folder).
set -u
. "$(dirname "$0")/clone_common.bash"

UIDRIVE_EXE=$(find_exe uidrive.exe)
class=TWYNDOR_WinClass_Main
title="Making the Target Self-Bootable"
shots=${TW_SHOTS:-$TW_BUILD/screenshots}
mkdir -p "$shots"

end_all() { "$TW_WINE" taskkill /f /im twyndor.exe >/dev/null 2>&1; }
trap 'end_all; rm -rf "$scratch"' EXIT

ui() {  # uidrive commands on the main window; their output, CRs removed
  local out code
  out=$("$TW_WINE" "$UIDRIVE_EXE" "$class" "$@" 2>"$scratch/ui_err.txt")
  code=$?
  printf '%s' "${out//$'\r'/}"
  [ $code = 0 ] || { echo "FAIL: uidrive $*: $(tr -d '\r' <"$scratch/ui_err.txt")"; fail=1; }
  return $code
}
mb() {  # uidrive commands on the Make Bootable dialog
  local out code
  out=$("$TW_WINE" "$UIDRIVE_EXE" "title=$title" "$@" 2>"$scratch/mb_err.txt")
  code=$?
  printf '%s' "${out//$'\r'/}"
  [ $code = 0 ] || { echo "FAIL: uidrive (dialog) $*: $(tr -d '\r' <"$scratch/mb_err.txt")"; fail=1; }
  return $code
}
answer() {  # <title> <file> <button id>: in the background, presses that button on the box
  local unix_path
  unix_path=$(realpath -m "$2")
  "$TW_WINE" "$BOXWATCH_EXE" "$1" "Z:${unix_path//\//\\}" 60000 "$3" >/dev/null 2>&1 &
}

"$TW_WINE" reg delete 'HKLM\Software\Halvoss' /f >/dev/null 2>&1
rm -rf "$WINEPREFIX/drive_c/windows/twyndor.arc" "$WINEPREFIX/drive_c/windows/twyndor.ini"
src="$WINEPREFIX/drive_c/src" dst="$WINEPREFIX/drive_c/dst"
rm -rf "$src" "$dst"
mkdir -p "$src" "$dst"
: >"$src/file.txt"

watch_box "TWYNDOR:  Warning!!!" "$scratch/privileges.txt"
watcher=$!
"$TW_WINE" "$TWYNDOR_EXE" 'C:\src' 'C:\dst' >"$scratch/run.txt" 2>&1 &
program=$!
wait "$watcher"
ui wait >/dev/null || exit 1
for _ in $(seq 50); do [ "$(ui text 3376)" = "Target Folder : " ] && break; sleep 0.2; done

ui tab 2 >/dev/null
ui click 2025 >/dev/null
expect_eq "Start of the dialog" "Start" "$(mb wait text 2012)"
expect_eq "Cancel of the dialog" "Cancel" "$(mb text 2015)"
expect_eq "Help of the dialog" "Help" "$(mb text 2009)"
expect_eq "MBR box" "Write MBR" "$(mb text 2246)"
expect_eq "boot sector box" "Write Boot Sector" "$(mb text 2244)"
menu_text=$(mb text 2243)
case "$menu_text" in
  "Write BOOT.INI" | 'Write \Boot\BCD') ;;
  *) echo "FAIL: boot menu box: got [$menu_text]"; fail=1 ;;
esac
mb text 3378 >/dev/null
mb text 3514 >/dev/null
mb text 2703 >/dev/null
expect_eq "the /bc value of no item" 0 "$(mb text 2301)"
expect_eq "MBR box for a folder" 0 "$(mb enabled 2246)"
expect_eq "boot sector box for a folder" 0 "$(mb enabled 2244)"
expect_eq "boot menu box" 1 "$(mb enabled 2243)"
expect_eq "earlier-Windows box without the menu" 0 "$(mb enabled 3378)"
bmp="$scratch/make_bootable.bmp"
mb shot "Z:${bmp//\//\\}" && python3 "$TW_SOURCE/tests/wine/bmp_to_png.py" "$bmp" "$shots/make_bootable.png" &&
  echo "note: picture $shots/make_bootable.png"

# Start with nothing ticked: the refusal, and the dialog stays.
watch_box "TWYNDOR Error" "$scratch/none.txt"
none=$!
mb click 2012 >/dev/null
wait "$none"
expect_eq "the refusal of no item" 0 $?
expect_contains "the refusal's text" "$scratch/none.txt" "None of the three items is selected."

# The boot menu ticked: the value follows; the last question answered No.
mb click 2243 >/dev/null
for _ in $(seq 25); do [ "$(mb text 2301)" = 1 ] && break; sleep 0.2; done
expect_eq "the /bc value of the boot menu" 1 "$(mb text 2301)"
expect_eq "earlier-Windows box with the menu" 1 "$(mb enabled 3378)"
# The folder holds no Windows: the question about it answered Yes first.
answer "TWYNDOR:  Warning" "$scratch/missing.txt" 6
missing=$!
answer "TWYNDOR:  Last Chance To Stop!" "$scratch/last.txt" 7
last=$!
mb click 2012 >/dev/null
wait "$missing"
expect_eq "the question about the missing Windows" 0 $?
expect_contains "the question's text" "$scratch/missing.txt" "The Windows system data seems missing in the target volume."
wait "$last"
expect_eq "the last question" 0 $?
expect_contains "the last question names the target" "$scratch/last.txt" 'C:\dst'
expect_contains "only the boot menu is marked" "$scratch/last.txt" "[ ]  2: the Boot Sector of the volume"
expect_contains "the boot menu is marked" "$scratch/last.txt" "[X]  3: "
expect_eq "Start after No" 1 "$(mb enabled 2012)"
[ -e "$dst/Boot" ] || [ -e "$dst/BOOT.INI" ] && { echo "FAIL: a boot menu was written after No"; fail=1; }

# Cancel: the main page again, the program still waiting for its user.
mb click 2015 >/dev/null
for _ in $(seq 50); do "$TW_WINE" "$UIDRIVE_EXE" "title=$title" text 2012 >/dev/null 2>&1 || break; sleep 0.2; done
expect_eq "Make Bootable button after Cancel" "Make Bootable" "$(ui text 2025)"
kill -0 "$program" 2>/dev/null || { echo "FAIL: the program ended with the dialog"; fail=1; }
exit $fail
