#!/usr/bin/env bash
# Long fuzz runs: builds the fuzz targets (clang, ASan+UBSan) and runs each for RUNS executions,
# one at a time, niced, split over JOBS libFuzzer jobs that share the corpus (one by
# default); then prints each one's executions (all jobs together), rate, time and crashes. The corpora grow in build-fuzz/tests/fuzz/found/, crashes land in
# build-fuzz/tests/fuzz/crashes/, the logs in build-fuzz/tests/fuzz/long-runs/.
#
#   [JOBS=N] scripts/run-fuzzers.sh [RUNS [TARGET...]]     RUNS defaults to 10000000, TARGET to all
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-10000000}"
jobs="${JOBS:-1}"
shift || true
targets=("$@")
# Every target there is, each named after its source, tests/fuzz/<what>_fuzz.cpp.
if ! ((${#targets[@]})); then
  for source in tests/fuzz/*_fuzz.cpp; do
    name="${source##*/}"
    targets+=("${name%_fuzz.cpp}")
  done
fi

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
  echo "== fuzz_$target: $runs runs in $jobs job(s) (log $log)"
  start=$(date +%s)
  # Each job runs as a child that writes fuzz-<job>.log where it starts.
  if (cd "$logs" && rm -f fuzz-*.log &&
    nice -n 19 "$out/run_fuzz_$target" -jobs="$jobs" -workers="$jobs" \
      -runs=$(((runs + jobs - 1) / jobs)) >/dev/null 2>&1); then
    crashed=no
  else
    crashed=yes
    status=1
  fi
  seconds=$(($(date +%s) - start))
  for ((job = 0; job < jobs; job++)); do
    echo "== job $job"
    cat "$logs/fuzz-$job.log" || true
  done >"$log"
  rm -f "$logs"/fuzz-*.log
  # A job's crash shows in its log even where the parent's status hides it.
  if grep -qE 'invariant broken|ERROR: |runtime error:' "$log"; then
    crashed=yes
    status=1
  fi
  executions=$(awk '/^stat::number_of_executed_units:/ { n += $2 } END { print n }' "$log")
  rate=$(awk '/^stat::average_exec_per_sec:/ { n += $2 } END { print n }' "$log")
  summary+=("fuzz_$target: ${executions:-?} executions, ${rate:-?} exec/s, ${seconds} s, crash: $crashed")
  if [ "$crashed" = yes ]; then grep -m1 -A3 -E 'invariant broken|ERROR:' "$log" >&2 || true; fi
done
printf '%s\n' "${summary[@]}"
exit $status
