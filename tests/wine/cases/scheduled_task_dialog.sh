#!/usr/bin/env bash
# "Schedule Task" of the Cool Tools tab, through the window. Started with a
# source folder and a target folder whose name holds a blank and a percent
# sign: the program asks for the task scheduler console (the stand-in
# MMC.EXE records the call), then its dialog shows the program file and the
# arguments to paste, the percent single (the scheduler runs no cmd.exe).
# Started without folders (Wine offers no volumes), the tool refuses with
# its box. A picture of the dialog goes to $TW_SHOTS (default: screenshots/
# in the build folder).
set -u
. "$(dirname "$0")/tools_common.bash"

start_window 'C:\src' 'C:\dst 50%'
for _ in $(seq 50); do [ "$(main text 3376)" = "Target Folder : " ] && break; sleep 0.2; done
main tab 3 >/dev/null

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

# Without folders Wine offers no source or target: the tool refuses.
start_window
main tab 3 >/dev/null
watch_box "TWYNDOR:  Schedule Task" "$scratch/task_refused.txt"
refused=$!
main click 6082 >/dev/null
wait "$refused"
expect_eq "the task refusal without a source and a target" 0 $?
expect_contains "the task refusal's text" "$scratch/task_refused.txt" "the Target volume are set correctly."
close_window
exit $fail
