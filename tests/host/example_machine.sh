#!/bin/sh
# The README's main job on a fresh copy of the example machine: a clone of
# its system volume C: onto D:. The run must end with exit code 0, D: must
# equal C: but for what a volume job leaves out and what the program itself
# changes on C: (its archive folder, INI and the hives written back at exit),
# and the log must end with the job's statistics.
#   example_machine.sh TWYNDOR TWMACHINE_SETUP EXAMPLE_DIR TREECMP
set -eu
program=$1 setup=$2 example=$3 treecmp=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a "$example" "$work/machine"
"$setup" "$work/machine"
status=0
TWYNDOR_MACHINE="$work/machine" TWYNDOR_ANSWERS= "$program" /backup2 /start /log /stats /vek:3 || status=$?
log="$work/machine/volumes/C/Windows/twyndor.arc/twyndor.log"
if [ "$status" -ne 0 ]; then
  echo "example machine: exit code $status, expected 0"
  [ -f "$log" ] && cat "$log"
  exit 1
fi
grep -q 'Command Line in action:  C: D: /backup2' "$log" || {
  echo "example machine: the log does not show the job's command line"; cat "$log"; exit 1; }
grep -q '^Backup success ' "$log" || {
  echo "example machine: the log has no statistics"; cat "$log"; exit 1; }
volumes="$work/machine/volumes"
# Today's restore point (the day the job began, as the log states) holds the
# INI of the running system, on C: and in the archive copied to D:.
day=$(sed -n 's/^Action began: *\([0-9]\{4\}\)-\([0-9][0-9]\)-\([0-9][0-9]\).*/\1\2\3/p' "$log" | head -n 1)
[ -n "$day" ] || { echo "example machine: the log names no start day"; cat "$log"; exit 1; }
for side in C D; do
  cmp -s "$volumes/C/Windows/twyndor.ini" "$volumes/$side/Windows/twyndor.arc/$day.xcd/twyndor.ini" || {
    echo "example machine: $side: has no restore point $day.xcd holding the INI"
    ls -la "$volumes/$side/Windows/twyndor.arc"; exit 1; }
done
python3 "$treecmp" --volume-job --exclude='Windows\twyndor.arc' --exclude='Windows\twyndor.ini' \
  --exclude='Windows\System32\config' --exclude='Users\Default\NTUSER.DAT' --exclude='Boot' \
  "$volumes/C" "$volumes/D" || {
  echo "example machine: D: differs from C:"; exit 1; }
# The transferred hives are real regf files; our traces live in the copies only.
config="$volumes/D/Windows/System32/config"
for hive in SYSTEM SOFTWARE SAM SECURITY DEFAULT; do
  regfinfo "$config/$hive" >/dev/null 2>&1 && printf 'ls\n' | hivexsh "$config/$hive" >/dev/null 2>&1 || {
    echo "example machine: D:'s $hive is not a readable hive"; exit 1; }
done
printf 'ls\n' | hivexsh "$volumes/D/Users/Default/NTUSER.DAT" >/dev/null 2>&1 || {
  echo "example machine: D:'s default profile hive is not readable"; exit 1; }
marker() { printf 'cd ControlSet001\\Control\\Twyndor\nlsval\n' | hivexsh "$1" 2>/dev/null; }
restart() { printf 'cd Microsoft\\Windows\\CurrentVersion\\RunOnce\nlsval\n' | hivexsh "$1" 2>/dev/null; }
marker "$config/SYSTEM" | grep -q '"SystemRoot"="C:\\\\Windows"' || {
  echo "example machine: the saved SYSTEM has no marker"; exit 1; }
restart "$config/SOFTWARE" | grep -q '"TwyndorRestart"="\\"C:\\\\Windows\\\\system32\\\\' || {
  echo "example machine: the saved SOFTWARE has no quoted first-boot command"; exit 1; }
# The boot stage left D:'s own store: a hive whose boot manager's default
# loader boots \Windows on D:.
store="$volumes/D/Boot/BCD"
default=$(printf 'cd Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\\Elements\\23000003\nlsval\n' |
  hivexsh "$store" 2>/dev/null | sed -n 's/^"Element"="\({[0-9a-f-]*}\)"$/\1/p')
[ -n "$default" ] || { echo "example machine: D:\\Boot\\BCD has no default loader"; exit 1; }
printf 'cd Objects\\%s\\Elements\\22000002\nlsval\n' "$default" | hivexsh "$store" 2>/dev/null |
  grep -q '"Element"="\\\\Windows"' || { echo "example machine: the default loader of D:'s store boots no \\Windows"; exit 1; }
grep -q 'Boot menu  D:\\Boot\\BCD  written' "$log" || {
  echo "example machine: the log does not show the boot menu"; cat "$log"; exit 1; }
running="$volumes/C/Windows/System32/config"
if marker "$running/SYSTEM" | grep -q SystemRoot || restart "$running/SOFTWARE" | grep -q TwyndorRestart; then
  echo "example machine: the running registry kept a value of the transfer"; exit 1
fi
echo "example machine: exit 0, D: equals C:, log written, restore point $day.xcd made, registry transferred, boot menu written"
