#!/usr/bin/env bash
# Runs a command on a private Xvfb display with Qt's xcb platform, for the
# tests that need a real display (fullscreen, pictures of the windows), and
# ends the display afterwards.
#
#   scripts/xvfb_run.sh COMMAND [ARGS...]
set -euo pipefail

work="$(mktemp -d "${TMPDIR:-/tmp}/quillon-xvfb.XXXXXX")"
Xvfb -displayfd 9 -screen 0 1280x900x24 -nolisten tcp 9>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
cleanup() {
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
if [[ ! -s "$work/display" ]]; then
  echo "xvfb_run.sh: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb "$@"
