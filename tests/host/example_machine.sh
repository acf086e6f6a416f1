#!/bin/sh
# The README's main job on a fresh copy of the example machine: the run must
# end with exit code 0 and leave its log in the machine's archive folder.
#   example_machine.sh TWYNDOR TWMACHINE_SETUP EXAMPLE_DIR
set -eu
program=$1 setup=$2 example=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a "$example" "$work/machine"
"$setup" "$work/machine"
status=0
TWYNDOR_MACHINE="$work/machine" TWYNDOR_ANSWERS= "$program" /backup2 /start /log /stats || status=$?
log="$work/machine/volumes/C/Windows/twyndor.arc/twyndor.log"
if [ "$status" -ne 0 ]; then
  echo "example machine: exit code $status, expected 0"
  [ -f "$log" ] && cat "$log"
  exit 1
fi
grep -q 'Command Line in action:  C: D: /backup2' "$log" || {
  echo "example machine: the log does not name the job's command line"; cat "$log"; exit 1; }
echo "example machine: exit 0, log written"
