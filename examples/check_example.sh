#!/usr/bin/env bash
# Runs the example program on its own test clips in a fresh data root, then checks the MP4 it
# printed with ffprobe and ffmpeg: 270 H.264 frames, AAC, about 9 s, and a clean decode; and its
# 540x960 portrait transcode: 270 H.264 frames of that size, AAC, a clean decode.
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
portrait=$(sed -n 's/^Portrait MP4: //p' "$root/out.txt")
[[ -f "$portrait" ]] || { echo "check: no portrait MP4 printed" >&2; exit 1; }
pv=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,width,height,nb_read_frames \
    -of default=noprint_wrappers=1:nokey=1 "$portrait" | tr '\n' ' ')
pa=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name \
    -of default=noprint_wrappers=1:nokey=1 "$portrait" | tr '\n' ' ')
pdecode=$(ffmpeg -nostdin -v error -i "$portrait" -f null - 2>&1)
echo "portrait video: $pv audio: $pa"
[[ "$pv" == "h264 540 960 270 " ]] || { echo "check: portrait video is '$pv'" >&2; exit 1; }
[[ "$pa" == "aac " ]] || { echo "check: portrait audio is '$pa'" >&2; exit 1; }
[[ -z "$pdecode" ]] || { echo "check: portrait decode errors: $pdecode" >&2; exit 1; }
mix=$(sed -n 's/^Side-by-side MP4: //p' "$root/out.txt")
[[ -f "$mix" ]] || { echo "check: no side-by-side MP4 printed" >&2; exit 1; }
mv=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height \
    -of default=noprint_wrappers=1:nokey=1 "$mix" | tr '\n' ' ')
ma=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name \
    -of default=noprint_wrappers=1:nokey=1 "$mix" | tr '\n' ' ')
mduration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$mix")
mdecode=$(ffmpeg -nostdin -v error -i "$mix" -f null - 2>&1)
echo "side-by-side video: $mv audio: $ma duration: $mduration"
[[ "$mv" == "h264 1280 360 " ]] || { echo "check: side-by-side video is '$mv'" >&2; exit 1; }
[[ "$ma" == "aac " ]] || { echo "check: side-by-side audio is '$ma'" >&2; exit 1; }
awk -v d="$mduration" 'BEGIN { exit !(d > 9.9 && d < 10.2) }' ||
    { echo "check: side-by-side duration $mduration" >&2; exit 1; }
[[ -z "$mdecode" ]] || { echo "check: side-by-side decode errors: $mdecode" >&2; exit 1; }
echo "check: ok"
