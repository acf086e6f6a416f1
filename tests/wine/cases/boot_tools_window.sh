#!/usr/bin/env bash
# The boot tools of the Boot Up Settings tab under Wine, clicked as a user
# would: Add Test Boot with a folder as target is refused with its box and
# opens no dialog; Adv. Boot Config. opens the editor's wizard on its first
# page, Next shows the volume page with the three fill methods and the
# standard menu preselected (Wine's drives are no listed volumes, so the
# page offers none and Next stays), Back returns, Exit closes it. Pictures go to
# $TW_SHOTS (default: screenshots/ in the build folder).
set -u
. "$(dirname "$0")/window_common.bash"

WINDOWCHECK_EXE=$(find_exe windowcheck.exe)

trap 'end_all; rm -rf "$scratch"' EXIT

wizard() { "$TW_WINE" "$UIDRIVE_EXE" "title=TWYNDOR:  Advanced Boot Configuration" "$@" 2>>"$scratch/ui_err.txt" | tr -d '\r'; }

"$TW_WINE" reg delete 'HKLM\Software\Halvoss' /f >/dev/null 2>&1
src="$WINEPREFIX/drive_c/src" dst="$WINEPREFIX/drive_c/dst"
rm -rf "$src" "$dst"
make_tree "$src"
mkdir -p "$dst"

watch_box "TWYNDOR:  Warning!!!" "$scratch/privileges.txt"
watcher=$!
"$TW_WINE" "$TWYNDOR_EXE" 'C:\src' 'C:\dst' >"$scratch/run.txt" 2>&1 &
wait "$watcher"
main wait >/dev/null || exit 1
for _ in $(seq 50); do [ "$(main text 3376)" = "Target Folder : " ] && break; sleep 0.2; done
main tab 2 >/dev/null

# A folder is no volume a boot menu entry can boot.
watch_box "TWYNDOR Error" "$scratch/test_boot.txt"
refused=$!
main click 2042 >/dev/null
wait "$refused"
expect_eq "Add Test Boot refused for a folder target" 0 $?
expect_contains "the refusal's text" "$scratch/test_boot.txt" "Invalid target volume"

# The editor's wizard: page 0, then the volume page, back, and Exit.
main click 6084 >/dev/null
expect_eq "Next on the first page" "Next >" "$(wizard wait text 6158)"
expect_eq "Exit on the first page" " Exit " "$(wizard text 2015)"
expect_eq "Back on the first page" 0 "$(wizard enabled 6157)"
expect_eq "Help of the wizard" "Help" "$(wizard text 2009)"
wizard text 2005 >/dev/null || { echo "FAIL: no sector restore button (2005)"; fail=1; }
bmp="$scratch/boot_config_about.bmp"
wizard shot "Z:${bmp//\//\\}" && python3 "$TW_SOURCE/tests/wine/bmp_to_png.py" "$bmp" "$shots/boot_config_about.png" &&
  echo "note: picture $shots/boot_config_about.png"
wizard click 6158 >/dev/null
expect_eq "standard menu" "Create a standard boot menu." "$(wizard text 6145)"
expect_eq "loaded menu" 'Load the existing \Boot\BCD file from the volume.' "$(wizard text 6146)"
expect_eq "kept box" "Keep the current contents of the BCD edit buffer as is." "$(wizard text 6147)"
expect_eq "Back on the volume page" 1 "$(wizard enabled 6157)"
expect_eq "Cancel on the volume page" "Cancel" "$(wizard text 2015)"
# Wine's drives are not listed volumes: the one line saying there is none.
expect_eq "the volume page's one line" 1 "$(wizard rows 6144)"
wizard click 6158 >/dev/null
expect_eq "Next with no volume stays on the volume page" "Cancel" "$(wizard text 2015)"
bmp="$scratch/boot_config_volume.bmp"
wizard shot "Z:${bmp//\//\\}" && python3 "$TW_SOURCE/tests/wine/bmp_to_png.py" "$bmp" "$shots/boot_config_volume.png" &&
  echo "note: picture $shots/boot_config_volume.png"
wizard click 6157 >/dev/null
expect_eq "Exit back on the first page" " Exit " "$(wizard text 2015)"
wizard click 2015 >/dev/null
closed=0
for _ in $(seq 20); do
  "$TW_WINE" "$WINDOWCHECK_EXE" '*' "TWYNDOR:  Advanced Boot Configuration" state 500 >/dev/null 2>&1 || { closed=1; break; }
  sleep 0.5
done
expect_eq "the wizard closed by Exit" 1 "$closed"
expect_eq "the main window after the wizard" "Make Bootable" "$(main text 2025)"
exit $fail
