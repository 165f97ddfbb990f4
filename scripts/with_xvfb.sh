#!/usr/bin/env bash
# Runs a command on a private Xvfb display (DISPLAY is set for it) and stops
# the server afterwards; the command's exit status is the script's. The
# server does not reset when its last client leaves (-noreset), so that a
# client connecting right then is not refused.
#
#   scripts/with_xvfb.sh [--screen WxHxD] COMMAND [ARGS...]
#
# The screen defaults to 640x480x24. The tests that capture the screen and
# the screen-capture benchmark run through it.
set -euo pipefail

screen="640x480x24"
if [[ "${1:-}" == "--screen" ]]; then
  screen="$2"
  shift 2
fi
[[ $# -ge 1 ]] || { echo "with_xvfb.sh: no command" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quillon-xvfb.XXXXXX")"
xvfb_pid=""
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 9 -screen 0 "$screen" -nolisten tcp -noreset 9>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do [[ -s "$work/display" ]] && break; sleep 0.05; done
[[ -s "$work/display" ]] || { echo "with_xvfb.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
set +e
"$@"
status=$?
set -e
exit "$status"
