#!/usr/bin/env bash
# Installs the Debian packages the build, the trainer and the tests need.
set -euo pipefail
packages=(
  build-essential cmake pkg-config clang-format
  clang libclang-rt-dev  # the second compiler, and the runtimes of -fsanitize=fuzzer
  libgtest-dev libgmock-dev
  libasound2-dev libasound2-plugins libpulse-dev
  libvterm-dev
  libncurses-dev
  pulseaudio pulseaudio-utils
  dpkg-dev man-db groff-base bsdextrautils
  lintian devscripts  # the release check: lintian on the package, hardening-check on the binary
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
