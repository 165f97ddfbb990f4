#!/usr/bin/env bash
# Installs what is missing, builds, and runs the test suite with ctest.
#
#   scripts/test.sh               tests of the normal build (build/)
#   scripts/test.sh --sanitize    the same under AddressSanitizer, LeakSanitizer
#                                 and UndefinedBehaviorSanitizer (build-asan/)
#   scripts/test.sh --tsan        the same under ThreadSanitizer (build-tsan/,
#                                 clang); any data race, lock-order inversion
#                                 or misuse it reports fails the test it is in
#
# Widgets run on Qt's offscreen platform and audio goes to SDL's dummy driver,
# so no display or sound device is needed.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitize=0
tsan=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    --tsan) tsan=1 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "test.sh: unknown argument: $arg" >&2; exit 2 ;;
  esac
done

source "$repo/scripts/test_env.sh"

build_args=()
dir="$repo/build"
timeout=300
if [[ $sanitize -eq 1 && $tsan -eq 1 ]]; then
  echo "test.sh: --sanitize and --tsan do not go together" >&2; exit 2
elif [[ $sanitize -eq 1 ]]; then
  dir="$repo/build-asan"
  build_args+=(--sanitize)
  export_sanitizer_options
elif [[ $tsan -eq 1 ]]; then
  dir="$repo/build-tsan"
  build_args+=(--tsan)
  export_tsan_options
  timeout=900
fi

bash "$repo/scripts/setup.sh" --test
bash "$repo/scripts/build.sh" "${build_args[@]}" "$dir"

ctest_cmd=(ctest --test-dir "$dir" --output-on-failure -j2 --timeout "$timeout")
# Give the tests a private D-Bus session bus when there is none.
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && command -v dbus-run-session >/dev/null 2>&1; then
  ctest_cmd=(dbus-run-session -- "${ctest_cmd[@]}")
fi
"${ctest_cmd[@]}"
