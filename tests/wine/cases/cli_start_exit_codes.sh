#!/usr/bin/env bash
# With /start first, command-line outcomes end the process with their exit
# code and show no box (a box would keep the program waiting until timeout).
set -u
. "$(dirname "$0")/cli_common.bash"

check() {  # <expected code> <args...>
  local expected=$1; shift
  run_twyndor 60 "$@"
  local code=$?
  if [ "$code" = 124 ]; then
    echo "FAIL: twyndor $*: still running after 60 s (a box was shown?)"
    fail=1
  else
    expect_eq "exit code of twyndor $*" "$expected" "$code"
  fi
}

check 0 /start /?
check 34 /start /backup5
check 34 /start C: D: E:
check 34 /start /pos:10,20x
check 34 /START /hide:3
# The quotes of a folder with a blank survive the way to the program: split
# in two, "Folder" would be a stray item (34).
check 0 /start "D:\My Folder" "E:\Copy of it" /?
check 34 /start "D:\My Folder" "E:\Copy of it" F:

exit $fail
