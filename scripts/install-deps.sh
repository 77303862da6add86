#!/usr/bin/env bash
# Installs the Debian packages of the sets named (with `sudo` when not run as root):
#   trainer  build and run the terminal trainer
#   web      build the web page
#   unit     the format check, the layers check and the unit tests (the trainer's set too)
#   tests    everything the whole test command needs (every set above, and more)
# With no set named, `tests`.
set -euo pipefail
trainer=(
  build-essential cmake pkg-config
  libncurses-dev                   # terminfo, the terminal's description
  libasound2-dev libpulse-dev      # the sound back ends (loaded when first opened)
)
web=(
  cmake make
  emscripten   # the compiler for WebAssembly, with Debian's node modules its optimizer needs
  fonts-pc     # the PC font the page draws its grid in
  python3      # draws the page's icons; its http.server serves the page
)
unit=(
  "${trainer[@]}" clang-format
  libgtest-dev libgmock-dev
  libvterm-dev  # the terminal emulator the tests read the trainer's screen back with
)
tests=(
  "${unit[@]}" "${web[@]}"
  clang libclang-rt-dev  # the second compiler, and the runtimes of -fsanitize=fuzzer
  libasound2-plugins
  pulseaudio pulseaudio-utils
  pipewire pipewire-pulse pipewire-media-session  # the other sound server the tests run
  dpkg-dev man-db groff-base bsdextrautils
  lintian devscripts  # the release check: lintian on the package, hardening-check on the binary
  chromium     # the browsers the page's tests drive
  firefox-esr
)
sets=("$@")
((${#sets[@]})) || sets=(tests)
packages=()
for set in "${sets[@]}"; do
  case "$set" in
    trainer) packages+=("${trainer[@]}") ;;
    web) packages+=("${web[@]}") ;;
    unit) packages+=("${unit[@]}") ;;
    tests)
      packages+=("${tests[@]}")
      # npm comes with some builds of node; Debian's own package only where there is none.
      command -v npm >/dev/null || packages+=(npm)
      ;;
    *) echo "install-deps.sh: no set '$set' (trainer, web, unit, tests)" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    $(printf '%s\n' "${missing[@]}" | sort -u)
fi
