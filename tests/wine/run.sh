#!/usr/bin/env bash
# The Wine suite of the windows build:
#   tests/wine/run.sh BUILD_DIR
# In a throwaway Wine prefix under a private Xvfb display it
#   1. checks the deliverables and test programs with pe_check.sh,
#   2. runs every *_tests.exe of BUILD_DIR (GoogleTest, --gtest_brief=1),
#   3. starts twyndor.exe and twyninst.exe and expects both to wait for their user,
#   4. runs every tests/wine/cases/*.sh with WINEPREFIX, TW_BUILD, TW_SOURCE,
#      TW_WINE and DISPLAY set (exit 0 pass, anything else fail: a case never
#      skips, since every tool it needs comes from scripts/setup-deps).
# Ends with "N passed, N failed" and exits 1 when anything failed.
# TW_WINE_KEEP=1 keeps the prefix for a look; WINEDEBUG passes through.
set -uo pipefail

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 BUILD_DIR (the windows build folder)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

case_timeout=${TW_WINE_CASE_TIMEOUT:-300}
test_timeout=${TW_WINE_TEST_TIMEOUT:-600}

# wine64 runs 64-bit programs directly; Debian's wine wrapper also does, but
# warns on every start when the 32-bit half is not installed.
if [ -z "${TW_WINE:-}" ]; then
  if command -v wine64 >/dev/null; then TW_WINE=$(command -v wine64)
  elif [ -x /usr/lib/wine/wine64 ]; then TW_WINE=/usr/lib/wine/wine64
  else TW_WINE=$(command -v wine || true)
  fi
fi
wineserver=wineserver
[ -x /usr/lib/wine/wineserver64 ] && wineserver=/usr/lib/wine/wineserver64
for tool in "$TW_WINE" wineboot "$wineserver" Xvfb x86_64-w64-mingw32-objdump; do
  if [ -z "$tool" ] || ! command -v "$tool" >/dev/null; then
    echo "run.sh: ${tool:-wine} is missing (scripts/setup-deps installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tw-wine.XXXXXX")
export WINEPREFIX="$work/prefix"
export WINEARCH=win64
# No Mono or Gecko installer dialogs during set-up.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=${WINEDEBUG:--all}
export TW_WINE TW_BUILD="$build" TW_SOURCE="$source_dir"

xvfb_pid=
cleanup() {
  WINEPREFIX="$WINEPREFIX" "$wineserver" -k >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  if [ "${TW_WINE_KEEP:-0}" = 1 ]; then
    echo "run.sh: prefix kept in $WINEPREFIX"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A display of our own: Xvfb picks a free number and writes it when ready.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "run.sh: Xvfb did not start:"; cat "$work/xvfb.log"
  exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"

start=$SECONDS
# A server that stays up between programs: later starts take milliseconds.
# It has to come before wineboot, since a second server does not take over
# a running one. Debian's wineserver wrapper adds -p0; call the binary.
mkdir -p "$WINEPREFIX"
"$wineserver" -p
if ! wineboot -i >"$work/wineboot.log" 2>&1; then
  echo "run.sh: wineboot failed:"; cat "$work/wineboot.log"
  exit 1
fi
# A program that crashes prints its backtrace and ends, instead of waiting
# for someone to close the crash dialog.
if ! "$TW_WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
     >>"$work/wineboot.log" 2>&1; then
  echo "run.sh: cannot switch the crash dialog off:"; cat "$work/wineboot.log"
  exit 1
fi
# Wine's prefix calls itself "Microsoft Windows 7", a name the program's
# product table does not know (its start-up would stop at the unsupported-
# Windows question); name the product as Windows 7 itself does.
if ! "$TW_WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion' /v ProductName \
     /t REG_SZ /d 'Windows 7 Professional' /f >>"$work/wineboot.log" 2>&1; then
  echo "run.sh: cannot set the product name:"; cat "$work/wineboot.log"
  exit 1
fi
echo "run.sh: prefix ready in $((SECONDS - start)) s (display $DISPLAY)"

passed=0 failed=0
failures=()
item_start=$SECONDS
record() {  # <name> <exit code> <output file>
  local took="$((SECONDS - item_start)) s"
  item_start=$SECONDS
  case "$2" in
    0) passed=$((passed + 1)); echo "  ok      $1 ($took)" ;;
    *)
      failed=$((failed + 1)); failures+=("$1")
      echo "  FAILED  $1 (exit code $2)"
      sed 's/^/    | /' "$3"
      ;;
  esac
}

exes() {  # the programs of the build, not CMake's own probes
  find "$build" -name "$1" -type f -not -path "*/CMakeFiles/*" | sort
}

# TW_WINE_ONLY=<name> runs only the cases whose file name holds it (a quick
# look at one case while working on it; CI runs everything).
only=${TW_WINE_ONLY:-}
if [ -z "$only" ]; then
echo "== program files"
for exe in $(exes twyndor.exe) $(exes twyninst.exe); do
  "$here/pe_check.sh" --deliverable "$exe" >"$work/out" 2>&1
  record "pe_check $(basename "$exe")" $? "$work/out"
done
others=$(exes '*.exe' | grep -v -e '/twyndor\.exe$' -e '/twyninst\.exe$')
if [ -n "$others" ]; then
  # shellcheck disable=SC2086
  "$here/pe_check.sh" $others >"$work/out" 2>&1
  record "pe_check of the test programs" $? "$work/out"
fi
for deliverable in twyndor.exe twyninst.exe; do
  if [ -z "$(exes "$deliverable")" ]; then
    echo "$deliverable is not in $build" >"$work/out"
    record "build holds $deliverable" 1 "$work/out"
  fi
done

echo "== test programs"
test_programs=$(exes '*_tests.exe')
if [ -z "$test_programs" ]; then
  echo "no *_tests.exe in $build (did the build fail?)" >"$work/out"
  record "test programs built" 1 "$work/out"
fi
for exe in $test_programs; do
  (cd "$(dirname "$exe")" &&
     timeout "$test_timeout" "$TW_WINE" "$exe" --gtest_brief=1) >"$work/out" 2>&1
  code=$?
  sed -i 's/\r$//' "$work/out"  # the Windows console's line ends
  # A run that printed no summary did not get through its tests.
  if [ $code = 0 ] && ! grep -q "PASSED" "$work/out"; then code=1; fi
  counts=$(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$work/out" || echo 'no summary')
  gaps=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?\.$/, \1 skipped/p' "$work/out")
  record "$(basename "$exe") ($counts$gaps)" $code "$work/out"
done

echo "== start and exit"
# With no arguments twyndor.exe gets through start-up and waits for its user:
# it must still be running after a while, and is then ended.
exe=$(exes twyndor.exe | head -n 1)
if [ -n "$exe" ]; then
  (cd "$(dirname "$exe")" && timeout 15 "$TW_WINE" "$exe") >"$work/out" 2>&1
  code=$?
  if [ $code = 124 ]; then code=0; else echo "ended with $code during start-up" >>"$work/out"; code=1; fi
  "$TW_WINE" taskkill /f /im twyndor.exe >/dev/null 2>&1
  record "twyndor.exe starts and waits for its user" $code "$work/out"
fi
# The installer shows its wizard and waits for its user just as well.
exe=$(exes twyninst.exe | head -n 1)
if [ -n "$exe" ]; then
  (cd "$(dirname "$exe")" && timeout 15 "$TW_WINE" "$exe") >"$work/out" 2>&1
  code=$?
  if [ $code = 124 ]; then code=0; else echo "ended with $code during start-up" >>"$work/out"; code=1; fi
  "$TW_WINE" taskkill /f /im twyninst.exe >/dev/null 2>&1
  record "twyninst.exe starts and waits for its user" $code "$work/out"
fi

fi

echo "== cases"
for case_file in "$here"/cases/*.sh; do
  [ -e "$case_file" ] || continue
  [ -z "$only" ] || [[ $(basename "$case_file") == *"$only"* ]] || continue
  timeout "$case_timeout" bash "$case_file" >"$work/out" 2>&1
  code=$?
  [ $code = 124 ] && echo "case still running after $case_timeout s" >>"$work/out"
  record "case $(basename "$case_file" .sh)" $code "$work/out"
done

echo "run.sh: $((SECONDS - start)) s after the prefix was made"
[ ${#failures[@]} -eq 0 ] || echo "run.sh: failed: ${failures[*]}"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
