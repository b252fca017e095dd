#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each of them: fuzz.sh [SECONDS] [-runs=N ...].
# The targets run side by side; the run fails when any of them finds a crash.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
dir="$here/build-fuzz"
CC=clang CXX=clang++ cmake -S "$here" -B "$dir" -DNODETERM_FUZZ=ON -DNODETERM_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)"

pids=()
for name in gateway_line receive_path node_file; do
  work="$dir/corpus-$name"
  mkdir -p "$work" "$dir/artifacts-$name"
  cp -n "$here/fuzz/corpus/$name/"* "$work/" 2>/dev/null || true
  "$dir/fuzz/fuzz_$name" "$work" -max_total_time="$seconds" -max_len=4500 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts-$name/" "$@" >"$dir/fuzz_$name.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
  name=$(echo gateway_line receive_path node_file | cut -d' ' -f$((i + 1)))
  if wait "${pids[$i]}"; then
    echo "fuzz_$name: clean, $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$dir/fuzz_$name.log" | grep -o '[0-9]*$') executions"
  else
    echo "fuzz_$name: FAILED (log: $dir/fuzz_$name.log)"
    tail -n 40 "$dir/fuzz_$name.log"
    status=1
  fi
done
exit $status
