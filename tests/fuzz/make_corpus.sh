#!/usr/bin/env bash
# Makes the seed corpus of the fuzz targets: one small file of each container
# and codec the tests play, a few kilobytes each (the index first where the
# container allows it), so that a run through the player stays cheap and
# the mutations reach the headers.
#
#   tests/fuzz/make_corpus.sh OUT-DIR
set -euo pipefail
out="${1:?usage: make_corpus.sh OUT-DIR}"
mkdir -p "$out"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
v="testsrc=size=16x16:rate=10:duration=0.3"
a="sine=frequency=440:sample_rate=8000:duration=0.3"

ff -f lavfi -i "$v" -f lavfi -i "$a" -c:v libx264 -preset ultrafast -g 5 -pix_fmt yuv420p \
  -c:a aac -b:a 16k -movflags +faststart "$out/h264_aac.mp4"
printf '1\n00:00:00,000 --> 00:00:00,200\nHello\n\n2\n00:00:00,200 --> 00:00:00,300\nWorld\n' > "$out/cues.srt"
ff -f lavfi -i "$v" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=0.3" -i "$out/cues.srt" \
  -map 0 -map 1 -map 2 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 50k \
  -c:a libopus -b:a 16k -c:s srt "$out/vp9_opus_srt.mkv"
rm -f "$out/cues.srt"
ff -f lavfi -i "$v" -f lavfi -i "sine=frequency=440:sample_rate=32000:duration=0.3" \
  -c:v mpeg2video -g 5 -c:a mp2 -b:a 32k -f mpegts "$out/mpeg2_mp2.ts"
ff -f lavfi -i "$a" -c:a libmp3lame -b:a 16k "$out/tone.mp3"
ff -f lavfi -i "$a" -c:a flac "$out/tone.flac"
ff -f lavfi -i "$a" -c:a pcm_s16le "$out/tone.wav"
ff -f lavfi -i "testsrc=size=16x12:duration=0.1" -frames:v 1 "$out/picture.png"
ff -f lavfi -i "$a" -c:a libvorbis -q:a 0 "$out/tone.ogg"
ff -f lavfi -i "$v" -f lavfi -i "$a" -c:v mjpeg -q:v 31 -c:a pcm_u8 "$out/mjpeg.avi"
# Two audio streams, as the stream switch uses.
ff -f lavfi -i "$v" -f lavfi -i "$a" -f lavfi -i "sine=frequency=880:sample_rate=8000:duration=0.3" \
  -map 0 -map 1 -map 2 -c:v mpeg4 -c:a aac -b:a 16k "$out/two_audio.mkv"
# URLs of the system's schemes for fuzz_stream_url ('#', '@', '%' stand for
# the numbers of the streams it registers), followed by stream bytes.
for url in 'stream:#.ts' 'buffer:stream:@' 'stream:%' 'download:buffer:stream:#.mp4' 'stream:-1' 'stream:99999999999999999999'; do
  { printf '%s\n' "$url"; head -c 600 "$out/mpeg2_mp2.ts"; } > "$out/url_$(printf '%s' "$url" | tr -c 'a-z0-9' '_').txt"
done
# Make the list of files the corpus holds visible in build logs.
ls -l "$out" >&2
