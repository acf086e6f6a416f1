#!/bin/sh
# Builds the hive fuzz targets with clang and runs each for a bounded time.
#   tests/fuzz/run.sh <seconds> <build folder>
# Both targets start from the hives in tests/fuzz/corpus/seeds/ and the
# regression inputs in tests/fuzz/corpus/regressions/; new inputs go to <build folder>/corpus/<target>, crash
# inputs to <build folder>/artifacts/ (copy them to corpus/regressions/ to
# keep them). Exits non-zero when a target finds a fault.
set -eu
seconds=${1:?usage: run.sh <seconds> <build folder>}
build=${2:?usage: run.sh <seconds> <build folder>}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

cmake -S "$root" -B "$build" -G Ninja -DTW_PLATFORM=host -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTW_FUZZ=ON -DTW_TESTS=OFF >/dev/null
cmake --build "$build" --target hive_model_fuzz hive_file_fuzz

status=0
mkdir -p "$build/artifacts"
for target in hive_model_fuzz hive_file_fuzz; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  echo "== $target: $seconds s"
  if ! "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=262144 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$work" "$here/corpus/seeds" "$here/corpus/regressions" 2>"$build/$target.log"; then
    status=1
    echo "$target found a fault; see $build/$target.log and $build/artifacts/"
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$build/$target.log" || true
done
exit $status
