#!/usr/bin/env bash
# Installs what is needed, builds the trainer and runs it on this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh trainer
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKEYCLACK_TESTS=OFF -DKEYCLACK_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target keyclack
exec build/app/keyclack
