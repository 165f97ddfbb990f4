#!/usr/bin/env bash
# Configures and builds Quillon with CMake and Ninja.
#
#   scripts/build.sh [--sanitize | --tsan] [BUILD-DIR] [-- TARGET...]
#
# BUILD-DIR defaults to build/, build-asan/ with --sanitize (AddressSanitizer
# and UndefinedBehaviorSanitizer, built with clang, with the libFuzzer
# targets built from the same objects) or build-tsan/ with --tsan
# (ThreadSanitizer, built with clang). Without TARGETs everything is built.
# Run scripts/setup.sh first on a new machine (with --test for clang).
#
# Compilations go through ccache when it is installed (its default folder,
# ~/.cache/ccache), keyed on paths relative to the checkout, so that another
# checkout of the same sources reuses them; links use lld when installed.
# The configure and build times are printed, and appended to the file that
# QUILLON_TIMES names, if any, as "STAGE configure|build SECONDS" (STAGE is
# QUILLON_STAGE, or plain, asan or tsan).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitize=0
tsan=0
dir=""
targets=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --sanitize) sanitize=1 ;;
    --tsan) tsan=1 ;;
    --) shift; targets=("$@"); break ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    -*) echo "build.sh: unknown option: $1" >&2; exit 2 ;;
    *)
      if [[ -n "$dir" ]]; then echo "build.sh: one build directory only" >&2; exit 2; fi
      dir="$1" ;;
  esac
  shift
done
if [[ $sanitize -eq 1 && $tsan -eq 1 ]]; then
  echo "build.sh: --sanitize and --tsan do not go together" >&2; exit 2
fi
label=plain
if [[ $sanitize -eq 1 ]]; then label=asan; elif [[ $tsan -eq 1 ]]; then label=tsan; fi
stage="${QUILLON_STAGE:-$label}" # the name the times are recorded under
if [[ -z "$dir" ]]; then
  case "$label" in
    asan) dir="$repo/build-asan" ;;
    tsan) dir="$repo/build-tsan" ;;
    *) dir="$repo/build" ;;
  esac
fi

args=(-S "$repo" -B "$dir" -G Ninja)
if command -v ccache >/dev/null 2>&1; then
  # The clang builds keep paths in their precompiled headers: their
  # launcher makes those paths the same in every clone.
  launcher=ccache
  if [[ $label != plain ]]; then launcher="$repo/scripts/ccache_relative.sh"; fi
  args+=(-DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher")
  # Paths under the checkout are hashed relative to it, and the build folder
  # is left out of the hash, so that a fresh clone hits what another built.
  # The compiler's own dependency list (-MD) names the headers, so a miss
  # costs no extra run of the preprocessor. Precompiled headers need the two
  # sloppinesses to be cached at all.
  export CCACHE_BASEDIR="$repo"
  export CCACHE_NOHASHDIR=true
  export CCACHE_DEPEND=true
  export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
  # Qt Test defines its test's build and source folders on every file that
  # links it, for QFINDTESTDATA and QTEST_MAIN, which no test uses: left out
  # of the hash, they no longer tie the application's tests to one checkout.
  export CCACHE_IGNOREOPTIONS="-DQT_TESTCASE_BUILDDIR=* -DQT_TESTCASE_SOURCEDIR=*"
fi
if command -v ld.lld >/dev/null 2>&1; then
  args+=(-DQUILLON_LINKER=lld)
fi
case "$label" in
  asan)
    # clang, so that the fuzz targets link the objects the tests use.
    export CC=clang CXX=clang++
    args+=(-DQUILLON_SANITIZE=ON -DQUILLON_TSAN=OFF -DQUILLON_FUZZ=ON -DQUILLON_BUILD_BENCH=OFF) ;;
  tsan)
    # ThreadSanitizer's runtime for clang comes with the test tools.
    export CC=clang CXX=clang++
    args+=(-DQUILLON_TSAN=ON -DQUILLON_SANITIZE=OFF -DQUILLON_BUILD_BENCH=OFF) ;;
  *)
    args+=(-DQUILLON_SANITIZE=OFF) ;;
esac

record() { # LABEL PHASE SECONDS
  echo "build.sh: $1 $2 took $3s"
  if [[ -n "${QUILLON_TIMES:-}" ]]; then echo "$1 $2 $3" >>"$QUILLON_TIMES"; fi
}

start=$SECONDS
cmake "${args[@]}"
record "$stage" configure $((SECONDS - start))
start=$SECONDS
build_cmd=(cmake --build "$dir" -j2)
if [[ ${#targets[@]} -gt 0 ]]; then build_cmd+=(--target "${targets[@]}"); fi
"${build_cmd[@]}"
record "$stage" build $((SECONDS - start))
