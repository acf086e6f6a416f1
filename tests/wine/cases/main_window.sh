#!/usr/bin/env bash
# The main window as a user sees it, started with a source and a target
# folder and no /start: the main page on each of its four tabs with the
# controls the tabs must carry, Start only on the first two, the folder
# wording, the help button without a help file (a copy of the program in a
# folder of its own, since the build puts twyndor.chm beside it); then Start pressed, the
# questions answered, the job run to its completion page, the run ending
# with 0 and the target equal to the source. Pictures of each page go to
# $TW_SHOTS (default: screenshots/ in the build folder) as PNG files.
set -u
. "$(dirname "$0")/window_common.bash"

WINDOWCHECK_EXE=$(find_exe windowcheck.exe)

trap 'end_all; rm -rf "$scratch"' EXIT

lone="$WINEPREFIX/drive_c/tw-nohelp"
rm -rf "$lone"; mkdir -p "$lone"
cp "$TWYNDOR_EXE" "$lone/twyndor.exe"
TWYNDOR_EXE="$lone/twyndor.exe"

# A user's first start: nothing that earlier cases saved of the program.
"$TW_WINE" reg delete 'HKLM\Software\Halvoss' /f >/dev/null 2>&1
rm -rf "$WINEPREFIX/drive_c/windows/twyndor.arc" "$WINEPREFIX/drive_c/windows/twyndor.ini"
src="$WINEPREFIX/drive_c/src" dst="$WINEPREFIX/drive_c/dst"
rm -rf "$src" "$dst"
make_tree "$src"
mkdir -p "$dst"

watch_box "TWYNDOR:  Warning!!!" "$scratch/privileges.txt"
watcher=$!
"$TW_WINE" "$TWYNDOR_EXE" 'C:\src' 'C:\dst' >"$scratch/run.txt" 2>&1 &
program=$!
wait "$watcher"
main wait >/dev/null || exit 1
# The start-up checks fill the page from their own thread: give them a moment.
for _ in $(seq 50); do [ "$(main text 3376)" = "Target Folder : " ] && break; sleep 0.2; done

# The main page and its first tab, in the folder wording: the two folders
# are the lists' entries, each in its side's list (Wine's drives are not
# offered as volumes).
expect_eq "source caption" "Source Folder : " "$(main text 3375)"
expect_eq "target caption" "Target Folder : " "$(main text 3376)"
expect_eq "source list rows" 1 "$(main rows 2305)"
expect_eq "target list rows" 1 "$(main rows 2306)"
expect_eq "source list choice" ' [FOLDER] C:\src\' "$(main text 2305)"
expect_eq "target list choice" ' [FOLDER] C:\dst\' "$(main text 2306)"
for id in 2305 2306 3322 2009 3333 2 2012 2801 2802 2803 3502 3503 3331; do
  main text "$id" >/dev/null
done
expect_eq "full mode text" "Back up the entire folder by copying all the files from scratch.     ( /backup1 )" "$(main text 2801)"
expect_eq "key folders mode without a volume" 0 "$(main enabled 2803)"
expect_eq "registry mode without a volume" 0 "$(main enabled 3503)"
expect_eq "Start on the Operation Mode tab" 1 "$(main enabled 2012)"
shot "$class" main_operation_mode

# Each other tab: its controls, and Start only where a job can start.
main tab 1 >/dev/null
for id in 2247 6094 2248 3336 2249 6004 2044 2304 2902 3371; do main text "$id" >/dev/null; done
expect_eq "Start on the Advanced Settings tab" 1 "$(main enabled 2012)"
shot "$class" main_advanced_settings
main tab 2 >/dev/null
expect_eq "Make Bootable button" "Make Bootable" "$(main text 2025)"
for id in 2042 6083 6084 3512; do main text "$id" >/dev/null; done
expect_eq "Start on the Boot Up Settings tab" 0 "$(main enabled 2012)"
shot "$class" main_boot_up_settings
main tab 3 >/dev/null
expect_eq "Run Diagnostic button" "Run Diagnostic" "$(main text 6085)"
for id in 2018 6082 3342; do main text "$id" >/dev/null; done
expect_eq "Start on the Cool Tools tab" 0 "$(main enabled 2012)"
shot "$class" main_cool_tools

# Restore Points: the schedule's counts, the list of the running system's
# restore points (one made here), and Save Setting answered No keeps the
# dialog open.
arc="$WINEPREFIX/drive_c/windows/twyndor.arc"
mkdir -p "$arc/20260314.xcd"
main click 3342 >/dev/null
points() { "$TW_WINE" "$UIDRIVE_EXE" "title=TWYNDOR:  Restore Points" "$@" 2>>"$scratch/ui_err.txt" | tr -d '\r'; }
expect_eq "kept days" 7 "$(points wait text 3349)"
expect_eq "kept weeks" 4 "$(points text 3350)"
expect_eq "kept months" 12 "$(points text 3351)"
expect_eq "kept years" 5 "$(points text 3352)"
expect_eq "restore points listed" 1 "$(points rows 3347)"
expect_eq "Save Setting button" "Save Setting" "$(points text 2024)"
expect_eq "registry restore button" "Restore Target Registry Now" "$(points text 3346)"
expect_eq "registry restore offered" 1 "$(points enabled 3346)"
expect_eq "Restore Points help" "Help" "$(points text 2009)"
bmp="$scratch/restore_points.bmp"
points shot "Z:${bmp//\//\\}" && python3 "$TW_SOURCE/tests/wine/bmp_to_png.py" "$bmp" "$shots/restore_points.png" &&
  echo "note: picture $shots/restore_points.png"
"$TW_WINE" "$BOXWATCH_EXE" "TWYNDOR:  Change in Restore Point schedule" - 30000 7 >/dev/null 2>&1 &
question=$!
points click 2024 >/dev/null
wait "$question"
expect_eq "the schedule question, answered No" 0 $?
expect_eq "the dialog open after No" 7 "$(points text 3349)"
# A point without its INI cannot be restored: the restore refuses with its
# box and the dialog closes without starting anything.
watch_box "TWYNDOR Error!" "$scratch/restore_refused.txt"
refused=$!
points click 3346 >/dev/null
wait "$refused"
expect_eq "the refusal of a point without its INI" 0 $?
expect_contains "the refusal's text" "$scratch/restore_refused.txt" "Problem in the TWYNDOR.INI file at the restore point."
rm -rf "$arc"
main tab 0 >/dev/null
expect_eq "Start back on the Operation Mode tab" 1 "$(main enabled 2012)"

# Help without a help file: the box names the file it looked for.
watch_box "TWYNDOR Help Error" "$scratch/help.txt"
helpbox=$!
main click 2009 >/dev/null
wait "$helpbox"
expect_eq "help error box answered" 0 $?
expect_contains "help error text" "$scratch/help.txt" "The following help file is missing."
expect_contains "help file named" "$scratch/help.txt" 'C:\tw-nohelp\twyndor.chm'

# Start: the two questions answered Yes, the job runs, and its completion
# box comes over the completion page.
answer_yes() {  # <title> <file>: in the background, presses Yes (6) on that box
  local unix_path
  unix_path=$(realpath -m "$2")
  "$TW_WINE" "$BOXWATCH_EXE" "$1" "Z:${unix_path//\//\\}" 60000 6 >/dev/null 2>&1 &
}
answer_yes "Beware What TWYNDOR Does!" "$scratch/beware.txt"
beware=$!
answer_yes "TWYNDOR:  Last Chance To Stop!" "$scratch/last.txt"
last=$!
# A folder source carries no marker of a whole system volume: the job says
# so, and goes on.
watch_box "Twyndor: Warning" "$scratch/no_marker.txt"
no_marker=$!
main click 2012 >/dev/null
wait "$beware"
expect_eq "the warning about what a clone deletes" 0 $?
wait "$last"
expect_eq "the last question" 0 $?
expect_contains "the last question names the source" "$scratch/last.txt" 'C:\src'
wait "$no_marker"
expect_eq "the note on a source without a marker" 0 $?
expect_contains "the note's text" "$scratch/no_marker.txt" "may not be self-bootable"
# The completion page under its box: Cancel now reads Exit.
main waitfor "Twyndor: Job Done" >/dev/null
expect_eq "the progress page's Cancel after the job" "Exit" "$(main text 2)"
shot "$class" completion_page
watch_box "Twyndor: Job Done" "$scratch/done.txt"
wait $!
expect_eq "the completion box" 0 $?
expect_contains "the completion text" "$scratch/done.txt" "TWYNDOR has completed the folder clone operation."

# Answered, the completion closes the window: the run ends with 0.
for _ in $(seq 200); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
wait "$program"
expect_eq "exit code of the job started by clicks" 0 $?
if ! compare_trees "$src" "$dst" --folder-access=ignore >"$scratch/diff.txt"; then
  echo "FAIL: C:\\dst differs from C:\\src:"; cat "$scratch/diff.txt"; fail=1
fi

# An unattended run that ends with /shutdown counts down first; "Not Now"
# keeps the machine on and the run ends with 0.
rm -rf "$dst"; mkdir -p "$dst"
watch_box "TWYNDOR:  Warning!!!" "$scratch/privileges2.txt"
"$TW_WINE" "$TWYNDOR_EXE" 'C:\src' 'C:\dst' /backup2 /start /shutdown >"$scratch/run2.txt" 2>&1 &
program=$!
countdown() { "$TW_WINE" "$UIDRIVE_EXE" "title=TWYNDOR" "$@" 2>>"$scratch/ui_err.txt" | tr -d '\r'; }
expect_eq "the countdown's action button" "Shutdown Now" "$(countdown wait text 1)"
expect_eq "the countdown's second button" "Not Now" "$(countdown text 2)"
countdown text 2503 >"$scratch/countdown.txt"
expect_contains "the countdown's text" "$scratch/countdown.txt" "TWYNDOR has completed the folder clone operation."
bmp="$scratch/countdown.bmp"
countdown shot "Z:${bmp//\//\\}" && python3 "$TW_SOURCE/tests/wine/bmp_to_png.py" "$bmp" "$shots/countdown.png" &&
  echo "note: picture $shots/countdown.png"
countdown click 2 >/dev/null
for _ in $(seq 200); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
wait "$program"
expect_eq "exit code after Not Now" 0 $?
exit $fail
