#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test: the normal build with warnings
# as errors runs them all, the web page's in a browser among them; the builds under ASan+UBSan
# and with clang run the unit tests (the audio thread's own code among them), the terminal
# end-to-end tests and the release checks, the TSan build the unit tests and the release
# checks; then each fuzz target runs for a few seconds.
# The audio end-to-end tests (label e2e-audio) start their own private sound server and run
# one at a time; they run in the normal build only, where they take most of its time, beside
# the web page's (label e2e-web), one browser at a time with two processors to itself. Under
# TSan a signal sent to the real binary is now and then never handed to its handler (the
# program waits on at the prompt, its SIGTERM or SIGWINCH taken and lost), so the terminal
# end-to-end tests, which send them, stay out of that build.
# `run-tests.sh quick`: the format check, the layers check, one build and its unit tests, for
# the edit-build-test loop (about a minute).
set -euo pipefail
cd "$(dirname "$0")/.."
quick=false
if [ "${1-}" = quick ]; then quick=true; fi
jobs="$(nproc)"
if $quick; then scripts/install-deps.sh unit; else scripts/install-deps.sh tests; fi

echo "== format check"
if ! git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror; then
  echo "clang-format: files above need formatting" >&2
  exit 1
fi

echo "== layer check"
scripts/check-layers.sh
/usr/bin/python3 tests/checks/page_contract_check.py

# run_build DIR [--target TARGET] [CMAKE_OPTION...]
run_build() {
  local dir="$1" target=(); shift
  if [ "${1-}" = --target ]; then target=(--target "$2"); shift 2; fi
  echo "== build $dir"
  cmake -S . -B "$dir" -DKEYCLACK_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" "${target[@]}"
}

if $quick; then
  run_build build-quick -DCMAKE_BUILD_TYPE=Debug -DKEYCLACK_BENCH=OFF
  echo "== unit tests"
  ctest --test-dir build-quick --output-on-failure -j"$jobs" --timeout 120 -L unit
  exit 0
fi

echo "== web page"
scripts/build-web.sh
# The browser driver from the lock file; it uses Debian's chromium and downloads none.
PUPPETEER_SKIP_DOWNLOAD=1 npm ci --prefix tests/e2e/web --no-audit --no-fund --silent

run_build build-ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEYCLACK_WEB_E2E=ON \
  -DKEYCLACK_WEB_SITE="$PWD/build-web/site"
echo "== tests"
ctest --test-dir build-ci --output-on-failure -j"$jobs" --timeout 300

# What the builds after the first one run.
checked='unit|e2e-terminal|release'

run_build build-asan -DCMAKE_BUILD_TYPE=Debug -DKEYCLACK_SANITIZE=ON -DKEYCLACK_BENCH=OFF
echo "== tests under ASan+UBSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 300 -L "$checked"

run_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DKEYCLACK_TSAN=ON -DKEYCLACK_BENCH=OFF
echo "== tests under TSan"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
  --timeout 300 -L 'unit|release'

if ! command -v clang++ >/dev/null; then
  echo "== clang++ not found: no clang build, no fuzz targets" >&2
  exit 0
fi
run_build build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests, clang build"
ctest --test-dir build-clang --output-on-failure -j"$jobs" --timeout 300 -L "$checked"

run_build build-fuzz --target fuzz_targets -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEYCLACK_FUZZ=ON -DKEYCLACK_BENCH=OFF
echo "== fuzz targets, a few seconds each"
ctest --test-dir build-fuzz --output-on-failure -j"$jobs" -L fuzz
