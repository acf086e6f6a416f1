# Shared by the cases of the Cool Tools tab's dialogs (sourced; not a case
# itself): the window driven by uidrive.exe, pictures, a copy of the program
# in a folder of its own, a source tree and a target folder whose name holds
# a blank and a percent sign, and a stand-in MMC.EXE that records which
# console the program asks for (Wine has none).
. "$(dirname "${BASH_SOURCE[0]}")/clone_common.bash"

UIDRIVE_EXE=$(find_exe uidrive.exe)
STANDIN_EXE=$(find_exe console_standin.exe)
if [ -z "$UIDRIVE_EXE" ] || [ -z "$STANDIN_EXE" ]; then
  echo "FAIL: uidrive.exe or console_standin.exe is not in $TW_BUILD (the windows build makes them)"
  exit 1
fi
class=TWYNDOR_WinClass_Main
shots=${TW_SHOTS:-$TW_BUILD/screenshots}
mkdir -p "$shots"
drive_c="$WINEPREFIX/drive_c"
home="$drive_c/tw-batch" jobs="$drive_c/tw-jobs"
src="$drive_c/src" dst="$drive_c/dst 50%"
mmc="$drive_c/windows/system32/MMC.EXE"
default_script="$drive_c/windows/system32/Run_Twyndor.BAT"
link="$drive_c/users/Public/Desktop/Nightly run.bat.lnk"

end_all() { "$TW_WINE" taskkill /f /im twyndor.exe >/dev/null 2>&1; }
trap 'end_all; rm -rf "$scratch" "$home" "$jobs" "$src" "$dst" "$mmc" "$default_script" "$link"' EXIT

ui() {  # uidrive commands on <window>; their output, CRs removed
  local window=$1 out code; shift
  out=$("$TW_WINE" "$UIDRIVE_EXE" "$window" "$@" 2>"$scratch/ui_err.txt")
  code=$?
  printf '%s' "${out//$'\r'/}"
  [ $code = 0 ] || { echo "FAIL: uidrive $window $*: $(tr -d '\r' <"$scratch/ui_err.txt")"; fail=1; }
  return $code
}
main() { ui "$class" "$@"; }
batch() { ui "title=Making a Batch File" "$@"; }
task() { ui "title=Scheduling Task of Clone Operation" "$@"; }
shot() {  # <window> <name>: a PNG of the window in $shots
  local bmp="$scratch/$2.bmp"
  ui "$1" shot "Z:${bmp//\//\\}" >/dev/null && python3 "$TW_SOURCE/tests/wine/bmp_to_png.py" "$bmp" "$shots/$2.png" &&
    echo "note: picture $shots/$2.png"
}
windows_path() { local p; p=$(realpath -m "$1"); printf 'Z:%s' "${p//\//\\}"; }

# start_window <args...>: the program in the background ($program), its
# window up and filled by the start-up checks.
start_window() {
  watch_box "TWYNDOR:  Warning!!!" "$scratch/privileges.txt"
  local watcher=$!
  "$TW_WINE" "$TWYNDOR_EXE" "$@" >"$scratch/run.txt" 2>&1 &
  program=$!
  wait "$watcher"
  main wait >/dev/null || exit 1
  sleep 2
}
close_window() {
  main click 2 >/dev/null
  for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
  wait "$program"
}

rm -rf "$home" "$jobs" "$src" "$dst" "$default_script" "$link"
mkdir -p "$home" "$jobs" "$dst"
cp "$TWYNDOR_EXE" "$home/twyndor.exe"
TWYNDOR_EXE="$home/twyndor.exe"
cp "$STANDIN_EXE" "$mmc"
export TW_CONSOLE_LOG
TW_CONSOLE_LOG=$(windows_path "$scratch/consoles.txt")
"$TW_WINE" reg delete 'HKLM\Software\Halvoss' /f >/dev/null 2>&1
rm -rf "$drive_c/windows/twyndor.arc" "$drive_c/windows/twyndor.ini"
make_tree "$src"

