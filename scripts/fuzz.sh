#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs them.
#
#   scripts/fuzz.sh [SECONDS] [TARGET]
#
# SECONDS (default 60) is the time each target runs; TARGET is fuzz_open,
# fuzz_play, fuzz_preview, fuzz_datafile, fuzz_stream_url or fuzz_subtitle_text (default: all, one
# after the other). Each target starts from the seed corpus made at build time and keeps what it finds in
# build-fuzz/tests/fuzz/corpus/TARGET (inputs up to 8 KB); a crash, leak, hang or sanitizer
# report is written to build-fuzz/tests/fuzz/artifacts/ and makes the script
# fail. At the end it prints each target's executions and coverage.
#
# Environment: FUZZ_ARGS adds libFuzzer flags (for example "-runs=100000",
# which stops a target after that many inputs when it comes first).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
targets=(fuzz_open fuzz_play fuzz_preview fuzz_datafile fuzz_stream_url fuzz_subtitle_text)
if [[ $# -ge 2 ]]; then
  case "$2" in
    fuzz_open|fuzz_play|fuzz_preview|fuzz_datafile|fuzz_stream_url|fuzz_subtitle_text) targets=("$2") ;;
    *) echo "fuzz.sh: unknown target: $2 (fuzz_open, fuzz_play, fuzz_preview, fuzz_datafile, fuzz_stream_url or fuzz_subtitle_text)" >&2; exit 2 ;;
  esac
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [[ "$seconds" -lt 1 ]]; then
  echo "fuzz.sh: SECONDS must be a positive number" >&2
  exit 2
fi

# clang and its fuzzing runtime come with the test tools.
bash "$repo/scripts/setup.sh" --test

dir="$repo/build-fuzz"
CC=clang CXX=clang++ cmake -S "$repo" -B "$dir" -G Ninja -DQUILLON_FUZZ=ON -DQUILLON_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" --target "${targets[@]}" fuzz_corpus -j2

source "$repo/scripts/test_env.sh"
export_sanitizer_options

fuzz="$dir/tests/fuzz"
mkdir -p "$fuzz/artifacts"
status=0
summary=()
for target in "${targets[@]}"; do
  corpus="$fuzz/corpus/$target"
  mkdir -p "$corpus"
  log="$fuzz/$target.log"
  # libFuzzer writes the logs of -jobs runs into the working folder.
  cd "$fuzz"
  echo "fuzz.sh: running $target for ${seconds}s (log: $log)"
  # -timeout: one input that runs this long is a hang. -rss_limit_mb: a
  # player that keeps growing is a finding too.
  set +e
  # shellcheck disable=SC2086
  # The data-file target writes its own seeds (small SQLite files) at start.
  seeds="$fuzz/seeds"
  dict=(-dict="$repo/tests/fuzz/media.dict")
  if [[ $target == fuzz_datafile ]]; then seeds="$fuzz/seeds-datafile"; dict=(); mkdir -p "$seeds"; fi
  # The subtitle target starts from one small file of each format.
  if [[ $target == fuzz_subtitle_text ]]; then
    seeds="$fuzz/seeds-subtitle"; dict=(); mkdir -p "$seeds"
    printf '1\n00:00:01,000 --> 00:00:02,500\n<i>Hi</i> &amp; bye\n\n' >"$seeds/a.srt"
    printf 'WEBVTT\n\nid\n00:05.000 --> 00:06.000 align:start\nShort\n' >"$seeds/b.vtt"
    printf '[Events]\nFormat: Layer, Start, End, Style, Text\nDialogue: 0,0:00:01.00,0:00:02.00,D,{\\i1}A,b\\Nc\n' >"$seeds/c.ass"
    printf "StreamTitle='Band - Song';StreamUrl='';" >"$seeds/d.icy"
  fi
  "$fuzz/$target" "$corpus" "$seeds" "${dict[@]}" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$fuzz/artifacts/$target-" ${FUZZ_ARGS:-} >"$log" 2>&1
  rc=$?
  set -e
  done_line="$(grep -E '^#[0-9]+[[:space:]]+(DONE|INITED|pulse|NEW|REDUCE)' "$log" | tail -n 1 || true)"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")"
  if [[ $rc -ne 0 ]]; then
    status=1
    echo "fuzz.sh: $target FAILED (exit $rc); the report:" >&2
    grep -E -A40 'ERROR: |runtime error|Test unit written|==[0-9]+==' "$log" | head -n 80 >&2 || tail -n 60 "$log" >&2
  fi
  summary+=("$target: executions ${execs:-?} (${rate:-?}/s), coverage cov ${cov:-?} ft ${ft:-?}, exit $rc")
  grep -E '^stat::' "$log" || true
done
echo "fuzz.sh: summary"
printf '  %s\n' "${summary[@]}"
exit $status
