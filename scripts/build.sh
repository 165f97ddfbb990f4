#!/usr/bin/env bash
# Configures and builds Quillon with CMake and Ninja.
#
#   scripts/build.sh [--sanitize | --tsan] [BUILD-DIR]
#
# BUILD-DIR defaults to build/, build-asan/ with --sanitize (AddressSanitizer
# and UndefinedBehaviorSanitizer) or build-tsan/ with --tsan (ThreadSanitizer,
# built with clang). Run scripts/setup.sh first on a new machine (with --test
# for clang).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitize=0
tsan=0
dir=""
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    --tsan) tsan=1 ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    -*) echo "build.sh: unknown option: $arg" >&2; exit 2 ;;
    *)
      if [[ -n "$dir" ]]; then echo "build.sh: one build directory only" >&2; exit 2; fi
      dir="$arg" ;;
  esac
done
if [[ $sanitize -eq 1 && $tsan -eq 1 ]]; then
  echo "build.sh: --sanitize and --tsan do not go together" >&2; exit 2
fi
if [[ -z "$dir" ]]; then
  if [[ $sanitize -eq 1 ]]; then dir="$repo/build-asan"
  elif [[ $tsan -eq 1 ]]; then dir="$repo/build-tsan"
  else dir="$repo/build"; fi
fi

if [[ $sanitize -eq 1 ]]; then san=ON; else san=OFF; fi
if [[ $tsan -eq 1 ]]; then
  # ThreadSanitizer's runtime for clang comes with the test tools.
  CC=clang CXX=clang++ cmake -S "$repo" -B "$dir" -G Ninja -DQUILLON_TSAN=ON -DQUILLON_SANITIZE=OFF
else
  cmake -S "$repo" -B "$dir" -G Ninja -DQUILLON_SANITIZE="$san"
fi
cmake --build "$dir" -j2
