#!/usr/bin/env bash
# Favorites and History with 100,000 entries each, against the same program
# with empty lists and against the sqlite3 shell reading the same files.
#
#   bash bench/lists.sh [--runs N] [--count N]
#
# Makes the lists once in bench/out/lists-<count>/ (and an empty start
# folder beside it), starts the window N times (3) in each, and prints the
# medians with the goals. Goals are printed, never enforced.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$repo/bench/out"
build="$repo/build"
runs=3
count=100000
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs="${2:?--runs needs a number}"; shift ;;
    --count) count="${2:?--count needs a number}"; shift ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) echo "lists.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
say() { echo "lists.sh: $*" >&2; }
command -v sqlite3 >/dev/null || { say "installing sqlite3"; bash "$repo/scripts/setup.sh" --test; }
[[ -d $build ]] || bash "$repo/scripts/build.sh" "$build" >/dev/null
cmake --build "$build" -j2 --target quillon_bench_media_lists >/dev/null
bin="$build/bench/quillon_bench_media_lists"
export SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

full="$out/lists-$count"
empty="$out/lists-empty"
if [[ ! -s $full/DataFiles/History.cds ]]; then
  say "making $count entries per list in ${full#"$repo/"}"
  rm -rf "$full"
  "$bin" make "$full" "$count"
fi
rm -rf "$empty"
mkdir -p "$empty"

declare -A F E
while read -r k v; do F[$k]=$v; done < <("$bin" measure "$full" "$runs")
while read -r k v; do E[$k]=$v; done < <("$bin" measure "$empty" "$runs")

# The floor for ordering: the sqlite3 shell reading every row of the same
# file in name order (the grid reads only the IDs and the rows on screen).
sqlite_ms() {
  local t0 t1
  t0=$(date +%s%N)
  sqlite3 "$full/DataFiles/History.cds" "SELECT * FROM History ORDER BY Name, ID" >/dev/null
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}
peer_sort="$(for _ in $(seq "$runs"); do sqlite_ms; done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"

row() { printf '%-34s %12s %12s %14s\n' "$@"; }
echo
echo "Favorites and History, $count entries each (medians of $runs runs, $QT_QPA_PLATFORM platform)"
row "figure" "$count" "empty lists" "goal"
row "start to window shown (ms)" "${F[start_to_shown_ms]}" "${E[start_to_shown_ms]}" "<= 500"
row "start to both grids filled (ms)" "${F[start_to_lists_ms]}" "${E[start_to_lists_ms]}" ""
row "Sort by Name, Favorites (ms)" "${F[sort_name_favorites_ms]}" "${E[sort_name_favorites_ms]}" "<= 500"
row "Sort by Name, History (ms)" "${F[sort_name_history_ms]}" "${E[sort_name_history_ms]}" "<= 500"
row "scroll to last row, Favorites (ms)" "${F[scroll_last_favorites_ms]}" "${E[scroll_last_favorites_ms]}" "<= 500"
row "scroll to last row, History (ms)" "${F[scroll_last_history_ms]}" "${E[scroll_last_history_ms]}" "<= 500"
row "peak memory (MB)" "${F[peak_rss_mb]}" "${E[peak_rss_mb]}" ""
row "memory growth (MB)" "$(awk -v a="${F[peak_rss_mb]}" -v b="${E[peak_rss_mb]}" 'BEGIN { printf "%.1f", a - b }')" "" "<= 50"
row "sqlite3 shell, History by Name (ms)" "$peer_sort" "" "(peer floor)"
