#!/usr/bin/env bash
# The cost of AES-encrypted content: CPU seconds of a 1080p H.264/AAC
# playback through TAVAESStream against the same file plain (goal: at most
# 1.10 times), and the decryption throughput of the "stream:" read path
# against `openssl enc -aes-128-ecb -d` on the same bytes (goal: at least
# half of it).
#
#   bash bench/aes_stream.sh [--runs N]
#
# Media and keys are made in bench/out/ with the ffmpeg tool and
# quillon-encrypt; build/ must hold a build (scripts/build.sh).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$repo/bench/out"
build="$repo/build"
runs=3
if [[ "${1:-}" == "--runs" ]]; then runs="${2:?--runs needs a number}"; fi
mkdir -p "$out"
cmake --build "$build" --target quillon_bench_aes_stream quillon-encrypt -j2 >/dev/null

key="$out/aes.key"
printf 'quillon-bench-k1\n' >"$key"
movie="$out/aes_1080p.mp4"
if [[ ! -f "$movie" ]]; then
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 \
    -f lavfi -i sine=duration=10 -c:v libx264 -preset veryfast -pix_fmt yuv420p -b:v 6M \
    -c:a aac -shortest "$movie"
fi
"$build/tools/quillon-encrypt" encrypt --key-file "$key" "$movie" "$movie.enc"
bulk="$out/aes_bulk.bin"
if [[ ! -f "$bulk" ]]; then head -c 128000000 /dev/urandom >"$bulk"; fi
"$build/tools/quillon-encrypt" encrypt --key-file "$key" "$bulk" "$bulk.enc"

bench="$build/bench/quillon_bench_aes_stream"
play="$("$bench" play "$movie" "$movie.enc" "$key" "$runs")"
echo "$play"

# The read path, and openssl on the same bytes (all whole 16-byte units;
# the key as openssl takes it: the scrambled bytes, in hex). Both in MB per
# second of wall time and per second of CPU time, which a busy machine
# disturbs less; openssl's CPU time includes its start.
hex="$("$bench" key-hex "$key")"
mb="$(stat -c %s "$bulk.enc" | awk '{ print $1 / 1e6 }')"
ours_wall=(); ours_cpu=(); ssl_wall=(); ssl_cpu=()
TIMEFORMAT='%R %U %S'
for ((i = 0; i < runs; i++)); do
  r="$("$bench" read "$bulk.enc" "$key")"
  ours_wall+=("$(awk '$1 == "aes_read_mb_per_s" { print $2 }' <<<"$r")")
  ours_cpu+=("$(awk '$1 == "aes_read_mb_per_cpu_s" { print $2 }' <<<"$r")")
  t="$( { time openssl enc -aes-128-ecb -d -nopad -K "$hex" -in "$bulk.enc" -out /dev/null; } 2>&1 )"
  ssl_wall+=("$(awk -v mb="$mb" '{ printf "%.1f", mb / $1 }' <<<"$t")")
  ssl_cpu+=("$(awk -v mb="$mb" '{ printf "%.1f", mb / ($2 + $3) }' <<<"$t")")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ow="$(median "${ours_wall[@]}")"; oc="$(median "${ours_cpu[@]}")"
sw="$(median "${ssl_wall[@]}")"; sc="$(median "${ssl_cpu[@]}")"
echo "aes_read_mb_per_s $ow (openssl $sw)"
echo "aes_read_mb_per_cpu_s $oc (openssl $sc)"
awk -v a="$ow" -v b="$sw" 'BEGIN { printf "aes_read_ratio_wall %.3f (goal >= 0.5)\n", a / b }'
awk -v a="$oc" -v b="$sc" 'BEGIN { printf "aes_read_ratio_cpu %.3f (goal >= 0.5)\n", a / b }'
awk '$1 == "aes_play_cpu_ratio" { printf "aes_play_cpu_ratio %s (goal <= 1.10)\n", $2 }' <<<"$play"
