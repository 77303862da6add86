#!/usr/bin/env bash
# Long fuzz runs: builds the fuzz targets (clang, ASan+UBSan) and runs each for RUNS executions,
# one at a time, niced, as a single libFuzzer job; then prints each one's executions, rate,
# time and crashes. The corpora grow in build-fuzz/tests/fuzz/found/, crashes land in
# build-fuzz/tests/fuzz/crashes/, the logs in build-fuzz/tests/fuzz/long-runs/.
#
#   scripts/run-fuzzers.sh [RUNS [TARGET...]]     RUNS defaults to 10000000, TARGET to all
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-10000000}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(key_decoder line_editor line_input tone_pattern)

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKEYCLACK_FUZZ=ON -DKEYCLACK_BENCH=OFF -DKEYCLACK_WERROR=ON >/dev/null
cmake --build build-fuzz -j2 --target fuzz_targets >/dev/null

out="$PWD/build-fuzz/tests/fuzz"
logs="$out/long-runs"
mkdir -p "$logs"
status=0
summary=()
for target in "${targets[@]}"; do
  log="$logs/$target.log"
  echo "== fuzz_$target: $runs runs (log $log)"
  start=$(date +%s)
  # -jobs=1 runs the fuzzer as one child that writes fuzz-0.log where it starts.
  if (cd "$logs" && rm -f fuzz-0.log &&
    nice -n 19 "$out/run_fuzz_$target" -jobs=1 -runs="$runs" >/dev/null 2>&1); then
    crashed=no
  else
    crashed=yes
    status=1
  fi
  seconds=$(($(date +%s) - start))
  mv "$logs/fuzz-0.log" "$log"
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  summary+=("fuzz_$target: ${executions:-?} executions, ${rate:-?} exec/s, ${seconds} s, crash: $crashed")
  if [ "$crashed" = yes ]; then grep -m1 -A3 -E 'invariant broken|ERROR:' "$log" >&2 || true; fi
done
printf '%s\n' "${summary[@]}"
exit $status
