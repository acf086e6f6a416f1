#!/usr/bin/env bash
# A full drive under the real Win32 layer: a 1 MiB tmpfs mapped as drive T:
# of the prefix; win32_tests.exe's disk-full test writes and copies onto it.
# Needs root (mount); skipped where a tmpfs cannot be mounted.
set -u
: "${TW_BUILD:?}" "${TW_WINE:?}" "${WINEPREFIX:?}"

exe=$(find "$TW_BUILD" -name win32_tests.exe -type f -print -quit 2>/dev/null)
if [ -z "$exe" ]; then
  echo "skip: win32_tests.exe not built in $TW_BUILD"
  exit 77
fi
small=$(mktemp -d)
if ! mount -t tmpfs -o size=1m tmpfs "$small" 2>/dev/null; then
  rmdir "$small"
  echo "skip: cannot mount a tmpfs here (needs root)"
  exit 77
fi
drive="$WINEPREFIX/dosdevices/t:"
cleanup() {
  rm -f "$drive"
  umount "$small" && rmdir "$small"
}
trap cleanup EXIT
if [ -e "$drive" ]; then
  echo "drive T: is taken in the prefix"
  exit 1
fi
ln -s "$small" "$drive"

out=$(TW_FULL_DRIVE=T: timeout 120 "$TW_WINE" "$exe" --gtest_brief=1 \
        --gtest_filter='*AFullDriveFailsWritesAndCopiesWith112' 2>&1 | tr -d '\r')
code=$?
echo "$out"
# The test skips itself without the drive: make sure it got to its checks.
if grep -q "needs a small drive" <<<"$out"; then
  echo "FAIL: the test did not see TW_FULL_DRIVE"
  exit 1
fi
exit $code
