#!/usr/bin/env bash
# The start-up checks' volume stages with the real program: the scan of
# Wine's volumes must get through, and a /start run whose target letter
# names no volume shows the notice and ends with 42 (41 for the source).
# Wine lacks one privilege, so its warning box comes first; a watcher
# answers it.
set -u
. "$(dirname "$0")/cli_common.bash"

end_all() { "$TW_WINE" taskkill /f /im twyndor.exe >/dev/null 2>&1; }
trap 'end_all; rm -rf "$scratch"' EXIT

missing() {  # <expected code> <source|target> <args...>
  local expected=$1 side=$2; shift 2
  watch_box "TWYNDOR:  Warning!!!" "$scratch/privileges.txt"
  local privileges=$!
  watch_box "TWYNDOR" "$scratch/notice.txt"
  local notice=$!
  rm -f "$scratch/notice.txt"
  run_twyndor 90 "$@"
  local code=$?
  wait "$notice"
  expect_eq "notice of twyndor $* answered" 0 $?
  wait "$privileges"
  expect_eq "exit code of twyndor $*" "$expected" "$code"
  expect_contains "notice of twyndor $*" "$scratch/notice.txt" \
    "The $side volume as specified in"
  expect_contains "notice of twyndor $*" "$scratch/notice.txt" "This program will terminate shortly."
}

missing 42 target C: Q: /start
missing 41 source Q: C: /start

exit $fail
