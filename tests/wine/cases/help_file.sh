#!/usr/bin/env bash
# The main page's Help button with the help file beside twyndor.exe (the
# build compiles twyndor.chm there): the HTML Help window opens on the
# file's default page, whose title is "TWYNDOR Help", and no help error box
# comes. The case without the help file is in main_window.sh.
set -u
. "$(dirname "$0")/clone_common.bash"

UIDRIVE_EXE=$(find_exe uidrive.exe)
WINDOWCHECK_EXE=$(find_exe windowcheck.exe)
help_file="$(dirname "$TWYNDOR_EXE")/twyndor.chm"
class=TWYNDOR_WinClass_Main
[ -f "$help_file" ] || { echo "FAIL: no twyndor.chm beside $TWYNDOR_EXE (the build compiles it)"; exit 1; }

end_all() { "$TW_WINE" taskkill /f /im twyndor.exe >/dev/null 2>&1; "$TW_WINE" taskkill /f /im hh.exe >/dev/null 2>&1; }
trap 'end_all; rm -rf "$scratch"' EXIT

src="$WINEPREFIX/drive_c/help_src" dst="$WINEPREFIX/drive_c/help_dst"
rm -rf "$src" "$dst"; mkdir -p "$src" "$dst"; echo x >"$src/a.txt"

watch_box "TWYNDOR:  Warning!!!" "$scratch/privileges.txt"
watcher=$!
"$TW_WINE" "$TWYNDOR_EXE" 'C:\help_src' 'C:\help_dst' >"$scratch/run.txt" 2>&1 &
wait "$watcher"
"$TW_WINE" "$UIDRIVE_EXE" "$class" wait >/dev/null 2>"$scratch/ui_err.txt" || {
  echo "FAIL: the main window did not come: $(tr -d '\r' <"$scratch/ui_err.txt")"; exit 1; }

watch_box "TWYNDOR Help Error" "$scratch/help_error.txt"
error_box=$!
"$TW_WINE" "$UIDRIVE_EXE" "$class" click 2009 >/dev/null 2>>"$scratch/ui_err.txt"
state=$("$TW_WINE" "$WINDOWCHECK_EXE" '*' "TWYNDOR Help" visible 30000 | tr -d '\r')
expect_eq "the help window on the default page" "visible=1 iconic=0" "$state"
shots=${TW_SHOTS:-$TW_BUILD/screenshots}
mkdir -p "$shots"
bmp="$scratch/help_window.bmp"
"$TW_WINE" "$UIDRIVE_EXE" "title=TWYNDOR Help" shot "Z:${bmp//\//\\}" >/dev/null 2>>"$scratch/ui_err.txt" &&
  python3 "$TW_SOURCE/tests/wine/bmp_to_png.py" "$bmp" "$shots/help_window.png" && echo "note: picture $shots/help_window.png"
# No error box: the watcher is still waiting for one.
sleep 1
if ! kill -0 "$error_box" 2>/dev/null; then
  echo "FAIL: a help error box came with the help file present: $(cat "$scratch/help_error.txt")"; fail=1
fi
kill "$error_box" 2>/dev/null
exit $fail
