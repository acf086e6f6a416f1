#!/usr/bin/env bash
# /diag:PATH with the real program: the report is written to the path the
# switch names, whole (its first and last sections), the result box says
# where, and the run ends with 0, the diagnostic mode's code. Wine lacks one
# privilege, so its warning box comes first; watchers answer both boxes.
set -u
. "$(dirname "$0")/cli_common.bash"

end_all() { "$TW_WINE" taskkill /f /im twyndor.exe >/dev/null 2>&1; }
trap 'end_all; rm -rf "$scratch"' EXIT

report="$WINEPREFIX/drive_c/diag.txt"
rm -f "$report"
watch_box "TWYNDOR:  Warning!!!" "$scratch/privileges.txt"
privileges=$!
watch_box "TWYNDOR:  Diagnostic" "$scratch/result.txt"
result=$!
run_twyndor 240 '/diag:C:\diag.txt'
code=$?
wait "$result"
expect_eq "result box of twyndor /diag:C:\\diag.txt answered" 0 $?
wait "$privileges"
expect_eq "exit code of twyndor /diag:C:\\diag.txt" 0 "$code"
if [ -f "$report" ]; then
  expect_contains "the report" "$report" "  Diagnostic system data"
  expect_contains "the report" "$report" "=========== TWYNDOR and OS Version Information"
  expect_contains "the report" "$report" "=========== List of Volumes"
  expect_contains "the report" "$report" "=========== List of Boot-related files"
  # A /diag run dumps the boot sectors it could read; Wine lets it read none,
  # so only the sections before them and the file list are checked.
else
  echo "FAIL: $report was not written"
  fail=1
fi
expect_contains "result box" "$scratch/result.txt" "The system diagnostic file was created at"
expect_contains "result box" "$scratch/result.txt" 'C:\diag.txt'
[ -f "$WINEPREFIX/drive_c/windows/twyndor.arc/twyndor.dat" ] && {
  echo "FAIL: the default report file was written although /diag: named another"
  fail=1
}

exit $fail
