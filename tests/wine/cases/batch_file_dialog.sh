#!/usr/bin/env bash
# "Make Batch File" of the Cool Tools tab, through the window. Started with a
# source folder and a target folder whose name holds a blank and a percent
# sign: the dialog's first path, Browse and its save-file dialog, then a
# path typed in with the pause and the desktop shortcut ticked; the script
# holds the command line with the percent doubled for cmd.exe, lnkinfo reads
# the shortcut back, and cmd.exe running the script clones the source into
# the target. Started without folders (Wine offers no volumes), Save refuses
# and writes nothing. A picture of the dialog goes to $TW_SHOTS (default:
# screenshots/ in the build folder).
set -u
. "$(dirname "$0")/tools_common.bash"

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

# Without folders Wine offers no source or target: Save refuses.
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
close_window
exit $fail
