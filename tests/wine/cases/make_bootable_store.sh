#!/usr/bin/env bash
# Make Bootable answered Yes under Wine: the boot menu of a target folder
# written by the program's own bcdedit script, run by Wine's cmd.exe with
# our bcdedit.exe in system32. The store it leaves at \Boot\BCD is read back
# with hivexsh. Wine 8's cmd.exe takes "choice.exe" for its built-in CHOICE,
# which ignores "/t" and waits for a key: choice_answer.exe types the
# default answer into the script's console, as the pause's end would.
set -u
. "$(dirname "$0")/clone_common.bash"

UIDRIVE_EXE=$(find_exe uidrive.exe)
CHOICE_ANSWER_EXE=$(find_exe choice_answer.exe)
class=TWYNDOR_WinClass_Main
title="Making the Target Self-Bootable"
archive="$WINEPREFIX/drive_c/windows/twyndor.arc"
system32="$WINEPREFIX/drive_c/windows/system32"

end_all() {
  "$TW_WINE" taskkill /f /im twyndor.exe >/dev/null 2>&1
  [ -n "${answering:-}" ] && kill "$answering" 2>/dev/null
  [ -n "${critical:-}" ] && kill "$critical" 2>/dev/null
  rm -f "$system32/bcdedit.exe"
}
trap 'end_all; rm -rf "$scratch"' EXIT

ui() {  # uidrive commands on the main window
  "$TW_WINE" "$UIDRIVE_EXE" "$class" "$@" 2>/dev/null | tr -d '\r'
}
mb() {  # uidrive commands on the Make Bootable dialog
  "$TW_WINE" "$UIDRIVE_EXE" "title=$title" "$@" 2>/dev/null | tr -d '\r'
}
answer() {  # <title> <file> <button id>: in the background, presses that button on the box
  local unix_path
  unix_path=$(realpath -m "$2")
  "$TW_WINE" "$BOXWATCH_EXE" "$1" "Z:${unix_path//\//\\}" 60000 "$3" >/dev/null 2>&1 &
}

"$TW_WINE" reg delete 'HKLM\Software\Halvoss' /f >/dev/null 2>&1
rm -rf "$archive" "$WINEPREFIX/drive_c/windows/twyndor.ini"
src="$WINEPREFIX/drive_c/src" dst="$WINEPREFIX/drive_c/dst"
rm -rf "$src" "$dst"
mkdir -p "$src" "$dst"
: >"$src/file.txt"
cp "$(find_exe bcdedit.exe)" "$system32/bcdedit.exe"

watch_box "TWYNDOR:  Warning!!!" "$scratch/privileges.txt"
watcher=$!
"$TW_WINE" "$TWYNDOR_EXE" 'C:\src' 'C:\dst' >"$scratch/run.txt" 2>&1 &
wait "$watcher"
ui wait >/dev/null
for _ in $(seq 50); do [ "$(ui text 3376)" = "Target Folder : " ] && break; sleep 0.2; done
ui tab 2 >/dev/null
ui click 2025 >/dev/null
mb wait text 2012 >/dev/null
mb click 2243 >/dev/null
for _ in $(seq 25); do [ "$(mb text 2301)" = 1 ] && break; sleep 0.2; done
expect_eq "the /bc value of the boot menu" 1 "$(mb text 2301)"

"$TW_WINE" "$CHOICE_ANSWER_EXE" cmd.exe 240000 >/dev/null 2>&1 &
answering=$!
answer "TWYNDOR:  Warning" "$scratch/missing.txt" 6
missing=$!
answer "TWYNDOR:  Last Chance To Stop!" "$scratch/last.txt" 6
last=$!
watch_box "TWYNDOR Error" "$scratch/failed.txt"
failed_box=$!
(n=0; while "$TW_WINE" "$BOXWATCH_EXE" "TWYNDOR:  Critical Error" "Z:${scratch//\//\\}\\critical$n.txt" 120000 \
   >/dev/null 2>&1; do n=$((n + 1)); sleep 1; done) &
critical=$!
mb click 2012 >/dev/null
wait "$missing"
expect_eq "the question about the missing Windows" 0 $?
wait "$last"
expect_eq "the last question" 0 $?
for _ in $(seq 400); do [ "$(mb text 2015)" = Exit ] && break; sleep 0.5; done
expect_eq "Cancel after the work" Exit "$(mb text 2015)"
kill "$critical" 2>/dev/null

# The script got past every pause to its end, through our bcdedit.exe.
result="$archive/twresult.txt" script="$archive/twmkbcd.bat"
set_up "the script's output" test -s "$result"
tr -d '\r' <"$result" >"$scratch/result.txt"
expect_contains "the script's end" "$scratch/result.txt" "twmkbcd.bat has ended."
expect_contains "the final listing" "$scratch/result.txt" "identifier              {bootmgr}"
expect_eq "pauses passed" "$(grep -c '^choice\.exe  /n /t [23] /d y >nul' "$script")" \
  "$(grep -c '>choice\.exe  /n /t [23] /d y >nul' "$scratch/result.txt")"

# Wine gives no disk extents for a drive, so our bcdedit.exe cannot encode
# partition=C:: those lines fail, and the program must say the menu failed.
expect_contains "a device line's failure" "$scratch/result.txt" \
  "An error occurred: The device partition=C: is no partition of a disk with an MBR on this computer."
wait "$failed_box"
expect_eq "the failure box" 0 $?
expect_contains "the menu reported as not written" "$scratch/failed.txt" 'the Boot Configuration Data (\Boot\BCD)'
[ -e "$dst/Boot/BCD" ] && { echo "FAIL: the half-made store was left at \\Boot\\BCD"; fail=1; }

# The store the script built (the program removes the half-made copy at
# \Boot\BCD), read back with hivexsh: the template's Description, the new
# loader with its texts, the boot manager's default naming it.
store="$archive/twmkbcd.bcd"
loader=$(grep -v 'Windows Recovery Environment' "$script" |
  sed -n 's/.* \/create  {\([0-9a-f-]*\)} \/application osloader \/d .*/\1/p' | head -n 1)
set_up "the new loader's GUID in the script" test -n "$loader"
value() {  # <key path> <value name>: the value as hivexsh prints it
  printf 'cd %s\nlsval %s\n' "$1" "$2" | hivexsh "$store" 2>&1 | tr -d '\r'
}
expect_eq "the store's key name" BCD00000000 "$(value 'Description' KeyName)"
elements="Objects\\{$loader}\\Elements"
expect_eq "the loader's type" $((0x10200003)) "$(value "Objects\\{$loader}\\Description" Type)"
expect_eq "the loader's path" '\Windows\system32\winload.exe' "$(value "$elements\\12000002" Element)"
expect_eq "the loader's system root" '\Windows' "$(value "$elements\\22000002" Element)"
bootmgr='Objects\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\Elements'
expect_eq "the default loader" "{$loader}" "$(value "$bootmgr\\23000003" Element)"
shown=$(grep -F "/create  {$loader} /application osloader /d " "$script" | tr -d '\r' | sed 's/.* \/d "\(.*\)"$/\1/')
expect_eq "the loader's description" "$shown" "$(value "$elements\\12000004" Element)"
exit $fail
