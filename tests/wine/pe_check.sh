#!/usr/bin/env bash
# Checks that a windows-build program is a deliverable as Windows wants it:
#   pe_check.sh [--deliverable] EXE...
# Every EXE: PE32+ for x86-64, imports only from Windows' own DLLs (no mingw
# run-time DLL), and no static import of a function that Wine lacks.
# With --deliverable also: GUI subsystem (2), and resources holding an icon
# group, a manifest asking for administrator rights and common controls 6,
# and a version block with a file and product version.
# Prints one line per failed check and exits 1 when any check failed.
set -uo pipefail

objdump=${TW_OBJDUMP:-x86_64-w64-mingw32-objdump}
windres=${TW_WINDRES:-x86_64-w64-mingw32-windres}

# Windows' own DLLs the programs may import (lower case).
allowed_dlls=" kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll oleaut32.dll
  comctl32.dll comdlg32.dll version.dll msvcrt.dll shlwapi.dll ntdll.dll ws2_32.dll "
# Present on Windows but not exported by Wine 8: a static import would stop
# the program from loading there, so these are looked up at run time.
runtime_only="SetFileShortNameW FindFirstFileNameW FindNextFileNameW"

deliverable=0
if [ "${1:-}" = "--deliverable" ]; then
  deliverable=1
  shift
fi

status=0
fail() {
  echo "pe_check: $1: $2"
  status=1
}

for exe in "$@"; do
  name=$(basename "$exe")
  if ! headers=$("$objdump" -p "$exe" 2>&1); then
    fail "$name" "objdump cannot read it: $headers"
    continue
  fi
  grep -q "file format pei-x86-64" <<<"$headers" || fail "$name" "not an x86-64 PE image"
  grep -Eq "^Magic[[:space:]]+020b[[:space:]]+\(PE32\+\)" <<<"$headers" || fail "$name" "not PE32+"

  while read -r dll; do
    lower=$(tr '[:upper:]' '[:lower:]' <<<"$dll")
    case "$allowed_dlls" in
      *" $lower "*) ;;
      *) fail "$name" "imports $dll, which is not a Windows DLL" ;;
    esac
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")

  # Import members are listed as "<vma> <hint> <name>" below their DLL.
  for function in $runtime_only; do
    if grep -Eq "^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+$function\$" <<<"$headers"; then
      fail "$name" "imports $function statically (Wine lacks it: resolve it at run time)"
    fi
  done

  [ "$deliverable" = 1 ] || continue
  grep -Eq "^Subsystem[[:space:]]+00000002" <<<"$headers" || fail "$name" "subsystem is not Windows GUI (2)"
  # Top-level entries of the resource directory: one per resource type.
  types=$(sed -n '/Resource Directory section/,$p' <<<"$headers" |
          sed -n 's/^[0-9a-f]*   Entry: ID: 0x\([0-9a-f]*\),.*/\1/p')
  grep -qx "00000e" <<<"$types" || fail "$name" "no icon group resource"
  grep -qx "000018" <<<"$types" || fail "$name" "no manifest resource"
  grep -qx "000010" <<<"$types" || fail "$name" "no version resource"
  # The manifest is stored as its own UTF-8 text.
  grep -aq 'level="requireAdministrator"' "$exe" ||
    fail "$name" "the manifest does not ask for administrator rights"
  grep -aq 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' "$exe" ||
    fail "$name" "the manifest does not ask for common controls 6"
  if rc=$("$windres" -J coff -i "$exe" -O rc 2>/dev/null); then
    for field in FileVersion ProductVersion ProductName CompanyName OriginalFilename; do
      grep -Eq "VALUE \"$field\", \"[^\"]+\"" <<<"$rc" || fail "$name" "version block has no $field"
    done
    grep -q "VALUE \"OriginalFilename\", \"$name\"" <<<"$rc" ||
      fail "$name" "OriginalFilename is not $name"
  else
    fail "$name" "windres cannot read its resources"
  fi
done
exit $status
