#!/bin/sh
# Rebuilds the example machine's hive files from the .reg sources beside
# this script with our hive tool (build the host preset first).
#   examples/machine/registry/build-hives.sh [path to hivetool]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
tool=${1:-$root/build/host/tools/hivetool/hivetool}
config="$here/../volumes/C/Windows/System32/config"
time=132539328000000000  # 2021-01-01 00:00:00 UTC, so rebuilt hives are byte-identical
"$tool" build "$here/SYSTEM.reg" "$config/SYSTEM" --prefix 'HKEY_LOCAL_MACHINE\SYSTEM' --time $time
"$tool" build "$here/SOFTWARE.reg" "$config/SOFTWARE" --prefix 'HKEY_LOCAL_MACHINE\SOFTWARE' --time $time
"$tool" build "$here/SAM.reg" "$config/SAM" --prefix 'HKEY_LOCAL_MACHINE\SAM' --time $time
"$tool" build "$here/SECURITY.reg" "$config/SECURITY" --prefix 'HKEY_LOCAL_MACHINE\SECURITY' --time $time
"$tool" build "$here/DEFAULT.reg" "$config/DEFAULT" --prefix 'HKEY_USERS\.DEFAULT' --time $time
"$tool" build "$here/NTUSER.reg" "$here/../volumes/C/Users/Default/NTUSER.DAT" --prefix 'HKEY_USERS\Default' --time $time
