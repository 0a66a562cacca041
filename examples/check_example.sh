#!/usr/bin/env bash
# Runs the example program on its own test clips in a fresh data root, then checks the MP4 it
# printed with ffprobe and ffmpeg: 270 H.264 frames, AAC, about 9 s, and a clean decode.
#
#   examples/check_example.sh <zanfo_example executable>
set -euo pipefail
example=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/zanfo_example_check.XXXXXX")
trap 'rm -rf "$root"' EXIT

if ! ZANFO_DATA_ROOT="$root" "$example" >"$root/out.txt" 2>"$root/err.txt"; then
    tr '\r' '\n' <"$root/out.txt" | grep -v '^export \[' || true
    tail -20 "$root/err.txt"
    echo "check: the example failed" >&2
    exit 1
fi
mp4=$(sed -n 's/^MP4: //p' "$root/out.txt")
[[ -f "$mp4" ]] || { echo "check: no MP4 printed" >&2; exit 1; }
tr '\r' '\n' <"$root/out.txt" | grep -q '^export \[#\{40\}\] 100 %' ||
    { echo "check: the progress bar did not reach 100 %" >&2; exit 1; }

probe() {
    ffprobe -v error -count_frames -select_streams "$1" -show_entries "$2" \
        -of default=noprint_wrappers=1:nokey=1 "$mp4"
}
video=$(probe v:0 stream=codec_name,nb_read_frames | tr '\n' ' ')
audio=$(probe a:0 stream=codec_name | tr '\n' ' ')
duration=$(probe v:0 format=duration)
decode=$(ffmpeg -nostdin -v error -i "$mp4" -f null - 2>&1)
echo "video: $video audio: $audio duration: $duration"
[[ "$video" == "h264 270 " ]] || { echo "check: video is '$video'" >&2; exit 1; }
[[ "$audio" == "aac " ]] || { echo "check: audio is '$audio'" >&2; exit 1; }
awk -v d="$duration" 'BEGIN { exit !(d > 8.9 && d < 9.1) }' ||
    { echo "check: duration $duration" >&2; exit 1; }
[[ -z "$decode" ]] || { echo "check: decode errors: $decode" >&2; exit 1; }
echo "check: ok"
