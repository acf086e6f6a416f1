#!/usr/bin/env bash
# The main window's saved choices and its compact variant. Save Settings
# after a user's choices (two folders, the incremental mode, HyperSync),
# then a start without switches shows the same choices. Then the same
# window on a screen of fewer dots per inch, where the page is lower than
# 561 pixels: the compact templates, each tab pictured with its controls.
set -u
. "$(dirname "$0")/clone_common.bash"

UIDRIVE_EXE=$(find_exe uidrive.exe)
class=TWYNDOR_WinClass_Main
shots=${TW_SHOTS:-$TW_BUILD/screenshots}
mkdir -p "$shots"
desktop='HKCU\Control Panel\Desktop'

put_back() {
  end_all
  "$TW_WINE" reg delete "$desktop" /v LogPixels /f >/dev/null 2>&1
  "$TW_WINE" reg delete 'HKLM\Software\Halvoss' /f >/dev/null 2>&1
  restart_prefix
  rm -rf "$scratch"
}
trap put_back EXIT

ui() {  # uidrive commands on the main window; their output, CRs removed
  local out code
  out=$("$TW_WINE" "$UIDRIVE_EXE" "$class" "$@" 2>"$scratch/ui_err.txt")
  code=$?
  printf '%s' "${out//$'\r'/}"
  [ $code = 0 ] || { echo "FAIL: uidrive $*: $(tr -d '\r' <"$scratch/ui_err.txt")" >&2; fail=1; }
  return $code
}
shot() {  # <name>: a PNG of the window in $shots
  local bmp="$scratch/$1.bmp"
  ui shot "Z:${bmp//\//\\}" >/dev/null && python3 "$TW_SOURCE/tests/wine/bmp_to_png.py" "$bmp" "$shots/$1.png" &&
    echo "note: picture $shots/$1.png"
}
open_window() {  # <args...>: the window started, its page filled by the start-up checks
  watch_box "TWYNDOR:  Warning!!!" "$scratch/privileges.txt"
  local watcher=$!
  "$TW_WINE" "$TWYNDOR_EXE" "$@" >"$scratch/run.txt" 2>&1 &
  program=$!
  wait "$watcher"
  ui wait >/dev/null || exit 1
  for _ in $(seq 50); do [ "$(ui text 3376)" = "Target Folder : " ] && break; sleep 0.2; done
}
close_window() {
  ui click 2 >/dev/null
  for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$program" 2>/dev/null && { echo "FAIL: the window did not close on Cancel"; fail=1; end_all; }
  wait "$program"
}

"$TW_WINE" reg delete 'HKLM\Software\Halvoss' /f >/dev/null 2>&1
rm -rf "$WINEPREFIX/drive_c/windows/twyndor.arc" "$WINEPREFIX/drive_c/windows/twyndor.ini"
src="$WINEPREFIX/drive_c/src" dst="$WINEPREFIX/drive_c/dst"
rm -rf "$src" "$dst"
make_tree "$src"
mkdir -p "$dst"

# The user's choices, saved by the button of the Advanced Settings tab.
open_window 'C:\src' 'C:\dst'
ui click 2802 >/dev/null
ui tab 1 >/dev/null
ui click 3331 >/dev/null
ui sleep 300 >/dev/null
expect_eq "HyperSync chosen" 1 "$(ui checked 3331)"
watch_box "TWYNDOR:  Save Settings" "$scratch/saved.txt"
saved=$!
ui click 3371 >/dev/null
wait "$saved"
expect_eq "the Save Settings box" 0 $?
expect_contains "the Save Settings text" "$scratch/saved.txt" "were saved as the new default settings"
close_window
"$TW_WINE" reg query 'HKLM\Software\Halvoss\Twyndor' /v DefaultSettings 2>/dev/null | tr -d '\r' >"$scratch/saved_value.txt"
expect_contains "the saved source" "$scratch/saved_value.txt" 'C:\src'
expect_contains "the saved mode" "$scratch/saved_value.txt" '/backup2'
expect_contains "the saved HyperSync" "$scratch/saved_value.txt" '/hyper'

# A start without switches: the same choices on the page.
open_window
expect_eq "the source after a restart" ' [FOLDER] C:\src\' "$(ui text 2305)"
expect_eq "the target after a restart" ' [FOLDER] C:\dst\' "$(ui text 2306)"
expect_eq "the incremental mode after a restart" 1 "$(ui checked 2802)"
expect_eq "the full mode not chosen" 0 "$(ui checked 2801)"
expect_eq "HyperSync after a restart" 1 "$(ui checked 3331)"
normal_height=$(ui height)
close_window

# 72 dots per inch: the start-up template is lower than 561 pixels, so the
# program takes the compact templates.
"$TW_WINE" reg add "$desktop" /v LogPixels /t REG_DWORD /d 72 /f >/dev/null 2>&1
restart_prefix
open_window 'C:\src' 'C:\dst'
compact_height=$(ui height)
[ "$compact_height" -lt 561 ] 2>/dev/null ||
  { echo "FAIL: the compact window is $compact_height pixels high (normal: $normal_height)"; fail=1; }
[ "$normal_height" -ge 561 ] 2>/dev/null || { echo "FAIL: the normal window is $normal_height pixels high"; fail=1; }
expect_eq "compact source caption" "Source Folder : " "$(ui text 3375)"
for id in 2305 2306 3322 2009 3333 2 2012 2801 2802 2803 3502 3503 3331; do ui text "$id" >/dev/null; done
shot compact_operation_mode
ui tab 1 >/dev/null
for id in 2247 6094 2248 3336 2249 6004 2044 2304 2902 3371; do ui text "$id" >/dev/null; done
shot compact_advanced_settings
ui tab 2 >/dev/null
expect_eq "compact Make Bootable button" "Make Bootable" "$(ui text 2025)"
for id in 2042 6083 6084 3512; do ui text "$id" >/dev/null; done
shot compact_boot_up_settings
ui tab 3 >/dev/null
expect_eq "compact Run Diagnostic button" "Run Diagnostic" "$(ui text 6085)"
for id in 2018 6082 3342; do ui text "$id" >/dev/null; done
shot compact_cool_tools
close_window
exit $fail
