#!/usr/bin/env bash
# Runs a command on a private Xvfb display (DISPLAY is set for it) and stops
# the server afterwards; the command's exit status is the script's. The
# server does not reset when its last client leaves (-noreset), so that a
# client connecting right then is not refused.
#
#   scripts/with_xvfb.sh [--screen WxHxD] [--wm] COMMAND [ARGS...]
#
# The screen defaults to 640x480x24. The tests that capture the screen and
# the screen-capture benchmark run through it. With --wm a window manager
# (openbox) runs on the display too and Qt programs use the xcb platform:
# fullscreen and window placement are the window manager's business on X.
set -euo pipefail

screen="640x480x24"
wm=0
while [[ $# -ge 1 ]]; do
  case "$1" in
    --screen) screen="$2"; shift 2 ;;
    --wm) wm=1; shift ;;
    *) break ;;
  esac
done
[[ $# -ge 1 ]] || { echo "with_xvfb.sh: no command" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quillon-xvfb.XXXXXX")"
xvfb_pid=""
wm_pid=""
cleanup() {
  if [[ -n "$wm_pid" ]]; then kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; fi
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 9 -screen 0 "$screen" -nolisten tcp -noreset 9>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do [[ -s "$work/display" ]] && break; sleep 0.05; done
[[ -s "$work/display" ]] || { echo "with_xvfb.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
if [[ $wm == 1 ]]; then
  export QT_QPA_PLATFORM=xcb
  if command -v openbox >/dev/null 2>&1; then
    openbox --sm-disable >"$work/wm.log" 2>&1 &
    wm_pid=$!
    # The manager owns the screen's selection once it runs.
    for _ in $(seq 50); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      sleep 0.1
    done
  fi
fi
set +e
"$@"
status=$?
set -e
exit "$status"
