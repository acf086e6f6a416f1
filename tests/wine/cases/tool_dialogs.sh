#!/usr/bin/env bash
# The tool dialogs of the main page, driven by clicks: Run Diagnostic
# proposes twyndor.dat in the archive folder, writes the report to the path
# typed into it and then offers Exit; the disk sector restore refuses an
# image shorter than a sector, writes nothing when its warning is declined,
# and writes exactly the first 512 bytes of a longer image to the boot
# sector of a drive whose raw device is a disk image (dosdevices "r::").
# Pictures of both dialogs go to $TW_SHOTS (default: screenshots/ in the
# build folder).
set -u
. "$(dirname "$0")/window_common.bash"

raw="$WINEPREFIX/dosdevices/r::"
dir="$WINEPREFIX/dosdevices/r:"
linked=0
unlink_drive() {
  end_all
  rm -f "$raw" "$dir"
  [ $linked = 0 ] || restart_prefix
  rm -rf "$scratch"
}
trap unlink_drive EXIT
if [ -e "$raw" ] || [ -e "$dir" ]; then
  echo "FAIL: drive R: is taken in the prefix"
  exit 1
fi

boxes_gone() {  # the boxes a watcher answered have closed, so the next watcher finds only new ones
  ui "$sector" gone "TWYNDOR:  Fixing the Boot Sector" gone "TWYNDOR:  Disk Repair Operation" >/dev/null
}

# Drive R: is a FAT16 volume whose raw device is an image file.
sh "$TW_SOURCE/tools/diskimage/make_images.sh" "$scratch/images" >/dev/null || { echo "FAIL: make_images.sh"; exit 1; }
img="$scratch/images/disk3.img"
mkdir "$scratch/root"
ln -s "$img" "$raw"
ln -s "$scratch/root" "$dir"
linked=1
restart_prefix

"$TW_WINE" reg delete 'HKLM\Software\Halvoss' /f >/dev/null 2>&1
rm -rf "$WINEPREFIX/drive_c/windows/twyndor.arc" "$WINEPREFIX/drive_c/windows/twyndor.ini"
src="$WINEPREFIX/drive_c/src" dst="$WINEPREFIX/drive_c/dst"
rm -rf "$src" "$dst"; mkdir -p "$src" "$dst"
printf 'one' >"$src/a.txt"

watch_box "TWYNDOR:  Warning!!!" "$scratch/privileges.txt"
watcher=$!
"$TW_WINE" "$TWYNDOR_EXE" 'C:\src' 'C:\dst' >"$scratch/run.txt" 2>&1 &
wait "$watcher"
ui "$class" wait >/dev/null || exit 1
for _ in $(seq 50); do [ "$(ui "$class" text 3376)" = "Target Folder : " ] && break; sleep 0.2; done

# ---- Run Diagnostic. ----
ui "$class" tab 3 click 6085 >/dev/null
diag="title=Running Diagnostic"
expect_eq "the proposed diagnostic file" 'C:\windows\twyndor.arc\twyndor.dat' "$(ui "$diag" wait text 6092)"
expect_eq "Browse" "Browse" "$(ui "$diag" text 2017)"
expect_eq "Start" "Start" "$(ui "$diag" text 2012)"
expect_eq "Cancel before a run" "Cancel" "$(ui "$diag" text 2015)"
expect_eq "Help" "Help" "$(ui "$diag" text 2009)"
ui "$diag" text 2703 >/dev/null
shot "$diag" diagnostic_dialog
out="$scratch/reports/mine.dat"
mkdir -p "$scratch/reports"
watch_box "TWYNDOR:  Diagnostic" "$scratch/diag_done.txt"
done_box=$!
ui "$diag" settext 6092 "$(windows_path "$out")" click 2012 >/dev/null
wait "$done_box"
expect_eq "the box that names the report" 0 $?
expect_contains "the box's path" "$scratch/diag_done.txt" "$(windows_path "$out")"
for _ in $(seq 50); do [ "$(ui "$diag" text 2015)" = "Exit" ] && break; sleep 0.2; done
expect_eq "Cancel after the run" "Exit" "$(ui "$diag" text 2015)"
expect_eq "Start after the run" 0 "$(ui "$diag" enabled 2012)"
if [ -f "$out" ]; then
  expect_contains "the report's header" "$out" "Diagnostic system data"
  expect_contains "the report's volume list" "$out" "=========== List of Volumes"
else
  echo "FAIL: no report at $out"; fail=1
fi
ui "$diag" click 2015 >/dev/null
sleep 1

# ---- The disk sector restore, from the first page of the boot-menu
# editor (the Adv. Boot Config. button). ----
ui "$class" tab 2 click 6084 >/dev/null
wizard="title=TWYNDOR:  Advanced Boot Configuration"
ui "$wizard" wait click 2005 >/dev/null || exit 1
sector="title=Restoring a Disk Sector"
ui "$sector" wait >/dev/null || exit 1
expect_eq "the boot-sector choice preset" 1 "$(ui "$sector" checked 6060)"
expect_eq "the MBR choice" "The MBR of the disk" "$(ui "$sector" text 6059)"
expect_eq "Save" "Save" "$(ui "$sector" text 2024)"
for id in 6092 2017 2015 2009; do ui "$sector" text "$id" >/dev/null; done
rows=$(ui "$sector" rows 6068)
row=-1
for ((i = 0; i < rows; i++)); do
  line=$(ui "$sector" select 6068 "$i" text 6068)
  echo "volume line: [$line]"
  [[ "$line" == " R: "* ]] && row=$i
done
[ "$row" -ge 0 ] || { echo "FAIL: drive R: is not among the $rows volume lines"; exit 1; }
ui "$sector" select 6068 "$row" >/dev/null
shot "$sector" sector_restore_dialog
before=$(md5sum <"$img")
cp "$img" "$scratch/orig.img"

# An image shorter than a sector: refused before any question.
head -c 511 /dev/urandom >"$scratch/short.bin"
answer_box "TWYNDOR:  Disk Repair Operation" "$scratch/short_result.txt" 1
result=$!
ui "$sector" settext 6092 "$(windows_path "$scratch/short.bin")" click 2024 >/dev/null
wait "$result"
expect_eq "the result of a short image" 0 $?
expect_contains "a short image fails" "$scratch/short_result.txt" "The disk-write operation failed."
expect_eq "the image after a short file" "$before" "$(md5sum <"$img")"
boxes_gone

# A three-sector image, the warning declined: nothing is written.
head -c 1536 /dev/urandom >"$scratch/three.bin"
answer_box "TWYNDOR:  Fixing the Boot Sector" "$scratch/question.txt" 7
question=$!
answer_box "TWYNDOR:  Disk Repair Operation" "$scratch/declined_result.txt" 1
result=$!
ui "$sector" settext 6092 "$(windows_path "$scratch/three.bin")" click 2024 >/dev/null
wait "$question"
expect_eq "the warning, answered No" 0 $?
expect_contains "the warning names the volume" "$scratch/question.txt" "Volume R: using the sector image data"
wait "$result"
expect_eq "the result after No" 0 $?
expect_contains "declined fails" "$scratch/declined_result.txt" "The disk-write operation failed."
expect_eq "the image after No" "$before" "$(md5sum <"$img")"
expect_eq "Save after No" 1 "$(ui "$sector" enabled 2024)"
boxes_gone

# Answered Yes: sector 0 only, and Save is done for this dialog.
answer_box "TWYNDOR:  Fixing the Boot Sector" "$scratch/question2.txt" 6
question=$!
answer_box "TWYNDOR:  Disk Repair Operation" "$scratch/written_result.txt" 1
result=$!
ui "$sector" click 2024 >/dev/null
wait "$question"
expect_eq "the warning, answered Yes" 0 $?
wait "$result"
expect_eq "the result after Yes" 0 $?
expect_contains "written" "$scratch/written_result.txt" "The disk-write operation successful."
expect_eq "sector 0 of the image" "$(head -c 512 "$scratch/three.bin" | md5sum)" "$(head -c 512 "$img" | md5sum)"
expect_eq "the rest of the image" "$(tail -c +513 "$img" | md5sum)" "$(tail -c +513 "$scratch/orig.img" | md5sum)"
expect_eq "Save after a write" 0 "$(ui "$sector" enabled 2024)"
expect_eq "Cancel after a write" "Exit" "$(ui "$sector" text 2015)"
ui "$sector" click 2015 >/dev/null
ui "$wizard" click 2015 >/dev/null
exit $fail
