# Shared by the cases of the Cool Tools tab's dialogs (sourced; not a case
# itself), beside window_common.bash's window helpers: a copy of the program
# in a folder of its own, a source tree and a target folder whose name holds
# a blank and a percent sign, and a stand-in MMC.EXE that records which
# console the program asks for (Wine has none).
. "$(dirname "${BASH_SOURCE[0]}")/window_common.bash"

STANDIN_EXE=$(find_exe console_standin.exe)
if [ -z "$STANDIN_EXE" ]; then
  echo "FAIL: console_standin.exe is not in $TW_BUILD (the windows build makes it)"
  exit 1
fi
drive_c="$WINEPREFIX/drive_c"
home="$drive_c/tw-batch" jobs="$drive_c/tw-jobs"
src="$drive_c/src" dst="$drive_c/dst 50%"
mmc="$drive_c/windows/system32/MMC.EXE"
default_script="$drive_c/windows/system32/Run_Twyndor.BAT"
link="$drive_c/users/Public/Desktop/Nightly run.bat.lnk"

trap 'end_all; rm -rf "$scratch" "$home" "$jobs" "$src" "$dst" "$mmc" "$default_script" "$link"' EXIT

batch() { ui "title=Making a Batch File" "$@"; }
task() { ui "title=Scheduling Task of Clone Operation" "$@"; }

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

