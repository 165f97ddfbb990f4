#!/usr/bin/env bash
# Installs what is missing, builds, and runs the test suite with ctest.
#
#   scripts/test.sh               tests of the normal build (build/)
#   scripts/test.sh --sanitize    the same under AddressSanitizer, LeakSanitizer
#                                 and UndefinedBehaviorSanitizer (build-asan/)
#
# Widgets run on Qt's offscreen platform and audio goes to SDL's dummy driver,
# so no display or sound device is needed.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitize=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) echo "test.sh: unknown argument: $arg" >&2; exit 2 ;;
  esac
done

source "$repo/scripts/test_env.sh"

build_args=()
dir="$repo/build"
if [[ $sanitize -eq 1 ]]; then
  dir="$repo/build-asan"
  build_args+=(--sanitize)
  export_sanitizer_options
fi

bash "$repo/scripts/setup.sh" --test
bash "$repo/scripts/build.sh" "${build_args[@]}" "$dir"

ctest_cmd=(ctest --test-dir "$dir" --output-on-failure -j2 --timeout 300)
# Give the tests a private D-Bus session bus when there is none.
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && command -v dbus-run-session >/dev/null 2>&1; then
  ctest_cmd=(dbus-run-session -- "${ctest_cmd[@]}")
fi
"${ctest_cmd[@]}"
