#!/usr/bin/env bash
# The compiler launcher of the clang builds (scripts/build.sh): runs ccache
# with every path under the checkout made relative to the build folder, so
# that what the compiler writes does not depend on where the checkout is.
#
#   scripts/ccache_relative.sh COMPILER ARGS...
#
# ccache hashes paths relative to its base folder but hands the compiler the
# absolute ones, and clang keeps them in a precompiled header: its file name,
# its folder and the include folders. A header compiled in one clone then
# differs from the same header compiled in another, and so does the hash of
# every file compiled with it. Here the compiler sees relative paths, and a
# precompiled header is compiled with /proc/self/cwd as its working folder:
# clang writes the paths it makes absolute under that name, which is the
# same in every clone and means the build folder to each compiler that
# reads the header (Ninja runs all of them there).
set -euo pipefail

repo="${CCACHE_BASEDIR:-}"
cwd="$PWD"
if [[ -z "$repo" || "$cwd" != "$repo"/* ]]; then
  exec ccache "$@"
fi
# From the build folder up to the checkout: "../" for each level.
up=""
rest="${cwd#"$repo"/}"
while [[ -n "$rest" ]]; do
  up+="../"
  [[ "$rest" == */* ]] && rest="${rest#*/}" || rest=""
done

relative() { # PATH: REPLY is PATH relative to the build folder when under the checkout
  REPLY="$1"
  if [[ "$REPLY" == "$cwd" ]]; then REPLY="."
  elif [[ "$REPLY" == "$cwd"/* ]]; then REPLY="${REPLY#"$cwd"/}"
  elif [[ "$REPLY" == "$repo" ]]; then REPLY="${up%/}"
  elif [[ "$REPLY" == "$repo"/* ]]; then REPLY="$up${REPLY#"$repo"/}"
  fi
}

pch=0
for arg in "$@"; do
  if [[ "$arg" == -emit-pch ]]; then pch=1; fi
done
args=()
for arg in "$@"; do
  case "$arg" in
    # Qt Test's folders (left out of the hash, see build.sh) would differ
    # between the header and a clone's files that use it, which clang
    # rejects; the header has no use for them, and those files define them.
    -DQT_TESTCASE_BUILDDIR=*|-DQT_TESTCASE_SOURCEDIR=*) [[ $pch -eq 1 ]] || args+=("$arg") ;;
    -I/*) relative "${arg#-I}"; args+=("-I$REPLY") ;;
    /*) relative "$arg"; args+=("$REPLY") ;;
    *) args+=("$arg") ;;
  esac
done
if [[ $pch -eq 1 ]]; then
  args+=(-working-directory=/proc/self/cwd)
  # What this script hands clang is part of the header: its text goes into
  # the hash, so a change here compiles the headers anew.
  export CCACHE_EXTRAFILES="${BASH_SOURCE[0]}${CCACHE_EXTRAFILES:+:$CCACHE_EXTRAFILES}"
fi
exec ccache "${args[@]}"
