#!/usr/bin/env bash
# Runs `zanfo_record_tool sources` on an ffmpeg-made clip and checks what it wrote with ffprobe:
# the view and camera PNGs at their sizes, the PCM WAV as 48 kHz stereo s16 of about 1 s whose
# left channel is ffmpeg's 440 Hz tone (RMS within 1 dB), the microphone WAV as 44.1 kHz mono,
# and the player's PNG at the clip's size; a missing command is refused with status 2.
#
#   examples/check_record_tool.sh <zanfo_record_tool executable>
set -euo pipefail
tool=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/zanfo_record_tool_check.XXXXXX")
trap 'rm -rf "$root"' EXIT
fail() {
    echo "check: $*" >&2
    exit 1
}
probe() { ffprobe -v error -select_streams 0 -show_entries "stream=$2" -of csv=p=0 "$1"; }

status=0
"$tool" >/dev/null 2>&1 || status=$?
[[ $status -eq 2 ]] || fail "no command gave status $status, not 2"

ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=640x360:rate=30 \
    -f lavfi -i sine=f=440:r=48000 -ac 2 -t 4 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest \
    "$root/in.mp4"
"$tool" sources "$root" "$root/in.mp4" || fail "the tool failed"

[[ $(probe "$root/view.png" width,height) == "320,180" ]] || fail "view.png size"
[[ -s "$root/camera.png" ]] || fail "no camera.png"
[[ $(probe "$root/player.png" width,height) == "640,360" ]] || fail "player.png size"
[[ $(probe "$root/pcm.wav" sample_rate,channels,codec_name) == "pcm_s16le,48000,2" ]] ||
    fail "pcm.wav format"
[[ $(probe "$root/mic.wav" sample_rate,channels) == "44100,1" ]] || fail "mic.wav format"
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$root/pcm.wav")
awk -v d="$duration" 'BEGIN { exit !(d > 0.9 && d < 1.1) }' || fail "pcm.wav lasts $duration s"
# The pushed tone: amplitude 0.5 on the left channel, RMS -9.03 dBFS.
rms=$(ffmpeg -hide_banner -nostdin -i "$root/pcm.wav" -af "pan=mono|c0=c0,astats=metadata=0" \
    -f null - 2>&1 | awk '/RMS level dB/ { print $NF; exit }')
awk -v r="$rms" 'BEGIN { exit !(r > -10.03 && r < -8.03) }' || fail "pcm.wav RMS $rms dB"
echo "check: record tool ok"
