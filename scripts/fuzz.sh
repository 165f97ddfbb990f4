#!/usr/bin/env bash
# Builds the libFuzzer targets and runs them.
#
#   scripts/fuzz.sh [SECONDS] [TARGET]
#
# SECONDS (default 60) is the time each target runs; TARGET is fuzz_open,
# fuzz_play, fuzz_preview, fuzz_datafile, fuzz_stream_url, fuzz_playback_text, fuzz_playlist, fuzz_air, fuzz_share_message or fuzz_pairing (default: all,
# two at a time, one on each core). The targets are linked in the
# AddressSanitizer build (build-asan/, clang), whose objects carry the
# fuzzer's coverage: scripts/build.sh --sanitize builds them with the rest,
# and this script builds only what it runs. Each target starts from the seed corpus made at build time and keeps what it finds in
# build-asan/tests/fuzz/corpus/TARGET (inputs up to 8 KB); a crash, leak, hang or sanitizer
# report is written to build-asan/tests/fuzz/artifacts/ and makes the script
# fail. At the end it prints each target's executions and coverage.
#
# Environment: FUZZ_ARGS adds libFuzzer flags (for example "-runs=100000",
# which stops a target after that many inputs when it comes first).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
targets=(fuzz_open fuzz_play fuzz_preview fuzz_datafile fuzz_stream_url fuzz_playback_text fuzz_playlist fuzz_air fuzz_share_message fuzz_pairing)
if [[ $# -ge 2 ]]; then
  case "$2" in
    fuzz_open|fuzz_play|fuzz_preview|fuzz_datafile|fuzz_stream_url|fuzz_playback_text|fuzz_playlist|fuzz_air|fuzz_share_message|fuzz_pairing) targets=("$2") ;;
    *) echo "fuzz.sh: unknown target: $2 (fuzz_open, fuzz_play, fuzz_preview, fuzz_datafile, fuzz_stream_url, fuzz_playback_text, fuzz_playlist, fuzz_air, fuzz_share_message or fuzz_pairing)" >&2; exit 2 ;;
  esac
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [[ "$seconds" -lt 1 ]]; then
  echo "fuzz.sh: SECONDS must be a positive number" >&2
  exit 2
fi

# clang and its fuzzing runtime come with the test tools.
record() { # PHASE SECONDS
  echo "fuzz.sh: $1 took $2s"
  if [[ -n "${QUILLON_TIMES:-}" ]]; then echo "fuzz $1 $2" >>"$QUILLON_TIMES"; fi
}
start=$SECONDS
bash "$repo/scripts/setup.sh" --test
record install $((SECONDS - start))
dir="$repo/build-asan"
QUILLON_STAGE=fuzz bash "$repo/scripts/build.sh" --sanitize "$dir" -- "${targets[@]}" fuzz_corpus

source "$repo/scripts/test_env.sh"
export_sanitizer_options

fuzz="$dir/tests/fuzz"
mkdir -p "$fuzz/artifacts"

# Runs one target for $seconds; its log is $fuzz/TARGET.log and its exit
# status goes to $fuzz/TARGET.status.
run_target() {
  local target="$1"
  local corpus="$fuzz/corpus/$target"
  local log="$fuzz/$target.log"
  mkdir -p "$corpus"
  # The data-file target writes its own seeds (small SQLite files) at start.
  local seeds=("$fuzz/seeds")
  local dict=(-dict="$repo/tests/fuzz/media.dict")
  case "$target" in
    fuzz_play) seeds+=("$repo/tests/fuzz/seeds-play") ;; # inputs that once found a fault
    fuzz_datafile) seeds=("$fuzz/seeds-datafile"); dict=(); mkdir -p "${seeds[0]}" ;;
    fuzz_playback_text) seeds=("$repo/tests/fuzz/seeds-text"); dict=() ;;
    fuzz_playlist) seeds=("$repo/tests/fuzz/seeds-playlist"); dict=() ;;
    fuzz_air)
      # The "air" target starts from parameter texts.
      seeds=("$fuzz/seeds-air"); dict=(); mkdir -p "${seeds[0]}"
      printf '96 352 0 16 40 10 14 2 255 0 0 44100\n\x04abcd' >"${seeds[0]}/stereo16"
      printf '96 4096 0 24 40 10 14 1 255 0 0 48000\n' >"${seeds[0]}/mono24" ;;
    fuzz_share_message) seeds=("$fuzz/seeds-share"); dict=(); mkdir -p "${seeds[0]}" ;;
    fuzz_pairing) seeds=("$fuzz/seeds-pairing"); dict=(); mkdir -p "${seeds[0]}" ;;
  esac
  echo "fuzz.sh: running $target for ${seconds}s (log: $log)"
  # libFuzzer writes the logs of -jobs runs into the working folder, so
  # each target gets its own. -timeout: one input that runs this long is a
  # hang. -rss_limit_mb: a player that keeps growing is a finding too.
  mkdir -p "$fuzz/work-$target"
  local rc=0
  # shellcheck disable=SC2086
  (cd "$fuzz/work-$target" && "$fuzz/$target" "$corpus" "${seeds[@]}" "${dict[@]}" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$fuzz/artifacts/$target-" ${FUZZ_ARGS:-}) >"$log" 2>&1 || rc=$?
  echo "$rc" >"$fuzz/$target.status"
}

start=$SECONDS
# Two at a time: each target has a core to itself for its whole time.
pending=("${targets[@]}")
while [[ ${#pending[@]} -gt 0 ]]; do
  run_target "${pending[0]}" &
  first=$!
  second=""
  if [[ ${#pending[@]} -gt 1 ]]; then
    run_target "${pending[1]}" &
    second=$!
  fi
  wait "$first"
  [[ -z "$second" ]] || wait "$second"
  pending=("${pending[@]:2}")
done

record programs $((SECONDS - start))

status=0
summary=()
for target in "${targets[@]}"; do
  log="$fuzz/$target.log"
  rc="$(cat "$fuzz/$target.status")"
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
