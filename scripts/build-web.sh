#!/usr/bin/env bash
# Installs what is needed and builds the web page into build-web/site/: index.html and only
# static files beside it, to be served by any static file host as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh web
# Emscripten's optimizer needs acorn, which Debian installs among its shared node modules.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DKEYCLACK_WERROR=ON >/dev/null
cmake --build build-web -j"$(nproc)"
echo "the page: build-web/site/index.html"
