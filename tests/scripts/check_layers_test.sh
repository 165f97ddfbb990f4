#!/usr/bin/env bash
# scripts/check_layers.sh on a copy of the sources: it passes on them as
# they are, and fails, naming the file, on each upward include planted in
# the copy.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
copy="$(mktemp -d "${TMPDIR:-/tmp}/quillon-layers.XXXXXX")"
trap 'rm -rf "$copy"' EXIT
check="$repo/scripts/check_layers.sh"

fresh() {
  rm -rf "${copy:?}"/*
  (cd "$repo" && find medialib protocols engine preview widgets app tools \( -name '*.cpp' -o -name '*.h' \) \
    -exec cp --parents -t "$copy" {} +)
}

fresh
bash "$check" "$copy" >/dev/null || { echo "FAIL: the sources as they are do not pass" >&2; exit 1; }

# FILE, INCLUDE: the line is added to FILE; the check must fail and name it.
plant() {
  fresh
  printf '#include "%s"\n' "$2" >>"$copy/$1"
  local out rc=0
  out="$(bash "$check" "$copy" 2>&1)" || rc=$?
  if [[ $rc -eq 0 ]]; then
    echo "FAIL: $1 including $2 passed" >&2
    exit 1
  fi
  if [[ $out != *"$1:"*"$2"* ]]; then
    echo "FAIL: the report does not name $1 and $2: $out" >&2
    exit 1
  fi
  echo "ok: $1 including $2 fails"
}

plant medialib/av_error.cpp protocols/media_registry.h
plant protocols/air_input.cpp engine/packet_queue.h
plant engine/av_player.h widgets/av_view.h
plant preview/preview_decoder.cpp engine/av_player.h
plant widgets/av_view.cpp app/window/main_window.h
plant engine/clock.cpp tests/fixtures.h
plant app/settings/app_settings.cpp app/window/main_window.h
plant tools/quillon_cli.cpp app/playback/track_list.h
