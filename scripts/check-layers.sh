#!/usr/bin/env bash
# Fails naming the file and line of any include, and of any CMake line, that reaches a folder
# the folder it is in does not stand on. A folder may use its own files and those of the
# folders below it; tests and benchmarks may use anything. `check-layers.sh ROOT` checks the
# git tree at ROOT instead of this one.
#
# Each folder, then the folders right below it (what those stand on comes with them). The
# platform's back ends stand side by side and never use one another: what the back ends of
# both builds share is platform/common; the Linux ones stand on platform/posix as well, the
# operating system's monotonic clock and whole writes.
below=(
  "base:"
  "console: base"
  "sound: base"
  "trainer: console sound"
  "program: trainer"
  "platform/common: console sound"
  "platform/posix:"
  "platform/system: console platform/posix"
  "platform/terminal: platform/common platform/posix"
  "platform/audio: platform/common platform/posix"
  "platform/web: platform/common"
  "app: program platform/system platform/terminal platform/audio platform/web"
  "tests:"
  "bench:"
)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

declare -A direct stands
for entry in "${below[@]}"; do direct[${entry%%:*}]=${entry#*:}; done
# Everything a folder stands on, and the folder a CMake target is named after (keyclack_web and
# keyclack_web_renderer are platform/web's).
declare -A targetFolder
closure() {
  local folder=$1 under
  for under in ${direct[$folder]}; do
    if [[ " ${stands[$2]-} " != *" $under "* ]]; then
      stands[$2]+=" $under"
      closure "$under" "$2"
    fi
  done
}
for folder in "${!direct[@]}"; do
  stands[$folder]=""
  closure "$folder" "$folder"
  targetFolder[${folder##*/}]=$folder
done

# The folder a path lies in: platform's back ends are folders of their own.
folderOf() {
  local path=$1
  if [[ $path == platform/*/* || ($path == platform/* && -d $path) ]]; then
    path=${path#platform/}
    echo "platform/${path%%/*}"
  else
    echo "${path%%/*}"
  fi
}

status=0
# check FILE LINE WHAT TO-FOLDER
check() {
  local from
  from=$(folderOf "$1")
  if [[ $4 == "$from" ]]; then return; fi
  if [[ ! -v direct[$4] ]]; then
    echo "$1:$2: $3, from folder '$4', which has no layer" >&2
    status=1
  elif [[ " ${stands[$from]} " != *" $4 "* ]]; then
    echo "$1:$2: $3: '$from' does not stand on '$4'" >&2
    status=1
  fi
}

while IFS= read -r file; do
  [[ -f $file ]] || continue
  from=$(folderOf "$file")
  [[ -v direct[$from] ]] || { echo "$file: folder '$from' has no layer in $0" >&2; status=1; continue; }
  [[ $from == tests || $from == bench ]] && continue
  while IFS=: read -r line included; do
    check "$file" "$line" "includes \"$included\"" "$(folderOf "$included")"
  done < <(awk 'match($0, /^[ \t]*#[ \t]*include[ \t]*"[^"]+\/[^"]+"/) {
                 text = substr($0, RSTART, RLENGTH); sub(/^[^"]*"/, "", text); sub(/"$/, "", text)
                 print FNR ":" text }' "$file")
done < <(git ls-files --cached --others --exclude-standard '*.h' '*.cpp')

# CMake files name other folders by their targets (keyclack_NAME), by paths relative to their own
# folder (../NAME/...) and by paths from the top (${PROJECT_SOURCE_DIR}/NAME/...).
while IFS= read -r file; do
  [[ -f $file ]] || continue
  from=$(folderOf "$file")
  [[ -v direct[$from] && $from != tests && $from != bench ]] || continue
  here=$(dirname "$file")
  while IFS=: read -r line kind name; do
    case $kind in
      target)
        [[ -v targetFolder[$name] ]] || continue
        check "$file" "$line" "names the target keyclack_$name" "${targetFolder[$name]}"
        ;;
      relative)
        path=$(realpath -m --relative-to=. "$here/$name")
        check "$file" "$line" "names \"$name\"" "$(folderOf "$path")"
        ;;
      top)
        check "$file" "$line" "names \"$name\"" "$(folderOf "$name")"
        ;;
    esac
  done < <(awk '{
           sub(/#.*/, "")
           text = $0
           while (match(text, /keyclack_[a-z0-9]+/)) {
             print FNR ":target:" substr(text, RSTART + 9, RLENGTH - 9); text = substr(text, RSTART + RLENGTH)
           }
           text = $0
           while (match(text, /(^|[^A-Za-z0-9_.])\.\.\/[A-Za-z0-9_.\/-]+/)) {
             ref = substr(text, RSTART, RLENGTH); sub(/^[^.]/, "", ref)
             print FNR ":relative:" ref; text = substr(text, RSTART + RLENGTH)
           }
           text = $0
           while (match(text, /\$\{(PROJECT|CMAKE)_SOURCE_DIR\}\/[A-Za-z0-9_.\/-]+/)) {
             ref = substr(text, RSTART, RLENGTH); sub(/^[^}]*}\//, "", ref)
             print FNR ":top:" ref; text = substr(text, RSTART + RLENGTH)
           }
         }' "$file")
done < <(git ls-files --cached --others --exclude-standard '*CMakeLists.txt' '*.cmake')

if ((status == 0)); then echo "layers: every include and every CMake name runs downward"; fi
exit $status
