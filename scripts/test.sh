#!/usr/bin/env bash
# Installs what is missing, builds, and runs the test suite with ctest.
#
#   scripts/test.sh               tests of the normal build (build/)
#   scripts/test.sh --sanitize    the same under AddressSanitizer, LeakSanitizer
#                                 and UndefinedBehaviorSanitizer (build-asan/)
#   scripts/test.sh --tsan        the same under ThreadSanitizer (build-tsan/,
#                                 clang); any data race, lock-order inversion
#                                 or misuse it reports fails the test it is in
#
# Widgets run on Qt's offscreen platform and audio goes to SDL's dummy driver,
# so no display or sound device is needed.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitize=0
tsan=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    --tsan) tsan=1 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "test.sh: unknown argument: $arg" >&2; exit 2 ;;
  esac
done

source "$repo/scripts/test_env.sh"

build_args=()
dir="$repo/build"
timeout=300
if [[ $sanitize -eq 1 && $tsan -eq 1 ]]; then
  echo "test.sh: --sanitize and --tsan do not go together" >&2; exit 2
elif [[ $sanitize -eq 1 ]]; then
  dir="$repo/build-asan"
  build_args+=(--sanitize)
  export_sanitizer_options
elif [[ $tsan -eq 1 ]]; then
  dir="$repo/build-tsan"
  build_args+=(--tsan)
  export_tsan_options
  timeout=900
fi

label=plain
if [[ $sanitize -eq 1 ]]; then label=asan; elif [[ $tsan -eq 1 ]]; then label=tsan; fi
record() { # PHASE SECONDS
  echo "test.sh: $label $1 took $2s"
  if [[ -n "${QUILLON_TIMES:-}" ]]; then echo "$label $1 $2" >>"$QUILLON_TIMES"; fi
}

start=$SECONDS
bash "$repo/scripts/setup.sh" --test
record install $((SECONDS - start))
bash "$repo/scripts/build.sh" "${build_args[@]}" "$dir"

# Most tests wait on playback in real time, on timers or on other
# processes, so more of them run at once than there are cores; the tests
# that keep a core busy say so to ctest (PROCESSORS), and those that share
# something that is one per machine hold a lock on it (RESOURCE_LOCK).
# Four slots a core, in every build: with fewer, the sanitizer builds' runs
# left half a core idle (6 slots: 298 s under ASan with 1.0 core busy; 8:
# 192 s; 10: 190 s).
jobs=8
ctest_cmd=(ctest --test-dir "$dir" --output-on-failure -j"${QUILLON_TEST_JOBS:-$jobs}" --timeout "$timeout")
if [[ $tsan -eq 1 ]]; then
  # ThreadSanitizer's runtime (clang 14) fails a check in the child when Qt's
  # QProcess starts a program (it clones the process itself). The tests'
  # RunProgram uses posix_spawn; the few tests that drive QProcess
  # themselves are left out here.
  ctest_cmd+=(-E '^Program\.|^Installation\.|^Audio\.WithoutASoundDeviceVideoStillPlays$')
fi
# Give the tests a private D-Bus session bus when there is none.
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && command -v dbus-run-session >/dev/null 2>&1; then
  ctest_cmd=(dbus-run-session -- "${ctest_cmd[@]}")
fi
# ctest starts the tests that took longest first, by the times of the last
# run in the build folder; without them, a 20 s test can start last and keep
# the whole run waiting. A folder without times of its own takes those of
# the last run of this kind on this machine, or else the table in
# tests/test_costs.txt.
costs="$dir/Testing/Temporary/CTestCostData.txt"
cost_cache="${XDG_CACHE_HOME:-$HOME/.cache}/quillon/test-costs-$label.txt"
if [[ ! -s $costs ]]; then
  mkdir -p "$(dirname "$costs")"
  if [[ -s $cost_cache ]]; then
    cp "$cost_cache" "$costs"
  else
    awk '!/^#/ && NF == 2 { print $1, 1, $2 }' "$repo/tests/test_costs.txt" >"$costs"
  fi
fi
start=$SECONDS
status=0
"${ctest_cmd[@]}" || status=$?
mkdir -p "$(dirname "$cost_cache")" && cp "$costs" "$cost_cache" || true
[[ $status -eq 0 ]] || exit "$status"
record tests $((SECONDS - start))

if [[ $tsan -eq 1 ]]; then
  start=$SECONDS
  # quillon-cli playing with seeks, pause, steps, speeds, loops and a
  # snapshot, and a process that exits while a player plays, each under the
  # checker: a report makes the program end with status 66.
  media="$(mktemp -d "${TMPDIR:-/tmp}/quillon-tsan.XXXXXX")"
  ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=4 -f lavfi -i sine=frequency=440:duration=4 \
    -c:v libx264 -preset ultrafast -g 10 -pix_fmt yuv420p -c:a aac -ac 2 -ar 44100 -shortest "$media/av.mp4"
  cli="$dir/tools/quillon-cli"
  runs=(
    "play --for 6 --seek 2 $media/av.mp4"
    "play --for 4 --pause-after 1 --step 5 $media/av.mp4"
    "play --for 4 --speed 2 $media/av.mp4"
    "play --for 5 --speed 0.5 --loop $media/av.mp4"
    "play --for 4 --snapshot 10 $media/shot.png $media/av.mp4"
  )
  # They play in real time and mostly wait: all at once, each checked.
  pids=()
  names=()
  for args in "${runs[@]}"; do
    # shellcheck disable=SC2086
    timeout 120 "$cli" $args >/dev/null &
    pids+=($!)
    names+=("quillon-cli $args")
  done
  timeout 120 "$dir/tests/quillon_exit_probe" "$media/av.mp4" >/dev/null &
  pids+=($!)
  names+=("quillon_exit_probe")
  failed=0
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      echo "test.sh: ${names[$i]}: clean"
    else
      echo "test.sh: ${names[$i]}: failed with status $?" >&2
      failed=1
    fi
  done
  rm -rf "$media"
  [[ $failed -eq 0 ]] || exit 1
  echo "test.sh: the programs ran clean under ThreadSanitizer"
  record programs $((SECONDS - start))
fi
