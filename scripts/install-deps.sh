#!/usr/bin/env bash
# Installs the Debian packages the build, the trainer and the tests need; with `web`, only
# those the web page's build needs.
set -euo pipefail
web_packages=(
  cmake make
  emscripten   # the compiler for WebAssembly, with Debian's node modules its optimizer needs
  fonts-pc     # the PC font the page draws its grid in
)
packages=(
  build-essential cmake pkg-config clang-format
  clang libclang-rt-dev  # the second compiler, and the runtimes of -fsanitize=fuzzer
  libgtest-dev libgmock-dev
  libasound2-dev libasound2-plugins libpulse-dev
  libvterm-dev
  libncurses-dev
  pulseaudio pulseaudio-utils
  pipewire pipewire-pulse pipewire-media-session  # the other sound server the tests run
  dpkg-dev man-db groff-base bsdextrautils
  lintian devscripts  # the release check: lintian on the package, hardening-check on the binary
  "${web_packages[@]}"
  chromium     # the browsers the page's tests drive
  firefox-esr
  python3      # its http.server is the plain static host the page is tested on
)
if [ "${1-}" = web ]; then packages=("${web_packages[@]}"); fi
# npm comes with some builds of node; Debian's own package only where there is none.
if [ "${1-}" != web ] && ! command -v npm >/dev/null; then packages+=(npm); fi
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
