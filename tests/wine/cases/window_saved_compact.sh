#!/usr/bin/env bash
# The main window's saved choices and its compact variant. Save Settings
# after a user's choices (two folders, the incremental mode, HyperSync),
# then a start without switches shows the same choices. Then the same
# window on a screen of fewer dots per inch, where the page is lower than
# 561 pixels: the compact templates, each tab pictured with its controls.
set -u
. "$(dirname "$0")/window_common.bash"
desktop='HKCU\Control Panel\Desktop'

put_back() {
  end_all
  "$TW_WINE" reg delete "$desktop" /v LogPixels /f >/dev/null 2>&1
  "$TW_WINE" reg delete 'HKLM\Software\Halvoss' /f >/dev/null 2>&1
  restart_prefix
  rm -rf "$scratch"
}
trap put_back EXIT
open_window() {  # <args...>: start_window, then the folder wording on the page
  start_window "$@"
  for _ in $(seq 50); do [ "$(main text 3376)" = "Target Folder : " ] && break; sleep 0.2; done
}

about_box() {  # <picture name>: the About box opened, pictured and closed by OK
  main click 3333 >/dev/null
  local title
  title=$(ui "title=TWYNDOR" wait text 2505)
  [[ "$title" == "TWYNDOR "* ]] || { echo "FAIL: the About box's title line reads [$title]"; fail=1; }
  ui "title=TWYNDOR" text 1 >/dev/null
  shot "title=TWYNDOR" "$1"
  ui "title=TWYNDOR" click 1 >/dev/null
  main gone TWYNDOR >/dev/null
}

"$TW_WINE" reg delete 'HKLM\Software\Halvoss' /f >/dev/null 2>&1
rm -rf "$WINEPREFIX/drive_c/windows/twyndor.arc" "$WINEPREFIX/drive_c/windows/twyndor.ini"
src="$WINEPREFIX/drive_c/src" dst="$WINEPREFIX/drive_c/dst"
rm -rf "$src" "$dst"
make_tree "$src"
mkdir -p "$dst"

# The user's choices, saved by the button of the Advanced Settings tab.
open_window 'C:\src' 'C:\dst'
main click 2802 >/dev/null
main tab 1 >/dev/null
main click 3331 >/dev/null
main sleep 300 >/dev/null
expect_eq "HyperSync chosen" 1 "$(main checked 3331)"
watch_box "TWYNDOR:  Save Settings" "$scratch/saved.txt"
saved=$!
main click 3371 >/dev/null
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
expect_eq "the source after a restart" ' [FOLDER] C:\src\' "$(main text 2305)"
expect_eq "the target after a restart" ' [FOLDER] C:\dst\' "$(main text 2306)"
expect_eq "the incremental mode after a restart" 1 "$(main checked 2802)"
expect_eq "the full mode not chosen" 0 "$(main checked 2801)"
expect_eq "HyperSync after a restart" 1 "$(main checked 3331)"
normal_height=$(main height)
about_box about
close_window

# 72 dots per inch: the start-up template is lower than 561 pixels, so the
# program takes the compact templates.
"$TW_WINE" reg add "$desktop" /v LogPixels /t REG_DWORD /d 72 /f >/dev/null 2>&1
restart_prefix
open_window 'C:\src' 'C:\dst'
compact_height=$(main height)
[ "$compact_height" -lt 561 ] 2>/dev/null ||
  { echo "FAIL: the compact window is $compact_height pixels high (normal: $normal_height)"; fail=1; }
[ "$normal_height" -ge 561 ] 2>/dev/null || { echo "FAIL: the normal window is $normal_height pixels high"; fail=1; }
expect_eq "compact source caption" "Source Folder : " "$(main text 3375)"
for id in 2305 2306 3322 2009 3333 2 2012 2801 2802 2803 3502 3503 3331; do main text "$id" >/dev/null; done
shot "$class" compact_operation_mode
main tab 1 >/dev/null
for id in 2247 6094 2248 3336 2249 6004 2044 2304 2902 3371; do main text "$id" >/dev/null; done
shot "$class" compact_advanced_settings
main tab 2 >/dev/null
expect_eq "compact Make Bootable button" "Make Bootable" "$(main text 2025)"
for id in 2042 6083 6084 3512; do main text "$id" >/dev/null; done
shot "$class" compact_boot_up_settings
main tab 3 >/dev/null
expect_eq "compact Run Diagnostic button" "Run Diagnostic" "$(main text 6085)"
for id in 2018 6082 3342; do main text "$id" >/dev/null; done
shot "$class" compact_cool_tools
about_box compact_about
close_window
exit $fail
