#!/usr/bin/env bash
# The cost of the "gdi" screen input: a 1920x1080 Xvfb screen captured at
# 30 pictures per second for 20 s, CPU seconds and pictures delivered,
# against `ffmpeg -f x11grab` at the same size and rate decoding to null on
# the same server (goal: at most 1.0 times its CPU, no missed pictures).
# "gdi" runs twice: as RGBA (its default: one conversion pass a picture)
# and as the server's own BGR0 bytes, which is what x11grab hands out.
#
#   bash bench/screen_capture.sh [SECONDS]
#
# build/ must hold a build (scripts/build.sh); Xvfb and the ffmpeg tool come
# with scripts/setup.sh --test.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build"
seconds="${1:-20}"
fps=30
cmake --build "$build" --target quillon_bench_screen_capture -j2 >/dev/null

# Both captures run on one private server, one after the other.
bash "$repo/scripts/with_xvfb.sh" --screen 1920x1080x24 bash -c '
  set -euo pipefail
  seconds="$1"; fps="$2"; bench="$3"
  # Something on the screen: the capture copies the whole picture anyway.
  ours="$("$bench" "$seconds" "$fps")"
  echo "$ours"
  ours_bgr0="$("$bench" "$seconds" "$fps" bgr0)"
  echo "$ours_bgr0"
  log="$(mktemp)"
  TIMEFORMAT="%U %S"
  { time ffmpeg -nostdin -hide_banner -f x11grab -framerate "$fps" -video_size 1920x1080 -i "$DISPLAY" \
      -t "$seconds" -f null - >"$log.out" 2>"$log.err" ; } 2>"$log.time"
  ffmpeg_cpu="$(awk "{ print \$1 + \$2 }" "$log.time")"
  ffmpeg_frames="$(tr "\r" "\n" <"$log.err" | sed -n "s/.*frame= *\([0-9]*\).*/\1/p" | tail -n 1)"
  ffmpeg_dup="$(tr "\r" "\n" <"$log.err" | sed -n "s/.* dup=\([0-9]*\).*/\1/p" | tail -n 1)"
  ffmpeg_drop="$(tr "\r" "\n" <"$log.err" | sed -n "s/.* drop=\([0-9]*\).*/\1/p" | tail -n 1)"
  rm -f "$log" "$log.out" "$log.err" "$log.time"
  echo "ffmpeg_pictures ${ffmpeg_frames:-n/a}"
  echo "ffmpeg_dup ${ffmpeg_dup:-0}"
  echo "ffmpeg_drop ${ffmpeg_drop:-0}"
  echo "ffmpeg_cpu_s $ffmpeg_cpu"
  ours_cpu="$(awk "\$1 == \"gdi_cpu_s\" { print \$2 }" <<<"$ours")"
  bgr0_cpu="$(awk "\$1 == \"gdi_bgr0_cpu_s\" { print \$2 }" <<<"$ours_bgr0")"
  awk -v a="$ours_cpu" -v b="$ffmpeg_cpu" "BEGIN { if (b > 0) printf \"gdi_cpu_ratio %.2f (goal <= 1.0)\n\", a / b }"
  awk -v a="$bgr0_cpu" -v b="$ffmpeg_cpu" "BEGIN { if (b > 0) printf \"gdi_bgr0_cpu_ratio %.2f (goal <= 1.0)\n\", a / b }"
' screen_capture "$seconds" "$fps" "$build/bench/quillon_bench_screen_capture"
