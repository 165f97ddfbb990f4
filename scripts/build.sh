#!/usr/bin/env bash
# Configures and builds Quillon with CMake and Ninja.
#
#   scripts/build.sh [--sanitize] [BUILD-DIR]
#
# BUILD-DIR defaults to build/, or build-asan/ with --sanitize (AddressSanitizer
# and UndefinedBehaviorSanitizer). Run scripts/setup.sh first on a new machine.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitize=0
dir=""
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
    -*) echo "build.sh: unknown option: $arg" >&2; exit 2 ;;
    *)
      if [[ -n "$dir" ]]; then echo "build.sh: one build directory only" >&2; exit 2; fi
      dir="$arg" ;;
  esac
done
if [[ -z "$dir" ]]; then
  if [[ $sanitize -eq 1 ]]; then dir="$repo/build-asan"; else dir="$repo/build"; fi
fi

if [[ $sanitize -eq 1 ]]; then san=ON; else san=OFF; fi
cmake -S "$repo" -B "$dir" -G Ninja -DQUILLON_SANITIZE="$san"
cmake --build "$dir" -j2
