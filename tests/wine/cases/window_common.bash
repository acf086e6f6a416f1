# Shared by the cases that drive the program's windows (sourced; not a case
# itself): uidrive.exe on a window, pictures, answered boxes, and the main
# window started and closed as a user would.
. "$(dirname "${BASH_SOURCE[0]}")/clone_common.bash"

UIDRIVE_EXE=$(find_exe uidrive.exe)
if [ -z "$UIDRIVE_EXE" ]; then
  echo "FAIL: uidrive.exe is not in $TW_BUILD (the windows build makes it)"
  exit 1
fi
class=TWYNDOR_WinClass_Main
shots=${TW_SHOTS:-$TW_BUILD/screenshots}
mkdir -p "$shots"

# ui <window> <uidrive commands...>: their output, CRs removed. The window
# is a class or title=<title>. A failure is told on standard error, so it
# shows also from inside $(...).
ui() {
  local window=$1 out code; shift
  out=$("$TW_WINE" "$UIDRIVE_EXE" "$window" "$@" 2>"$scratch/ui_err.txt")
  code=$?
  printf '%s' "${out//$'\r'/}"
  [ $code = 0 ] || { echo "FAIL: uidrive $window $*: $(tr -d '\r' <"$scratch/ui_err.txt")" >&2; fail=1; }
  return $code
}
main() { ui "$class" "$@"; }

shot() {  # <window> <name>: a PNG of the window in $shots
  local bmp="$scratch/$2.bmp"
  ui "$1" shot "Z:${bmp//\//\\}" >/dev/null && python3 "$TW_SOURCE/tests/wine/bmp_to_png.py" "$bmp" "$shots/$2.png" &&
    echo "note: picture $shots/$2.png"
}

windows_path() { local p; p=$(realpath -m "$1"); printf 'Z:%s' "${p//\//\\}"; }

# answer_box <title> <file> <button id>: in the background, presses that
# button on the first box of that title and writes its text to file.
answer_box() {
  "$TW_WINE" "$BOXWATCH_EXE" "$1" "$(windows_path "$2")" 60000 "$3" >/dev/null 2>&1 &
}

# start_window <args...>: the program in the background ($program), its
# window up (the privileges warning Wine gives answered) and its page
# filled by the start-up checks, which run on their own thread.
start_window() {
  watch_box "TWYNDOR:  Warning!!!" "$scratch/privileges.txt"
  local watcher=$!
  "$TW_WINE" "$TWYNDOR_EXE" "$@" >"$scratch/run.txt" 2>&1 &
  program=$!
  wait "$watcher"
  main wait >/dev/null || exit 1
  for _ in $(seq 10); do [ "$(main rows 2305 2>/dev/null)" -ge 1 ] 2>/dev/null && break; sleep 0.2; done
}
close_window() {  # Cancel on the main page; the run's exit code
  main click 2 >/dev/null
  for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$program" 2>/dev/null && { echo "FAIL: the window did not close on Cancel"; fail=1; end_all; }
  wait "$program"
}
