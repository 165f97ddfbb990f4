#!/usr/bin/env bash
# Fails on an include that points up a layer. Each layer folder may include
# only itself and the layers below it (CMakeLists.txt lists them):
#
#   medialib <- protocols <- engine <- widgets <- app, tools
#   medialib <- preview   <- widgets
#
# and inside app/, only app/window and the composition root app/main.cpp
# include app/window. Nothing includes tests/ or bench/.
#
#   scripts/check_layers.sh [ROOT]    ROOT: the checkout (default: this one)
set -euo pipefail

root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
declare -A allowed=(
  [medialib]="medialib"
  [protocols]="protocols medialib"
  [engine]="engine protocols medialib"
  [preview]="preview medialib"
  [widgets]="widgets engine preview protocols medialib"
  [app]="app widgets engine preview protocols medialib"
  [tools]="tools widgets engine preview protocols medialib"
)
folders=(medialib protocols engine preview widgets app tools)

cd "$root"
status=0
while IFS=: read -r file line target; do
  from="${file%%/*}"
  to="${target%%/*}"
  if [[ " ${allowed[$from]} " != *" $to "* ]]; then
    echo "check_layers: $file:$line includes $target, above the $from layer" >&2
    status=1
  elif [[ $target == app/window/* && $file == app/* && $file != app/window/* && $file != app/main.cpp ]]; then
    echo "check_layers: $file:$line includes $target: only app/window and app/main.cpp include the window" >&2
    status=1
  fi
done < <(grep -rnoE --include='*.cpp' --include='*.h' \
  '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(medialib|protocols|engine|preview|widgets|app|tools|tests|bench)/[^"]*"' \
  "${folders[@]}" | sed -E 's/:[^:"]*"([^"]*)"$/:\1/')
if [[ $status -eq 0 ]]; then
  echo "check_layers: every include points down"
fi
exit $status
