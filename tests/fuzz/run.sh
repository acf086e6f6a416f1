#!/bin/sh
# Builds the fuzz targets with clang and runs each for a bounded time.
#   tests/fuzz/run.sh <seconds> <build folder>
# Both targets start from the hives in tests/fuzz/corpus/seeds/ and the
# regression inputs in tests/fuzz/corpus/regressions/; new inputs go to <build folder>/corpus/<target>, crash
# inputs to <build folder>/artifacts/ (copy them to corpus/regressions/ to
# keep them). Exits non-zero when a target finds a fault.
set -eu
seconds=${1:?usage: run.sh <seconds> <build folder>}
build=${2:?usage: run.sh <seconds> <build folder>}
targets="hive_model_fuzz hive_file_fuzz pe_version_fuzz ini_scan_fuzz bcd_listing_fuzz"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

cmake -S "$root" -B "$build" -G Ninja -DTW_PLATFORM=host -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTW_FUZZ=ON -DTW_TESTS=OFF >/dev/null
cmake --build "$build" --target $targets

# Seeds per target: hives for the hive readers, the version-resource
# fixtures for the PE reader, bcdedit listings for their reader, nothing for
# the INI scanner.
seeds_for() {
  case $1 in
    hive_*) echo "$here/corpus/seeds" ;;
    pe_version_fuzz) echo "$root/tests/fixtures/pe_version" ;;
    bcd_listing_fuzz) echo "$root/tests/fixtures/bcd_listings" ;;
    *) echo "" ;;
  esac
}

# The targets run side by side, each for the given time.
mkdir -p "$build/artifacts"
pids=""
for target in $targets; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  echo "== $target: $seconds s"
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=262144 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$work" $(seeds_for "$target") "$here/corpus/regressions" >"$build/$target.log" 2>&1 &
  pids="$pids $!:$target"
done
status=0
for entry in $pids; do
  pid=${entry%%:*}; target=${entry#*:}
  if ! wait "$pid"; then
    status=1
    echo "$target found a fault; see $build/$target.log and $build/artifacts/"
    tail -n 40 "$build/$target.log"
  fi
  printf '%s: ' "$target"
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$build/$target.log" | tr '\n' ' '
  echo
done
exit $status
