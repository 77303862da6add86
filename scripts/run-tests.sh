#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test: the normal build with warnings
# as errors (with the web page's tests in a browser), the same tests under ASan+UBSan, the
# threaded parts under TSan, the tests again built with clang, and each fuzz target for a few
# seconds. The end-to-end tests start their own private sound server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs="$(nproc)"

echo "== format check"
if ! git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror; then
  echo "clang-format: files above need formatting" >&2
  exit 1
fi

echo "== layer check"
scripts/check-layers.sh

# run_build DIR [--target TARGET] [CMAKE_OPTION...]
run_build() {
  local dir="$1" target=(); shift
  if [ "${1-}" = --target ]; then target=(--target "$2"); shift 2; fi
  echo "== build $dir"
  cmake -S . -B "$dir" -DKEYCLACK_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" "${target[@]}"
}

echo "== web page"
scripts/build-web.sh
# The browser driver from the lock file; it uses Debian's chromium and downloads none.
PUPPETEER_SKIP_DOWNLOAD=1 npm ci --prefix tests/e2e/web --no-audit --no-fund --silent

run_build build-ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEYCLACK_WEB_E2E=ON \
  -DKEYCLACK_WEB_SITE="$PWD/build-web/site"
echo "== tests"
ctest --test-dir build-ci --output-on-failure -j"$jobs" --timeout 300

run_build build-asan -DCMAKE_BUILD_TYPE=Debug -DKEYCLACK_SANITIZE=ON -DKEYCLACK_BENCH=OFF
echo "== tests under ASan+UBSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 300

run_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DKEYCLACK_TSAN=ON -DKEYCLACK_BENCH=OFF
echo "== threaded tests under TSan"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
  --timeout 300 -L unit

if ! command -v clang++ >/dev/null; then
  echo "== clang++ not found: no clang build, no fuzz targets" >&2
  exit 0
fi
run_build build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests, clang build"
ctest --test-dir build-clang --output-on-failure -j"$jobs" --timeout 300

run_build build-fuzz --target fuzz_targets -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEYCLACK_FUZZ=ON -DKEYCLACK_BENCH=OFF
echo "== fuzz targets, a few seconds each"
ctest --test-dir build-fuzz --output-on-failure -j"$jobs" -L fuzz
