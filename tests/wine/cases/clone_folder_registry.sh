#!/usr/bin/env bash
# A folder holding an earlier clone's Windows, its SYSTEM hive carrying the
# program's marker, cloned onto another folder with /backup2 /start: the
# registry transfer copies the five hive files of its config folder (and
# the service profiles' hives), each with a "reg-x" line in the log, and the
# job exits 0. The hives are regf files that hivetool.exe builds from .reg
# text; their contents are left to the host tests.
set -u
. "$(dirname "$0")/clone_common.bash"

HIVETOOL_EXE=$(find_exe hivetool.exe)
if [ -z "$HIVETOOL_EXE" ]; then
  echo "FAIL: hivetool.exe is not in $TW_BUILD (the windows build makes it)"
  exit 1
fi

src="$WINEPREFIX/drive_c/regsrc" dst="$WINEPREFIX/drive_c/regdst"
rm -rf "$src" "$dst" "$log_file"
config="$src/Windows/System32/config"
mkdir -p "$config" "$dst" "$src/Users/Default"
for service in LocalService NetworkService; do mkdir -p "$src/Windows/ServiceProfiles/$service"; done

# build_hive <.reg text> <hive as a path of the prefix> <key prefix>
build_hive() {
  printf '%s' "$1" >"$scratch/hive.reg"
  set_up "building $2" "$TW_WINE" "$HIVETOOL_EXE" build "Z:${scratch//\//\\}\\hive.reg" "$2" --prefix "$3"
}

build_hive 'Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SYSTEM]

[HKEY_LOCAL_MACHINE\SYSTEM\Select]
"Current"=dword:00000001

[HKEY_LOCAL_MACHINE\SYSTEM\ControlSet001\Control\Twyndor]
"SystemRoot"="C:\\Windows"

[HKEY_LOCAL_MACHINE\SYSTEM\MountedDevices]
' 'C:\regsrc\Windows\System32\config\SYSTEM' 'HKEY_LOCAL_MACHINE\SYSTEM'
for name in SAM SECURITY SOFTWARE DEFAULT; do
  build_hive "Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\$name]

[HKEY_LOCAL_MACHINE\\$name\\Kept]
\"Name\"=\"$name\"
" "C:\\regsrc\\Windows\\System32\\config\\$name" "HKEY_LOCAL_MACHINE\\$name"
done
for service in LocalService NetworkService; do
  build_hive 'Windows Registry Editor Version 5.00

[HKEY_USERS\S]
' "C:\\regsrc\\Windows\\ServiceProfiles\\$service\\NTUSER.DAT" 'HKEY_USERS\S'
done

run_job 180 'C:\regsrc' 'C:\regdst' /backup2 /start /log:15
code=$?
expect_eq "exit code of the job" 0 "$code"
tr -d '\r' <"$log_file" >"$scratch/log.txt"
for name in SYSTEM SAM SECURITY SOFTWARE DEFAULT; do
  expect_contains "the transfer line of $name" "$scratch/log.txt" \
    "reg-x  C:\\regdst\\Windows\\system32\\config\\$(tr 'A-Z' 'a-z' <<<"$name")  System Registry File Copied"
  if ! cmp -s "$config/$name" "$dst/Windows/System32/config/$name" && [ "$name" != SYSTEM ]; then
    echo "FAIL: C:\\regdst's $name is not the source's"; fail=1
  fi
done
expect_eq "failed registry lines" 0 "$(grep -c 'reg_x' "$scratch/log.txt")"
[ "$fail" = 0 ] || { echo "--- log"; cat "$scratch/log.txt"; }
exit $fail
