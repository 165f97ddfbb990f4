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

export QT_QPA_PLATFORM=offscreen
export SDL_AUDIODRIVER=dummy
# Qt wants a private run-time directory; give it one when the session has none.
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  XDG_RUNTIME_DIR="$(mktemp -d "${TMPDIR:-/tmp}/quillon-runtime.XXXXXX")"
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

build_args=()
dir="$repo/build"
if [[ $sanitize -eq 1 ]]; then
  dir="$repo/build-asan"
  build_args+=(--sanitize)
  # Exported before the build too: test discovery runs the test binary.
  export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:detect_odr_violation=1:abort_on_error=0:halt_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$repo/tests/lsan.supp:print_suppressions=1"
fi

bash "$repo/scripts/setup.sh" --test
bash "$repo/scripts/build.sh" "${build_args[@]}" "$dir"

ctest_cmd=(ctest --test-dir "$dir" --output-on-failure -j2 --timeout 300)
# Give the tests a private D-Bus session bus when there is none.
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && command -v dbus-run-session >/dev/null 2>&1; then
  ctest_cmd=(dbus-run-session -- "${ctest_cmd[@]}")
fi
"${ctest_cmd[@]}"
