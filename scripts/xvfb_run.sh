#!/usr/bin/env bash
# Runs a command on a private Xvfb display with Qt's xcb platform and a
# window manager (openbox: fullscreen and window placement are the window
# manager's business on X), for the tests that need a real display, and
# ends both afterwards.
#
#   scripts/xvfb_run.sh COMMAND [ARGS...]
set -euo pipefail

work="$(mktemp -d "${TMPDIR:-/tmp}/quillon-xvfb.XXXXXX")"
Xvfb -displayfd 9 -screen 0 1280x900x24 -nolisten tcp 9>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wm_pid=""
cleanup() {
  if [[ -n "$wm_pid" ]]; then kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; fi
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
export DISPLAY=":$(head -n1 "$work/display")"
if command -v openbox >/dev/null 2>&1; then
  openbox --sm-disable >"$work/wm.log" 2>&1 &
  wm_pid=$!
  # The manager owns the screen's selection once it runs.
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
fi
QT_QPA_PLATFORM=xcb "$@"
