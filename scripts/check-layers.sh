#!/usr/bin/env bash
# Fails naming the file and line of any include that runs up the layers. A folder may
# include its own headers and those of the layers below it; tests and benchmarks may
# include anything. The order, bottom first, with the folders of one layer side by side:
layers=(
  "base"
  "console sound"
  "trainer"
  "program platform"
  "app"
  "tests bench"
)
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done

status=0
while IFS= read -r file; do
  from=${file%%/*}
  [[ -v rank[$from] ]] || { echo "$file: folder '$from' has no layer in $0" >&2; status=1; continue; }
  [[ $from == tests || $from == bench ]] && continue
  while IFS=: read -r line included; do
    to=${included%%/*}
    [[ $to == "$from" ]] && continue
    if [[ ! -v rank[$to] ]]; then
      echo "$file:$line: includes \"$included\" from folder '$to', which has no layer" >&2
      status=1
    elif ((rank[$to] >= rank[$from])); then
      echo "$file:$line: includes \"$included\": '$to' is not below '$from'" >&2
      status=1
    fi
  done < <(awk 'match($0, /^[ \t]*#[ \t]*include[ \t]*"[^"]+\/[^"]+"/) {
                 text = substr($0, RSTART, RLENGTH); sub(/^[^"]*"/, "", text); sub(/"$/, "", text)
                 print FNR ":" text }' "$file")
done < <(git ls-files --cached --others --exclude-standard '*.h' '*.cpp')
if ((status == 0)); then echo "layers: every include runs downward"; fi
exit $status
