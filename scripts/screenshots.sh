#!/usr/bin/env bash
# Pictures of the program for the README: the main window in each shipped
# style, playing a generated medium, and the help window.
#
#   bash scripts/screenshots.sh
#
# Runs the program under a private Xvfb display and writes
# docs/screenshots/main-<style>.png (the "Open" tab, playing),
# docs/screenshots/options-<style>.png (the "Options" tab),
# docs/screenshots/{favorites,history,capture}.png (those tabs, in Air),
# docs/screenshots/help.png and docs/screenshots/seek-thumbnail.png (the
# picture over the seek bar). The medium has a subtitle file beside it.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$repo/docs/screenshots"
bash "$repo/scripts/setup.sh" --test
bash "$repo/scripts/build.sh" "$repo/build" >/dev/null
app="$repo/build/app/quillon"
mkdir -p "$out"

work="$(mktemp -d "${TMPDIR:-/tmp}/quillon-shots.XXXXXX")"
xvfb_pid=""
app_pid=""
cleanup() {
  if [[ -n "$app_pid" ]]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
say() { echo "screenshots.sh: $*" >&2; }

medium="$work/sample.mp4"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=60" \
  -f lavfi -i "sine=frequency=440:duration=60" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
  -c:a aac -shortest "$medium"
printf '1\n00:00:00,500 --> 00:00:59,000\nSubtitles beside the medium,\ndrawn over the picture\n' >"$work/sample.srt"

Xvfb -displayfd 9 -screen 0 1280x900x24 -nolisten tcp 9>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { say "Xvfb did not start"; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
export QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS

# TITLE-REGEX: the id of the visible window with that title (waits for it).
window_id() { timeout 20 xdotool search --sync --onlyvisible --name "$1" | head -n 1; }
# WINDOW-ID FILE: writes the window's picture.
grab() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  ffmpeg -nostdin -loglevel error -y -f x11grab -video_size "${WIDTH}x${HEIGHT}" \
    -i "$DISPLAY+$X,$Y" -frames:v 1 "$2"
  say "wrote ${2#"$repo/"} (${WIDTH}x${HEIGHT})"
}
# STYLE: starts the program in a fresh start folder with that style, playing.
start_app() {
  local folder="$work/start-$1"
  mkdir -p "$folder"
  # Lists with content for the pictures of the Favorites and History tabs.
  if [[ $1 == Air.Style ]]; then
    "$repo/build/bench/quillon_bench_media_lists" make "$folder" 40 2>/dev/null
  fi
  (cd "$folder" && exec "$app" --theme "$1" "$medium") >"$work/app.log" 2>&1 &
  app_pid=$!
}
stop_app() {
  kill -TERM "$app_pid"
  wait "$app_pid" || true
  app_pid=""
}

for style_file in "$repo/app/styles/"*; do
  style="$(basename "$style_file")"
  [[ $style == Template.qss ]] && continue # the sheet the styles' palettes fill
  stem="$(tr '[:upper:]' '[:lower:]' <<<"${style%.*}")"
  start_app "$style"
  wid="$(window_id '^Quillon Media Player - ')"
  sleep 2 # a few pictures in
  grab "$wid" "$out/main-$stem.png"
  # The "Options" tab: its tab sits 460 points down, 400 across, at the
  # window's design size.
  xdotool mousemove --window "$wid" 400 460 click 1
  sleep 0.5
  grab "$wid" "$out/options-$stem.png"
  xdotool mousemove --window "$wid" 30 460 click 1
  if [[ $style == Air.Style ]]; then
    # The "Favorites", "History" and "Capture / Sent" tabs (110, 200 and 305
    # across), the last after a click on "Capture" (251, 497).
    xdotool mousemove --window "$wid" 110 460 click 1
    sleep 0.5
    grab "$wid" "$out/favorites.png"
    xdotool mousemove --window "$wid" 200 460 click 1
    sleep 0.5
    grab "$wid" "$out/history.png"
    xdotool mousemove --window "$wid" 305 460 click 1
    sleep 0.3
    xdotool mousemove --window "$wid" 251 497 click 1
    sleep 0.5
    grab "$wid" "$out/capture.png"
    xdotool mousemove --window "$wid" 30 460 click 1
    # The help window, opened with F1 over the "Open" tab.
    xdotool windowfocus --sync "$wid" key F1
    help="$(window_id '^Quillon Media Player Help$')"
    sleep 0.5
    grab "$help" "$out/help.png"
    # The seek bar's picture: the pointer over the bar, two thirds along.
    xdotool windowunmap --sync "$help"
    xdotool mousemove --window "$wid" 560 552
    sleep 0.3
    xdotool mousemove --window "$wid" 566 552
    sleep 1.5
    grab "$wid" "$out/seek-thumbnail.png"
  fi
  stop_app
done
