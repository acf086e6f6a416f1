#!/usr/bin/env bash
# The Cool Tools tab's batch file and scheduled task, through the window.
# Started with a source folder and a target folder whose name holds a blank
# and a percent sign: "Make Batch File" writes the script to the path typed
# into its dialog, with the pause and the desktop shortcut; the script holds
# the command line with the percent doubled for cmd.exe, and cmd.exe running
# it clones the source into the target. "Schedule Task" asks for the task
# scheduler console (a stand-in MMC.EXE records the call) and shows the
# program and the arguments. Started without folders (Wine offers no
# volumes), both tools refuse and write nothing. Pictures of the two
# dialogs go to $TW_SHOTS (default: screenshots/ in the build folder).
set -u
. "$(dirname "$0")/clone_common.bash"

UIDRIVE_EXE=$(find_exe uidrive.exe)
STANDIN_EXE=$(find_exe console_standin.exe)
if [ -z "$UIDRIVE_EXE" ] || [ -z "$STANDIN_EXE" ]; then
  echo "FAIL: uidrive.exe or console_standin.exe is not in $TW_BUILD (the windows build makes them)"
  exit 1
fi
class=TWYNDOR_WinClass_Main
shots=${TW_SHOTS:-$TW_BUILD/screenshots}
mkdir -p "$shots"
drive_c="$WINEPREFIX/drive_c"
home="$drive_c/tw-batch" jobs="$drive_c/tw-jobs"
src="$drive_c/src" dst="$drive_c/dst 50%"
mmc="$drive_c/windows/system32/MMC.EXE"
default_script="$drive_c/windows/system32/Run_Twyndor.BAT"
link="$drive_c/users/Public/Desktop/Nightly run.bat.lnk"

end_all() { "$TW_WINE" taskkill /f /im twyndor.exe >/dev/null 2>&1; }
trap 'end_all; rm -rf "$scratch" "$home" "$jobs" "$src" "$dst" "$mmc" "$default_script" "$link"' EXIT

ui() {  # uidrive commands on <window>; their output, CRs removed
  local window=$1 out code; shift
  out=$("$TW_WINE" "$UIDRIVE_EXE" "$window" "$@" 2>"$scratch/ui_err.txt")
  code=$?
  printf '%s' "${out//$'\r'/}"
  [ $code = 0 ] || { echo "FAIL: uidrive $window $*: $(tr -d '\r' <"$scratch/ui_err.txt")"; fail=1; }
  return $code
}
main() { ui "$class" "$@"; }
batch() { ui "title=Making a Batch File" "$@"; }
task() { ui "title=Scheduling Task of Clone Operation" "$@"; }
shot() {  # <window> <name>: a PNG of the window in $shots
  local bmp="$scratch/$2.bmp"
  ui "$1" shot "Z:${bmp//\//\\}" >/dev/null && python3 "$TW_SOURCE/tests/wine/bmp_to_png.py" "$bmp" "$shots/$2.png" &&
    echo "note: picture $shots/$2.png"
}
windows_path() { local p; p=$(realpath -m "$1"); printf 'Z:%s' "${p//\//\\}"; }

# start_window <args...>: the program in the background ($program), its
# window up and filled by the start-up checks.
start_window() {
  watch_box "TWYNDOR:  Warning!!!" "$scratch/privileges.txt"
  local watcher=$!
  "$TW_WINE" "$TWYNDOR_EXE" "$@" >"$scratch/run.txt" 2>&1 &
  program=$!
  wait "$watcher"
  main wait >/dev/null || exit 1
  sleep 2
}
close_window() {
  main click 2 >/dev/null
  for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
  wait "$program"
}

rm -rf "$home" "$jobs" "$src" "$dst" "$default_script" "$link"
mkdir -p "$home" "$jobs" "$dst"
cp "$TWYNDOR_EXE" "$home/twyndor.exe"
TWYNDOR_EXE="$home/twyndor.exe"
cp "$STANDIN_EXE" "$mmc"
export TW_CONSOLE_LOG
TW_CONSOLE_LOG=$(windows_path "$scratch/consoles.txt")
"$TW_WINE" reg delete 'HKLM\Software\Halvoss' /f >/dev/null 2>&1
rm -rf "$drive_c/windows/twyndor.arc" "$drive_c/windows/twyndor.ini"
make_tree "$src"

start_window 'C:\src' 'C:\dst 50%'
for _ in $(seq 50); do [ "$(main text 3376)" = "Target Folder : " ] && break; sleep 0.2; done
main tab 3 >/dev/null

# Make Batch File: the dialog's first path, a path typed in its place, both
# boxes ticked, Save.
main click 2018 >/dev/null
expect_eq "the batch path at first" 'C:\windows\system32\Run_Twyndor.BAT' "$(batch wait text 2311)"
for id in 2017 3303 3280 2024 2009 2; do batch text "$id" >/dev/null; done
expect_eq "the pause box" "Add a pause in the script that allows for viewing the DOS Box." "$(batch text 3303)"
expect_eq "the shortcut box" "Create a shortcut of the batch file in the Desktop" "$(batch text 3280)"
# Browse: the save-file dialog's choice goes into the path box.
batch click 2017 >/dev/null
saveas() { ui "title=TWYNDOR:  Batch File Save-As" "$@"; }
saveas wait settext 1148 'C:\tw-jobs\Browsed.bat' command 1 >/dev/null
for _ in $(seq 50); do [ "$(batch text 2311)" = 'C:\tw-jobs\Browsed.bat' ] && break; sleep 0.2; done
expect_eq "the path chosen with Browse" 'C:\tw-jobs\Browsed.bat' "$(batch text 2311)"
batch settext 2311 'C:\tw-jobs\Nightly run.bat' click 3303 click 3280 sleep 300 >/dev/null
shot "title=Making a Batch File" batch_file_dialog
watch_box "TWYNDOR Batch File Created" "$scratch/created.txt"
created=$!
batch click 2024 >/dev/null
wait "$created"
expect_eq "the box that names the batch file" 0 $?
expect_contains "the batch file named" "$scratch/created.txt" 'C:\tw-jobs\Nightly run.bat'
printf '%s\n%s\n' 'C:\tw-batch\twyndor.exe  "C:\src\" "C:\dst 50%%\" /backup2 /hyper0 /ni:0 /debug0 /start' \
  'pause' >"$scratch/expected.bat"
if ! cmp -s "$scratch/expected.bat" "$jobs/Nightly run.bat"; then
  echo "FAIL: the batch file is not as expected:"; cat -A "$jobs/Nightly run.bat"; echo "expected:"; cat -A "$scratch/expected.bat"
  fail=1
fi
# The desktop shortcut, read back by lnkinfo; it follows the box.
for _ in $(seq 100); do [ -s "$link" ] && break; sleep 0.1; done
if [ -f "$link" ]; then
  lnkinfo "$link" >"$scratch/link.txt" 2>&1
  expect_contains "the shortcut's target" "$scratch/link.txt" 'C:\tw-jobs\Nightly run.bat'
  expect_contains "the shortcut's description" "$scratch/link.txt" "This script runs Twyndor."
  expect_contains "the shortcut's icon" "$scratch/link.txt" 'C:\tw-batch\twyndor.exe'
else
  echo "FAIL: no shortcut at $link"; ls -la "$(dirname "$link")" 2>&1; fail=1
fi

# Schedule Task: the console asked for, then the dialog's two texts (the
# scheduler runs no cmd.exe: the percent stays single).
main click 6082 >/dev/null
expect_eq "the task's program" 'C:\tw-batch\twyndor.exe' "$(task wait text 6015)"
expect_eq "the task's arguments" '"C:\src\" "C:\dst 50%\" /backup2 /hyper0 /ni:0 /debug0 /start' "$(task text 2312)"
expect_eq "the task dialog's help" "Help" "$(task text 2009)"
shot "title=Scheduling Task of Clone Operation" scheduled_task_dialog
task click 1 >/dev/null
expect_contains "the console the program asked for" "$scratch/consoles.txt" 'MMC.EXE C:\windows\system32\taskschd.msc'
close_window

# The script, run as a user would run it: cmd.exe, the pause answered.
watch_box "TWYNDOR:  Warning!!!" "$scratch/privileges2.txt"
printf '\r\n' | timeout 180 "$TW_WINE" cmd /c 'C:\tw-jobs\Nightly run.bat' >"$scratch/script_out.txt" 2>&1
# The job's own process, whether or not cmd.exe waited for it.
for _ in $(seq 600); do pgrep -f 'tw-batch.twyndor\.exe' >/dev/null || break; sleep 0.2; done
if ! compare_trees "$src" "$dst" --folder-access=ignore >"$scratch/diff.txt"; then
  echo "FAIL: the script did not clone C:\\src into C:\\dst 50%:"; cat "$scratch/diff.txt" "$scratch/script_out.txt"; fail=1
fi
end_all

# Without folders Wine offers no source or target: both tools refuse.
start_window
main tab 3 >/dev/null
main click 2018 >/dev/null
batch wait >/dev/null
watch_box "TWYNDOR:  Make Batch File" "$scratch/batch_refused.txt"
refused=$!
batch click 2024 >/dev/null
wait "$refused"
expect_eq "the batch refusal without a source and a target" 0 $?
expect_contains "the batch refusal's text" "$scratch/batch_refused.txt" "Make sure both the Source Volume and"
[ -e "$default_script" ] && { echo "FAIL: a batch file was written without a source and a target"; fail=1; }
watch_box "TWYNDOR:  Schedule Task" "$scratch/task_refused.txt"
refused=$!
main click 6082 >/dev/null
wait "$refused"
expect_eq "the task refusal without a source and a target" 0 $?
expect_contains "the task refusal's text" "$scratch/task_refused.txt" "the Target volume are set correctly."
close_window
exit $fail
