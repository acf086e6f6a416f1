#!/usr/bin/env bash
# twyninst.exe from the release package in a fresh prefix, driven through its
# five pages by wizarddrive.exe (window class and control ids): the files in
# place with the release time, the registry values, the .lnk files (lnkinfo),
# the INI's checksum, twyndor.exe started with /double. A second install
# keeps the user's values and the earlier program under its versioned name.
# Then twyndor.exe /uninst removes what the installer put there: the prefix's
# files and registry are as before but for the archive folder.
set -u
. "$(dirname "$0")/cli_common.bash"

drive_c="$WINEPREFIX/drive_c"
WIZARDDRIVE_EXE=$(find_exe wizarddrive.exe)
WINDOWCHECK_EXE=$(find_exe windowcheck.exe)
shots="${TW_SHOTS:-$TW_BUILD/wizard-shots}"
mkdir -p "$shots"
win_path() { local p; p=$(realpath -m "$1"); printf 'Z:%s' "${p//\//\\}"; }

# The package, brought up to date with the build (a package left from an
# earlier build would hold earlier programs).
set_up "the release package" cmake --build "$TW_BUILD" --target release_package
zip=$(find "$TW_BUILD/release" -maxdepth 1 -name 'twyndor-*.zip' | head -n 1)
setup="$drive_c/tw-setup"
rm -rf "$setup" && mkdir -p "$setup"
set_up "unpacking $zip" cmake -E chdir "$setup" cmake -E tar xf "$zip"
package=$(find "$setup" -mindepth 1 -maxdepth 1 -type d | head -n 1)
(cd "$package" && sha256sum -c --quiet SHA256SUMS) || { echo "FAIL: SHA256SUMS do not match"; exit 1; }

snapshot() {  # <name>: the prefix's files and HKLM\Software
  (cd "$drive_c" && find . -path ./tw-setup -prune -o -path ./users -prune -o -print | sort) >"$scratch/$1.files"
  "$TW_WINE" reg export 'HKLM\Software' "$(win_path "$scratch/$1.reg")" /y >/dev/null 2>&1
  iconv -f utf-16 -t utf-8 "$scratch/$1.reg" | tr -d '\r' | grep -v -e '^$' -e 'Wine\\' >"$scratch/$1.regtxt"
}

install_once() {  # <shot folder> launch|nolaunch: the wizard from start to Finish
  mkdir -p "$1"
  timeout 120 "$TW_WINE" "$package/twyninst.exe" >"$scratch/inst.out" 2>&1 &
  local installer=$!
  timeout 120 "$TW_WINE" "$WIZARDDRIVE_EXE" "$(win_path "$1")" 'C:\Program Files\TWYNDOR' everyone "$2" \
    >"$scratch/drive.out" 2>&1
  local drove=$?
  wait "$installer"; local code=$?
  tr -d '\r' <"$scratch/drive.out"
  expect_eq "wizard driven to Finish" 0 "$drove"
  expect_eq "installer exit code" 0 "$code"
}

# A machine the program has never been on: what earlier cases of the suite
# left of it in the shared prefix goes first.
rm -rf "$drive_c/windows/twyndor.ini" "$drive_c/windows/twyndor.arc"
"$TW_WINE" reg delete 'HKLM\Software\Halvoss' /f >/dev/null 2>&1
snapshot before
install_once "$shots" nolaunch
for png in "$shots"/*.png; do echo "screenshot: $png"; done

# Files with the release time.
for f in windows/system32/twyndor.exe "Program Files/TWYNDOR/readme.txt" \
         "Program Files/TWYNDOR/twyn_alt.bin" windows/twyndor.ini; do
  expect_eq "release time of $f" "2017-01-20 02:00:08" "$(TZ=UTC stat -c %y "$drive_c/$f" | cut -c1-19)"
done
cmp -s "$package/twyn_64x.tmp" "$drive_c/windows/system32/twyndor.exe" || { echo "FAIL: program differs"; fail=1; }
cmp -s "$package/twyn_chm.tmp" "$drive_c/windows/system32/twyndor.chm" || { echo "FAIL: help file differs or is missing"; fail=1; }
cmp -s "$package/twyn_32x.tmp" "$drive_c/Program Files/TWYNDOR/twyn_alt.bin" || { echo "FAIL: 32-bit program differs"; fail=1; }

# Registry values.
query() {  # <key> <value>: the data of a REG_SZ value
  "$TW_WINE" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_SZ *//p"
}
key='HKLM\Software\Halvoss\Twyndor'
expect_eq "UninstallString" 'C:\windows\SYSTEM32\twyndor.exe /uninst' "$(query "$key" UninstallString)"
expect_eq "Position" "10,10" "$(query "$key" Position)"
expect_eq "DefaultRestorePoint" "7,4,12,5" "$(query "$key" DefaultRestorePoint)"
expect_eq "Status" "0" "$(query "$key" Status)"
expect_eq "InstallLocation" 'C:\Program Files\TWYNDOR' "$(query "$key" InstallLocation)"
ukey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Twyndor'
expect_eq "Publisher" "Halvoss" "$(query "$ukey" Publisher)"
expect_eq "App Paths" 'C:\windows\SYSTEM32' \
  "$(query 'HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\Twyndor.exe' Path)"

# Links, read by lnkinfo.
for link in "Program Files/TWYNDOR/twyndor.exe.lnk" "Program Files/TWYNDOR/uninstall twyndor.lnk" \
            "users/Public/Desktop/twyndor.exe.lnk"; do
  lnkinfo "$drive_c/$link" >"$scratch/lnk.txt" 2>&1 || { echo "FAIL: lnkinfo $link"; cat "$scratch/lnk.txt"; fail=1; continue; }
  expect_contains "$link target" "$scratch/lnk.txt" 'twyndor.exe'
done
expect_contains "uninstall link arguments" <(lnkinfo "$drive_c/Program Files/TWYNDOR/uninstall twyndor.lnk") "/uninst"

# The INI's checksum: CRC-32 of the bytes before AccessCheck, no final complement.
python3 - "$drive_c/windows/twyndor.ini" <<'PY' || fail=1
import sys, zlib
data = open(sys.argv[1], "rb").read()
at = data.rindex(b"AccessCheck=0x")
want = int(data[at + 14:at + 22], 16)
got = ~zlib.crc32(data[:at]) & 0xffffffff
if want != got:
    print("FAIL: INI checksum %08x, bytes give %08x" % (want, got)); sys.exit(1)
PY

# A second install keeps the user's values and the earlier program.
"$TW_WINE" reg add "$key" /v Position /d 200,30 /f >/dev/null 2>&1
"$TW_WINE" reg add "$key" /v DefaultLogValue /d 13 /f >/dev/null 2>&1
"$TW_WINE" reg add "$key" /v Status /d 5 /f >/dev/null 2>&1
install_once "$scratch/second" launch
expect_eq "Position kept" "200,30" "$(query "$key" Position)"
expect_eq "DefaultLogValue kept" "13" "$(query "$key" DefaultLogValue)"
expect_eq "Status kept" "5" "$(query "$key" Status)"
# Finish started the program with /double: its main window is there.
if ! "$TW_WINE" "$WINDOWCHECK_EXE" TWYNDOR_WinClass_Main "TWYNDOR 64  Version 1.0.0" state 30000; then
  echo "FAIL: twyndor.exe did not start after Finish"; fail=1
fi
"$TW_WINE" "$WINDOWCHECK_EXE" TWYNDOR_WinClass_Main "TWYNDOR 64  Version 1.0.0" close >/dev/null 2>&1
sleep 3
digits=$(python3 -c 'import sys; print("".join(c for c in sys.argv[1] if c.isdigit()))' \
  "$(sed -n 's/^TWYNDOR \(.*\)$/\1/p' "$package/VERSIONS.txt")")
[ -f "$drive_c/windows/system32/twyndor.$digits.exe" ] ||
  { echo "FAIL: earlier program not kept as twyndor.$digits.exe"; ls "$drive_c/windows/system32" | grep -i twyndor; fail=1; }
rm -f "$drive_c/windows/system32/twyndor.$digits.exe"

# The program's own uninstall: yes, and delete the restore points too.
"$TW_WINE" taskkill /f /im twyndor.exe >/dev/null 2>&1
timeout 150 "$TW_WINE" "$drive_c/windows/system32/twyndor.exe" /uninst >/dev/null 2>&1 &
u=$!
for button in 6 6 1; do
  "$TW_WINE" "$BOXWATCH_EXE" "TWYNDOR Uninstallation" "$(win_path "$scratch/uninst.txt")" 60000 "$button" \
    >/dev/null 2>&1 || { echo "FAIL: uninstall box for button $button did not come"; fail=1; }
  tr -d '\r' <"$scratch/uninst.txt"; echo
  sleep 2  # the answered box is still there for a moment
done
wait "$u"
sleep 3
snapshot after
# The program file goes by a delayed script two minutes later.
diff "$scratch/before.files" "$scratch/after.files" | grep '^[<>]' |
  grep -v -e 'twyndor\.arc' -e 'windows/system32/twyndor.exe$' >"$scratch/files.diff"
if [ -s "$scratch/files.diff" ]; then echo "FAIL: files left or lost:"; cat "$scratch/files.diff"; fail=1; fi
if grep -i -e 'Halvoss' -e 'Uninstall\\Twyndor' -e 'App Paths\\Twyndor' "$scratch/after.regtxt"; then
  echo "FAIL: registry keys of the program left"; fail=1
fi
diff "$scratch/before.regtxt" "$scratch/after.regtxt" >"$scratch/reg.diff"
echo "registry lines changed by install and uninstall: $(grep -c '^[<>]' "$scratch/reg.diff")"
[ "$fail" = 0 ] || cp -r "$scratch" "$shots/../wizard-case-scratch"
exit $fail
