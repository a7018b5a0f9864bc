#!/bin/sh
# Sets the recorder beside ffmpeg: both turn the same 1080p30 H.264 stream
# (4 Mbit/s, a key frame a second) with 16 kHz AAC sound into fragmented MP4
# with a fragment a second. ffmpeg copies the streams (-c copy) from files
# into a file; the recorder takes them as a camera's RTP packets and ADTS
# frames and hands its fragments to the data stream. Prints fragments per
# second and CPU milliseconds per minute of recording for each.
#
#   internal/hapcam/bench/record_vs_ffmpeg.sh [seconds of input, default 60]
#
# Builds the benchmark in build/release (optimised) when it is missing.
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../../.." && pwd)
bench=$root/build/release/bench/brivanta_hapcam_record_bench
if [ ! -x "$bench" ]; then
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIVANTA_TESTS=OFF >/dev/null
  cmake --build "$root/build/release" --target brivanta_hapcam_record_bench >/dev/null
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=1920x1080:rate=30" -t "$seconds" \
  -c:v libx264 -preset veryfast -profile:v high -pix_fmt yuv420p -b:v 4M -g 30 -bf 0 \
  -bsf:v h264_metadata=aud=insert -f h264 video.h264
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "sine=frequency=440:sample_rate=16000" -t "$seconds" \
  -c:a aac -ac 1 -b:a 24k -f adts sound.aac

# ffmpeg: CPU (user + system) in ms and wall time in s of one copy, best of
# three; its arguments limit what is copied.
copy() {
  best=""
  for _ in 1 2 3; do
    /usr/bin/time -f "%U %S %e" -o t.txt ffmpeg -hide_banner -loglevel error -nostdin -y \
      -f h264 -framerate 30 -i video.h264 -i sound.aac "$@" -c copy -bsf:a aac_adtstoasc \
      -movflags frag_keyframe+empty_moov+default_base_moof -f mp4 out.mp4
    run=$(awk '{ printf "%.1f %.4f", ($1 + $2) * 1000, $3 }' t.txt)
    if [ -z "$best" ] || awk -v a="$run" -v b="$best" 'BEGIN { split(a, x, " "); split(b, y, " "); exit !(x[1] < y[1]) }'; then
      best=$run
    fi
  done
  echo "$best"
}
start=$(copy -frames:v 1 -t 0.04)
whole=$(copy)
frags=$(ffprobe -v error -show_entries packet=flags -select_streams v -of csv=p=0 out.mp4 | grep -c K || true)
ff_cpu=$(echo "$whole" | awk -v s="$seconds" '{ printf "%.1f", $1 / s * 60 }')
ff_net=$(echo "$whole $start" | awk -v s="$seconds" '{ printf "%.1f", ($1 - $3) / s * 60 }')
ff_rate=$(echo "$whole" | awk -v f="$frags" '{ if ($2 > 0) printf "%.0f", f / $2; else print "inf" }')

# The recorder.
BRIVANTA_RECORD_INPUT=$dir "$bench" --benchmark_format=json --benchmark_min_time=3 >bench.json 2>/dev/null
rec_rate=$(sed -n 's/.*"fragments_per_s": \([0-9.e+]*\).*/\1/p' bench.json | head -1)
rec_cpu=$(sed -n 's/.*"cpu_ms_per_min": \([0-9.e+]*\).*/\1/p' bench.json | head -1)

printf '%-34s %16s %22s\n' "1080p30 H.264 + AAC to fMP4" "fragments/s" "CPU ms per minute"
printf '%-34s %16.0f %22.1f\n' "recorder (RTP in, fragments out)" "$rec_rate" "$rec_cpu"
printf '%-34s %16s %22s\n' "ffmpeg -c copy (files in and out)" "$ff_rate" "$ff_cpu"
printf '%-34s %16s %22s\n' "  without its start-up" "" "$ff_net"
