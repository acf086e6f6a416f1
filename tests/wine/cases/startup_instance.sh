#!/usr/bin/env bash
# Two real processes: a second copy of twyndor.exe is refused with 13 while
# the first one runs, unless /double. Also notes what enabling the privileges
# gave under Wine (a warning box, or none).
set -u
. "$(dirname "$0")/cli_common.bash"

end_all() { "$TW_WINE" taskkill /f /im twyndor.exe >/dev/null 2>&1; }
trap 'end_all; rm -rf "$scratch"' EXIT

"$TW_WINE" "$BOXWATCH_EXE" "TWYNDOR:  Warning!!!" "Z:${scratch//\//\\}\\privileges.txt" 8000 \
  >/dev/null 2>&1 &
watcher=$!
"$TW_WINE" "$TWYNDOR_EXE" >"$scratch/first.txt" 2>&1 &
first=$!
wait "$watcher"
if [ -s "$scratch/privileges.txt" ]; then
  echo "note: privileges under Wine: $(tr '\n' ' ' <"$scratch/privileges.txt")"
else
  echo "note: privileges under Wine: enabled without a warning"
fi
if ! kill -0 "$first" 2>/dev/null; then
  echo "FAIL: the first copy ended during start-up"
  exit 1
fi

watch_box "TWYNDOR Error" "$scratch/second.txt"
box=$!
run_twyndor 60
expect_eq "exit code of a second copy" 13 $?
wait "$box"
expect_contains "box of a second copy" "$scratch/second.txt" "TWYNDOR is currently running."

timeout 10 "$TW_WINE" "$TWYNDOR_EXE" /double >/dev/null 2>&1
expect_eq "a second copy with /double still running after 10 s" 124 $?

end_all
exit $fail
