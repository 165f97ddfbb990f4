#!/usr/bin/env bash
# Playback benchmarks of Quillon side by side with mpv and ffplay.
#
#   bash bench/run.sh [--quick] [--runs N]
#
# Builds what is missing, installs the peers (mpv, ffmpeg with ffplay, Xvfb,
# GNU time) when they are not there, makes its media in bench/out/ with the
# ffmpeg tool, runs every playback N times (3, or 1 with --quick) and prints
# one table: medians of our figures, the peers', ours/peer, and the goals.
# Goals are printed, never enforced. Raw figures go to bench/out/runs.log.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$repo/bench/out"
build="$repo/build"
runs=3
quick=0
report=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --quick) quick=1; runs=1 ;;
    --runs) runs="${2:?--runs needs a number}"; shift ;;
    --report) report=1 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
if [[ $quick -eq 1 ]]; then opens=20; seeks=20; else opens=20; seeks=50; fi
mkdir -p "$out"
log="$out/runs.log"
say() { echo "run.sh: $*" >&2; }
declare -A V # figure -> space-separated values, one per run
add() { V[$1]="${V[$1]:-} $2"; echo "$1 $2" >>"$log"; }
median() { # KEY: the median of its values, or n/a
  local vals="${V[$1]:-}"
  [[ -z "${vals// /}" ]] && { echo n/a; return; }
  tr ' ' '\n' <<<"$vals" | awk 'NF' | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) printf "%.4g\n", v[(NR + 1) / 2]; else printf "%.4g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
load_start=n/a
load_end=n/a

collect() {
: >"$log"
echo "runs $runs" >>"$log"

# --- peers and tools ---------------------------------------------------------
packages=(mpv ffmpeg xvfb time)
installed="$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null \
  | awk '$2 == "installed" { print $1 }' || true)"
missing=()
for p in "${packages[@]}"; do
  grep -qxF -- "$p" <<<"$installed" || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  say "installing ${missing[*]}"
  if [[ $(id -u) -eq 0 ]]; then as_root=(); elif command -v sudo >/dev/null; then as_root=(sudo); else
    say "not root and no sudo; install these as root: ${missing[*]}"; exit 1
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

# --- our programs ------------------------------------------------------------
cli="$build/tools/quillon-cli"
targets=(quillon-cli quillon_bench_first_picture quillon_bench_seek_latency quillon_bench_back_step quillon_bench_av_offset
  quillon_bench_mpv_ipc quillon_bench_startup_picture quillon_bench_window_view quillon)
need_build=0
for t in "${targets[@]:1}"; do [[ $t == quillon || -x "$build/bench/$t" ]] || need_build=1; done
[[ -x "$cli" && -x "$build/app/quillon" ]] || need_build=1
if [[ $need_build -eq 1 ]]; then
  say "building"
  bash "$repo/scripts/setup.sh"
  bash "$repo/scripts/build.sh" "$build"
else
  cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null
fi

# --- media -------------------------------------------------------------------
gen() { # NAME FFMPEG-ARGS...: makes bench/out/NAME once
  local name="$1"; shift
  [[ -s "$out/$name" ]] && return 0
  say "making $name"
  ffmpeg -nostdin -loglevel error -y "$@" "$out/.tmp.$name" && mv "$out/.tmp.$name" "$out/$name"
}
av_clip() { # SIZE EXTRA-VIDEO-ARGS...: 20 s of moving pictures at 30 fps with AAC sound
  local size="$1"; shift
  echo -f lavfi -i "testsrc2=size=$size:rate=30:duration=20" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$@" -c:a aac -b:a 128k -shortest -movflags +faststart -f mp4
}
# shellcheck disable=SC2046
gen h264_1080p.mp4 $(av_clip 1920x1080)
# shellcheck disable=SC2046
gen h264_720p.mp4 $(av_clip 1280x720)
# 10 s of 4K30 for the rows named "4K".
gen h264_4K.mp4 -f lavfi -i "testsrc2=size=3840x2160:rate=30:duration=10" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k -shortest -movflags +faststart -f mp4
# shellcheck disable=SC2046
gen keyframes_2s_1080p.mp4 $(av_clip 1920x1080 -g 60 -keyint_min 60 -sc_threshold 0)
# Key frames 250 pictures apart, with B-frames: the frame back-step's case.
# shellcheck disable=SC2046
gen gop250_1080p.mp4 $(av_clip 1920x1080 -g 250 -keyint_min 250 -sc_threshold 0 -bf 3)
# The same 1080p clip with its upper half magenta: the start-up probe looks
# for that colour on the screen, in any player's window.
gen h264_1080p_marked.mp4 -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=20" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" \
  -vf "drawbox=x=0:y=0:w=iw:h=ih/2:color=magenta:t=fill" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k -shortest -movflags +faststart -f mp4
gen music_60s.mp3 -f lavfi -i "sine=frequency=523:sample_rate=44100:duration=60" -ac 2 -c:a libmp3lame -b:a 192k -f mp3
# White for 0.1 s from each whole second, and a 1 kHz beep over the same
# 0.1 s; black and silent otherwise.
gen flash_beep.mp4 -f lavfi -i "color=c=black:size=640x360:rate=30:duration=20" \
  -f lavfi -i "aevalsrc='if(lt(mod(t,1),0.1),0.8*sin(2*PI*1000*t),0)':s=48000:d=20" \
  -vf "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(t,1),0.1)'" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k -shortest -f mp4

# --- a private display for the windowed runs ----------------------------------
xvfb_pid=""
cleanup() { if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi; }
trap cleanup EXIT
: >"$out/xvfb.display"
Xvfb -displayfd 9 -screen 0 1920x1080x24 -nolisten tcp 9>"$out/xvfb.display" >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$out/xvfb.display" ]] && break; sleep 0.1; done
[[ -s "$out/xvfb.display" ]] || { say "Xvfb did not start (see $out/xvfb.log)"; exit 1; }
display=":$(tr -d '[:space:]' <"$out/xvfb.display")"

# --- measuring ---------------------------------------------------------------

# KEY SECONDS MODE CMD...: runs CMD under GNU time; MODE headless or window.
# Records CPU (user+sys) per second of media and the peak RSS in MiB.
measure() {
  local key="$1" seconds="$2" mode="$3"; shift 3
  local t="$out/.time" o="$out/.stdout"
  local envs=(-u DISPLAY QT_QPA_PLATFORM=offscreen)
  if [[ $mode == window ]]; then envs=(DISPLAY="$display" QT_QPA_PLATFORM=xcb); fi
  envs+=(SDL_AUDIODRIVER=dummy)
  local rc=0
  env "${envs[@]}" /usr/bin/time -f '%U %S %M %e' -o "$t" \
    timeout -k 5 $((seconds * 3 + 30)) "$@" >"$o" 2>"$out/.stderr" </dev/null || rc=$?
  if [[ $rc -ne 0 ]]; then
    say "$key: exit status $rc ($*)"; sed -n '1,5p' "$out/.stderr" >&2
  fi
  local u s m e
  read -r u s m e < <(tail -n 1 "$t")
  add "cpu.$key" "$(awk -v u="$u" -v s="$s" -v d="$seconds" 'BEGIN { printf "%.4f", (u + s) / d }')"
  add "rss.$key" "$(awk -v m="$m" 'BEGIN { printf "%.1f", m / 1024 }')"
  add "wall.$key" "$e"
  # Our player's pictures, from its last line.
  if grep -q '"event":"end"' "$o"; then
    local end_line
    end_line="$(grep '"event":"end"' "$o" | tail -n 1)"
    if [[ $end_line == *'"pictures":'* ]]; then
      add "pics.$key" "$(sed -n 's/.*"pictures":\([0-9]*\).*/\1/p' <<<"$end_line")"
    fi
    # The pictures the player dropped: ours from its engine's count, mpv's
    # from bench/mpv_drops.lua.
    if [[ $end_line == *'"dropped":'* ]]; then
      add "drops.$key" "$(sed -n 's/.*"dropped":\([0-9]*\).*/\1/p' <<<"$end_line")"
    fi
  fi
}

f1080="$out/h264_1080p.mp4"
f720="$out/h264_720p.mp4"
fkey="$out/keyframes_2s_1080p.mp4"
fgop="$out/gop250_1080p.mp4"
fmp3="$out/music_60s.mp3"
fflash="$out/flash_beep.mp4"
load_start="$(cut -d' ' -f1-3 /proc/loadavg)"
say "runs: $runs; display $display; load average $load_start"

for ((r = 1; r <= runs; r++)); do
  say "run $r of $runs: playback CPU and memory"
  for res in 1080p 720p; do
    f="$out/h264_$res.mp4"
    measure "head.$res.ours" 20 headless "$cli" play "$f"
    # What the RGBA pictures cost: the same playback handing over YUV 4:2:0.
    [[ $res == 1080p ]] && measure "head.$res.yuv" 20 headless "$cli" play --yuv "$f"
    measure "head.$res.mpv" 20 headless mpv --no-config --really-quiet --script="$repo/bench/mpv_drops.lua" --vo=null --ao=null "$f"
    measure "head.$res.ffmpeg" 20 headless ffmpeg -nostdin -loglevel error -i "$f" -f null -
    measure "win.$res.ours" 20 window "$cli" play --window "$f"
    measure "win.$res.mpv" 20 window mpv --no-config --really-quiet --script="$repo/bench/mpv_drops.lua" --vo=x11 --ao=null \
      --geometry=1280x720 "$f"
    measure "win.$res.ffplay" 20 window ffplay -loglevel error -autoexit -x 1280 -y 720 "$f"
    # The application's view (TAVView, 1280x720): native pictures converted
    # once at the size shown.
    measure "win.$res.view" 20 window "$build/bench/quillon_bench_window_view" "$f" 20
  done
  f="$out/h264_4K.mp4"
  measure "win.4K.view" 10 window "$build/bench/quillon_bench_window_view" "$f" 10
  measure "win.4K.view_rgba" 10 window "$build/bench/quillon_bench_window_view" "$f" 10 --rgba
  measure "win.4K.ours" 10 window "$cli" play --window "$f"
  measure "win.4K.mpv" 10 window mpv --no-config --really-quiet --script="$repo/bench/mpv_drops.lua" --vo=x11 --ao=null \
    --geometry=1280x720 "$f"
  measure "mp3.ours" 60 headless "$cli" play "$fmp3"
  measure "mp3.ffplay" 60 headless ffplay -loglevel error -nodisp -autoexit "$fmp3"

  say "run $r of $runs: A/V offset"
  if SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=offscreen "$build/bench/quillon_bench_av_offset" "$fflash" >"$out/.av" 2>>"$log"; then
    while read -r k v; do add "$k" "$v"; done <"$out/.av"
  else
    say "av_offset failed"
  fi
done

say "time to first picture ($opens opens)"
fig_file="$out/.figures"
: >"$fig_file"
SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=offscreen "$build/bench/quillon_bench_first_picture" "$f1080" "$opens" \
  >>"$fig_file" 2>>"$log" || say "first_picture failed"
"$build/bench/quillon_bench_mpv_ipc" first-picture "$f1080" "$opens" -- \
  env -u DISPLAY mpv --no-config --really-quiet --vo=null --ao=null >>"$fig_file" 2>>"$log" || say "mpv first picture failed"
say "seek latency ($seeks targets per mode)"
SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=offscreen "$build/bench/quillon_bench_seek_latency" "$fkey" "$seeks" \
  >>"$fig_file" 2>>"$log" || say "seek_latency failed"
"$build/bench/quillon_bench_mpv_ipc" seek "$fkey" "$seeks" -- \
  env -u DISPLAY mpv --no-config --really-quiet --vo=null --ao=null >>"$fig_file" 2>>"$log" || say "mpv seek failed"
steps=$((quick == 1 ? 10 : 20))
say "frame back-step ($steps steps)"
SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=offscreen "$build/bench/quillon_bench_back_step" "$fgop" "$steps" \
  >>"$fig_file" 2>>"$log" || say "back_step failed"
"$build/bench/quillon_bench_mpv_ipc" back-step "$fgop" "$steps" -- \
  env -u DISPLAY mpv --no-config --really-quiet --vo=null --ao=null >>"$fig_file" 2>>"$log" || say "mpv back-step failed"
say "process start to first picture on screen (Xvfb)"
fmarked="$out/h264_1080p_marked.mp4"
# Rounds that alternate the three programs, so that the machine's drift
# during the probe weighs on each alike; the table gives the median of the
# rounds' medians (and of their p95s).
rounds=$((quick == 1 ? 3 : 4))
starts=$((quick == 1 ? 3 : 4))
# A desktop session has a session bus: without one, every start of ours
# spends its hand-over check on D-Bus's autolaunch (mpv uses no bus).
bus=()
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && command -v dbus-run-session >/dev/null; then
  bus=(dbus-run-session --)
fi
startup() { # KEY CMD...: the start-up probe on the private display
  DISPLAY="$display" QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy "${bus[@]}" \
    "$build/bench/quillon_bench_startup_picture" "$@" >>"$fig_file" 2>>"$log" || say "$1: start-up probe failed"
}
for ((k = 1; k <= rounds; k++)); do
  rm -rf "$out/start" && mkdir -p "$out/start"
  startup start_ours "$starts" --cwd "$out/start" -- "$build/app/quillon" "$fmarked"
  startup start_mpv "$starts" -- mpv --no-config --really-quiet --vo=x11 --ao=null "$fmarked"
  startup start_ffplay "$starts" -- ffplay -loglevel error -x 1280 -y 720 "$fmarked"
done
say "seek-bar thumbnails ($seeks requests, then a hover sweep during playback)"
SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=offscreen "$build/bench/quillon_bench_thumbnail_latency" "$fkey" "$seeks" \
  >>"$fig_file" 2>>"$log" || say "thumbnail_latency failed"
while read -r k v; do add "$k" "$v"; done <"$fig_file"
load_end="$(cut -d' ' -f1-3 /proc/loadavg)"
echo "load $load_start / $load_end" >>"$log"
}

if [[ $report -eq 1 ]]; then
  # The table again, from the figures of the last run.
  while read -r k v; do
    case "$k" in
      load) load_start="${v%% / *}"; load_end="${v##* / }" ;;
      runs) runs="$v" ;;
      *) V[$k]="${V[$k]:-} $v" ;;
    esac
  done < <(grep -E '^(load|[a-z_0-9.]+ -?[0-9.]+)' "$log")
else
  collect
fi

# --- the table ---------------------------------------------------------------
printf '\nQuillon playback benchmarks, %s run(s) each, medians (%s)\n' "$runs" "$(date -u '+%Y-%m-%d %H:%M UTC')"
printf 'machine: %s cores, load average %s at start, %s at end; the cores are shared with other\n' \
  "$(nproc)" "$load_start" "$load_end"
printf 'work (builds, a fuzzer), which inflates CPU seconds and latencies alike.\n\n'
fmt='%-36s %8s  %-24s %8s %9s  %s\n'
printf "$fmt" "figure" "ours" "peer" "peer's" "ours/peer" "goal"
printf "$fmt" "------" "----" "----" "------" "---------" "----"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "n/a" || b == "n/a" || b + 0 == 0) print "n/a"; else printf "%.2f", a / b }'; }
verdict() { # VALUE BOUND: met or BEHIND
  awk -v v="$1" -v b="$2" 'BEGIN { if (v == "n/a") print "?"; else if (v + 0 <= b + 0) print "met"; else print "BEHIND" }'
}
# NAME OURS PEER-NAME PEER [RATIO-BOUND GOAL-TEXT]: one comparison. A row
# without a NAME continues the one above: same figure of ours, another peer.
row() {
  local r g="${6:-}" shown="$2"
  r="$(ratio "$2" "$4")"
  [[ -n "${5:-}" ]] && g="$g: $(verdict "$r" "$5")"
  [[ -z "$1" ]] && shown=""
  printf "$fmt" "$1" "$shown" "$3" "$4" "$r" "$g"
}
# NAME OURS BOUND GOAL-TEXT [PEER-NAME PEER]: an absolute goal on our figure.
goal() {
  local r="-" g="$4: $(verdict "$2" "$3")"
  [[ -n "${5:-}" ]] && r="$(ratio "$2" "$6")"
  printf "$fmt" "$1" "$2" "${5:--}" "${6:--}" "$r" "$g"
}
note() { printf "$fmt" "$1" "$2" "${3:--}" "${4:--}" "${5:--}" "${6:-}"; }

for res in 1080p 720p; do
  ours="$(median "cpu.head.$res.ours")"
  if [[ $res == 1080p ]]; then
    row "CPU s/s headless $res" "$ours" "mpv --vo=null --ao=null" "$(median "cpu.head.$res.mpv")" 1.25 "<= 1.25x mpv"
  else
    row "CPU s/s headless $res" "$ours" "mpv --vo=null --ao=null" "$(median "cpu.head.$res.mpv")"
  fi
  row "" "$ours" "ffmpeg -f null (decode)" "$(median "cpu.head.$res.ffmpeg")"
  if [[ $res == 1080p ]]; then
    row "  same, --yuv (RGBMode off)" "$(median "cpu.head.$res.yuv")" "mpv --vo=null --ao=null" \
      "$(median "cpu.head.$res.mpv")"
  fi
  ours="$(median "cpu.win.$res.ours")"
  if [[ $res == 1080p ]]; then
    row "CPU s/s window $res (Xvfb)" "$ours" "mpv --vo=x11" "$(median "cpu.win.$res.mpv")" 1.0 "<= 1.0x mpv"
    row "" "$ours" "ffplay" "$(median "cpu.win.$res.ffplay")" 0.5 "<= 0.5x ffplay"
  else
    row "CPU s/s window $res (Xvfb)" "$ours" "mpv --vo=x11" "$(median "cpu.win.$res.mpv")"
    row "" "$ours" "ffplay" "$(median "cpu.win.$res.ffplay")"
  fi
  if [[ $res == 1080p ]]; then
    row "  same, window view (native)" "$(median "cpu.win.$res.view")" "mpv --vo=x11" "$(median "cpu.win.$res.mpv")" \
      0.8 "<= 0.8x mpv"
  else
    row "  same, window view (native)" "$(median "cpu.win.$res.view")" "mpv --vo=x11" "$(median "cpu.win.$res.mpv")"
  fi
done
row "CPU s/s window 4K, view (native)" "$(median cpu.win.4K.view)" "mpv --vo=x11" "$(median cpu.win.4K.mpv)" 0.9 \
  "<= 0.9x mpv"
row "  same, view given RGBA" "$(median cpu.win.4K.view_rgba)" "mpv --vo=x11" "$(median cpu.win.4K.mpv)"
row "  same, play --window" "$(median cpu.win.4K.ours)" "mpv --vo=x11" "$(median cpu.win.4K.mpv)"
row "peak RSS MiB window 4K, view" "$(median rss.win.4K.view)" "mpv --vo=x11" "$(median rss.win.4K.mpv)" 1.0 "<= mpv"
row "  same, view given RGBA" "$(median rss.win.4K.view_rgba)" "mpv --vo=x11" "$(median rss.win.4K.mpv)"
goal "dropped pictures window 4K, view" "$(median drops.win.4K.view)" 0 \
  "none (engine's count; $(median pics.win.4K.view) of 300 shown)" "mpv --vo=x11" "$(median drops.win.4K.mpv)"
row "CPU s/s MP3 60 s" "$(median cpu.mp3.ours)" "ffplay -nodisp" "$(median cpu.mp3.ffplay)" 1.0 "<= 1.0x ffplay"
for res in 1080p 720p; do
  row "peak RSS MiB headless $res" "$(median "rss.head.$res.ours")" "mpv --vo=null" "$(median "rss.head.$res.mpv")" 1.0 "<= mpv"
  if [[ $res == 1080p ]]; then
    row "  same, --yuv (RGBMode off)" "$(median "rss.head.$res.yuv")" "mpv --vo=null" "$(median "rss.head.$res.mpv")"
  fi
  ours="$(median "rss.win.$res.ours")"
  row "peak RSS MiB window $res" "$ours" "mpv --vo=x11" "$(median "rss.win.$res.mpv")" 1.0 "<= mpv"
  row "" "$ours" "ffplay" "$(median "rss.win.$res.ffplay")"
done
row "peak RSS MiB MP3" "$(median rss.mp3.ours)" "ffplay -nodisp" "$(median rss.mp3.ffplay)"
row "wall s, 20 s file headless 1080p" "$(median wall.head.1080p.ours)" "mpv --vo=null" "$(median wall.head.1080p.mpv)"
row "wall s, 60 s MP3" "$(median wall.mp3.ours)" "ffplay -nodisp" "$(median wall.mp3.ffplay)"
goal "first picture ms, 1080p median" "$(median first_picture_median_ms)" 60 "<= 60 ms" \
  "mpv playback-restart" "$(median mpv_first_picture_median_ms)"
row "first picture ms, p95" "$(median first_picture_p95_ms)" "mpv" "$(median mpv_first_picture_p95_ms)"
row "start to picture ms, quillon FILE" "$(median start_ours_median_ms)" "mpv --vo=x11" \
  "$(median start_mpv_median_ms)" 0.8 "<= 0.8x mpv"
row "" "$(median start_ours_median_ms)" "ffplay" "$(median start_ffplay_median_ms)"
row "start to picture ms, p95" "$(median start_ours_p95_ms)" "mpv --vo=x11" "$(median start_mpv_p95_ms)"
note "  screen grab ms (resolution)" "$(median grab_median_ms)"
goal "seek ms key frame, median" "$(median seek_key_median_ms)" 35 "<= 35 ms" \
  "mpv absolute+keyframes" "$(median mpv_seek_key_median_ms)"
row "seek ms key frame, p95" "$(median seek_key_p95_ms)" "mpv" "$(median mpv_seek_key_p95_ms)"
goal "seek ms any frame, median" "$(median seek_any_median_ms)" 120 "<= 120 ms" \
  "mpv absolute+exact" "$(median mpv_seek_any_median_ms)"
row "seek ms any frame, p95" "$(median seek_any_p95_ms)" "mpv" "$(median mpv_seek_any_p95_ms)"
goal "back-step ms, GOP 250 1080p median" "$(median back_step_median_ms)" 150 "<= 150 ms ($(median back_step_wrong) wrong)" \
  "mpv frame-back-step" "$(median mpv_back_step_median_ms)"
row "back-step ms, p95" "$(median back_step_p95_ms)" "mpv" "$(median mpv_back_step_p95_ms)"
note "seek landing ms (pts - target), key" "$(median seek_key_landing_median_ms)"
note "seek landing ms (pts - target), any" "$(median seek_any_landing_median_ms)"
goal "thumbnail ms, 1080p median" "$(median thumb_median_ms)" 60 "<= 60 ms"
goal "thumbnail ms, 1080p p95" "$(median thumb_p95_ms)" 150 "<= 150 ms"
goal "dropped pictures, hover sweep 1080p" "$(median thumb_sweep_dropped_pictures)" 0 \
  "none ($(median thumb_play_pictures_sweep) vs $(median thumb_play_pictures_alone) alone)"
goal "A/V |offset| ms, all pictures p95" "$(median av_all_p95_ms)" 15 "<= 15 ms"
note "A/V |offset| ms, all pictures median" "$(median av_all_median_ms)" - - - \
  "signed median $(median av_signed_median_ms) (negative: picture after its sound)"
goal "A/V |offset| ms, flash onsets p95" "$(median av_flash_p95_ms)" 15 "<= 15 ms ($(median av_flash_count) flashes)"
for res in 1080p 720p; do
  for mode in head win; do
    p="$(median "pics.$mode.$res.ours")"
    # Not shown by the stop: dropped, or still queued when --for ended.
    unshown="$(awk -v p="$p" 'BEGIN { if (p == "n/a") print "n/a"; else { d = 600 - p; if (d < 0) d = 0; printf "%d", d } }')"
    if [[ $mode == head ]]; then what=headless; else what=window; fi
    if [[ $mode == head ]]; then peer="mpv --vo=null"; else peer="mpv --vo=x11"; fi
    goal "dropped pictures $what $res" "$(median "drops.$mode.$res.ours")" 0 \
      "none (engine's count; $p of 600 shown, $unshown not by the stop)" "$peer" "$(median "drops.$mode.$res.mpv")"
  done
  goal "dropped pictures window view $res" "$(median "drops.win.$res.view")" 0 \
    "none (engine's count; $(median "pics.win.$res.view") of 600 shown)" "mpv --vo=x11" "$(median "drops.win.$res.mpv")"
done
cat <<'NOTES'

CPU s/s: user+sys CPU seconds of the whole process (kernel accounting, GNU time) per second
of media; RSS: peak resident set; wall: the whole run, start-up and shut-down included.
Ours: quillon-cli play (hidden view, offscreen Qt, SDL dummy audio), play --yuv (pictures
handed over as YUV 4:2:0 with no view: the RGBA conversion and pictures left out), or
play --window under Xvfb 1920x1080; mpv and ffplay get a 1280x720 window too, audio to null/dummy.
Window view: quillon_bench_window_view, the application's TAVView at 1280x720 as the player's
only view (native pictures converted once at the size shown); "given RGBA" adds a plain view,
which turns the player back to RGBA pictures of the video's size.
Start to picture: from starting the process (quillon FILE in an empty start folder, 845x672
window; mpv --vo=x11; ffplay 1280x720) to the first screen grab of the Xvfb display showing the
clip's magenta half; the grab's own time bounds the resolution.
First picture and seek: ours from the OpenMovie/SetPosition call to the picture handed to
OnVideoDisplay (the first of the new serial for a seek), after one uncounted open; mpv from
the IPC command to its playback-restart event, with --vo=null --ao=null. A/V: picture time
minus the audio clock during OnVideoDisplay on the flash/beep clip.
NOTES
printf 'Raw figures: %s\n' "$log"
