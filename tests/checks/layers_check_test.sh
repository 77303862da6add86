#!/usr/bin/env bash
# The layers check on a tree of its own: a back end that stands on what it may passes; one
# that reaches a sibling, by an include or in CMake, fails with the file and line named.
set -euo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
git -C "$tree" init -q
put() { mkdir -p "$tree/$(dirname "$1")"; printf '%s\n' "${@:2}" >"$tree/$1"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

put platform/common/tone.h '#pragma once'
put platform/posix/clock.h '#pragma once'
put platform/terminal/display.cpp '#include "platform/posix/clock.h"' '#include "platform/common/tone.h"'
put platform/web/page.cpp '#include "platform/common/tone.h"' '#include "sound/speaker_device.h"'
put platform/web/CMakeLists.txt 'add_library(keyclack_web page.cpp)' \
  'target_link_libraries(keyclack_web PUBLIC keyclack_common keyclack_sound)'
put sound/speaker_device.h '#pragma once'
out=$("$check" "$tree" 2>&1) || fail "a tree that runs downward was refused: $out"

put platform/web/keys.cpp '#include <string>' '#include "platform/terminal/pc_keys.h"'
put platform/audio/engine.cpp '#include "platform/terminal/display.h"'
put platform/terminal/keys.cpp '#include "platform/system/services.h"'
put platform/web/CMakeLists.txt 'add_library(keyclack_web page.cpp ../audio/tone_renderer.cpp)' \
  'target_link_libraries(keyclack_web PUBLIC keyclack_terminal)' \
  '# ../terminal/cp437.cpp in a comment is no use of it' \
  'target_sources(keyclack_web PRIVATE ${PROJECT_SOURCE_DIR}/platform/posix/clock.cpp)'
if out=$("$check" "$tree" 2>&1); then fail "siblings' includes passed: $out"; fi
for expected in \
  'platform/web/keys.cpp:2: includes "platform/terminal/pc_keys.h"' \
  'platform/audio/engine.cpp:1: includes "platform/terminal/display.h"' \
  'platform/terminal/keys.cpp:1: includes "platform/system/services.h"' \
  'platform/web/CMakeLists.txt:1: names "../audio/tone_renderer.cpp"' \
  'platform/web/CMakeLists.txt:2: names the target keyclack_terminal' \
  'platform/web/CMakeLists.txt:4: names "platform/posix/clock.cpp"'; do
  grep -qF "$expected" <<<"$out" || fail "not named: $expected; the check said: $out"
done
if grep -q 'CMakeLists.txt:3' <<<"$out"; then fail "a comment was taken for a use: $out"; fi
[[ $(grep -c . <<<"$out") -eq 6 ]] || fail "more was refused than the six: $out"
echo "the layers check refuses each sibling's use, by file and line"
