#!/usr/bin/env bash
# Sets up and builds the example program, the media tool and the recording demo (build/, the
# build type's optimisation), runs the example, then records 6 s in two parts with the recording
# demo and prints the stitched file's path, duration, frame count and A/V offset (each flash of
# the camera against the beep recorded with it). Then 4 s with a sticker, a grey filter and a
# photo (packages from tools/make-record-packages.sh), measured in the file; 4 s at tempo 2.0
# over background music (a tone sweep made here), when the recorder supports it; a 6 s duet
# through the multi-source recorder's bridge (the camera over a clip made here) and its path,
# duration and frame count; last, 4 s of a multi-source recording (two capture layers, a stereo
# voice and the sweep as a file source) with its streams and background colour.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZANFO_BUILD_DIR:-$root/build}
ZANFO_TARGETS=${ZANFO_TARGETS:-zanfo_example zanfo_media_tool zanfo_record_demo} "$root/tools/setup.sh"
"$build/examples/zanfo_example" "$@"

work=$(mktemp -d "${TMPDIR:-/tmp}/zanfo_record.XXXXXX")
out="$work/recording.mp4"
"$build/examples/zanfo_record_demo" 6 2 "$out"
duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$out")
frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets \
    -of default=nw=1:nk=1 "$out")
# Flash frames (mean luma of a white frame) and beep onsets (ends of silences) on the file's
# timeline; each flash is paired with the nearest onset.
flashes=$(ffmpeg -nostdin -v quiet -i "$out" -an \
    -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -f null - |
    awk -F'[: =]+' '/pts_time/ { for (i = 1; i <= NF; i++) if ($i == "pts_time") t = $(i + 1) }
        /YAVG/ { if ($NF >= 200 && !on) print t; on = ($NF >= 200) }')
beeps=$(ffmpeg -nostdin -i "$out" -vn -af silencedetect=noise=-40dB:d=0.2 -f null - 2>&1 |
    sed -n 's/.*silence_end: \([0-9.]*\).*/\1/p')
offset=$(awk -v f="$flashes" -v b="$beeps" 'BEGIN {
    nf = split(f, fl, "\n"); nb = split(b, be, "\n"); n = 0; sum = 0; worst = 0
    for (i = 1; i <= nf; i++) {
        best = ""; for (j = 1; j <= nb; j++) {
            d = fl[i] - be[j]; if (d < 0.5 && d > -0.5 && (best == "" || d * d < best * best)) best = d }
        if (best != "") { n++; sum += best; if (best * best > worst * worst) worst = best } }
    if (n == 0) print "not measured (no flash with a beep)"
    else printf "%+.1f ms mean, %+.1f ms worst over %d flashes\n", 1000 * sum / n, 1000 * worst, n }')
echo "Recording: $out"
echo "  duration: $duration s, video frames: $frames"
echo "  A/V offset: $offset"

# A sticker at the top left and a grey filter, with a photo of the preview: the sticker's box
# shows its red chroma (mean V above 200) and the lower half has no saturation left.
packages=$work/packages
"$root/tools/make-record-packages.sh" "$packages" >/dev/null
shaped="$work/shaped.mp4"
photo="$work/photo.png"
"$build/examples/zanfo_record_demo" --sticker "$packages/sticker" --filter "$packages/filter" \
    --photo "$photo" 4 2 "$shaped"
# Mean of a signalstats key over every frame of file $1 inside crop $2.
mean_stat() {
    ffmpeg -nostdin -v quiet -i "$1" -an -vf "crop=$2,signalstats,metadata=print:file=-" \
        -f null - | awk -F= -v k="lavfi.signalstats.$3" '$1 == k { s += $2; n++ }
        END { if (n) printf "%.1f", s / n; else print "?" }'
}
duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$shaped")
size=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0:s=x "$photo")
echo "Sticker and filter: $shaped"
echo "  duration: $duration s; sticker box mean V: $(mean_stat "$shaped" 184:184:88:164 VAVG)" \
    "(sticker: above 200); lower half mean saturation:" \
    "$(mean_stat "$shaped" 720:640:0:640 SATAVG) (grey: near 0)"
echo "  photo: $photo, $size"

# Background music (a 10 s tone sweep) at tempo 2.0: 8 s of capture make 4 s in two parts, the
# music sought to the second part's start, and the stitched file carries the music as its sound.
music="$work/music.mp3"
ffmpeg -nostdin -loglevel error -y -f lavfi \
    -i "aevalsrc=0.5*sin(2*PI*(200+40*t)*t):s=44100:d=10" -c:a libmp3lame -b:a 128k "$music"
tempo="$work/tempo.mp4"
status=0
"$build/examples/zanfo_record_demo" --music "$music" --tempo 2 4 2 "$tempo" || status=$?
if [[ $status -eq 3 ]]; then
    echo "Music and tempo: not supported by this build (the demo printed the recorder's answer)"
elif [[ $status -ne 0 ]]; then
    exit "$status"
else
    duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$tempo")
    audio=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,duration \
        -of csv=p=0 "$tempo")
    echo "Music at tempo 2.0: $tempo"
    echo "  duration: $duration s, audio (codec, duration): $audio"
fi

# A duet through the multi-source recorder's bridge: the camera on the top half, a clip (made
# here: a test picture at 25 fps and a 440 Hz tone) on the bottom half, the beeps as a voice.
clip="$work/clip.mp4"
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=720x640:r=25:d=10 \
    -f lavfi -i sine=f=440:d=10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 1 \
    "$clip"
duet="$work/duet.mp4"
"$build/examples/zanfo_record_demo" --bridge --file "$clip" 6 2 "$duet"
duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$duet")
frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets \
    -of default=nw=1:nk=1 "$duet")
echo "Duet: $duet"
echo "  duration: $duration s, video frames: $frames"

# A multi-source recording (the recorder in mode 1): the camera in two capture layers (top half
# with a red border, bottom half fitted over a 0x204060 background), the beeps as a 48 kHz stereo
# voice and the tone sweep as a file source at mix weight 0.5, 4 s in two parts. The background
# bars show their colour (mean R, G, B near 32, 64, 96) and the sound is stereo.
layered="$work/layered.mp4"
"$build/examples/zanfo_record_demo" --mode 1 --layers 2 --music "$music" 4 2 "$layered"
duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$layered")
frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets \
    -of default=nw=1:nk=1 "$layered")
audio=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels \
    -of csv=p=0 "$layered")
bars=$(ffmpeg -nostdin -v quiet -i "$layered" -an \
    -vf "crop=160:600:10:660,scale=1:1:flags=area,format=rgb24" -f rawvideo - | od -An -tu1 |
    awk '{ for (i = 1; i <= NF; i++) { s[(n % 3)] += $i; n++ } }
        END { if (n) printf "%.0f %.0f %.0f", 3 * s[0] / n, 3 * s[1] / n, 3 * s[2] / n }')
echo "Multi-source recording: $layered"
echo "  duration: $duration s, video frames: $frames, audio (codec, rate, channels): $audio"
echo "  background bars mean R G B: $bars (0x204060: 32 64 96)"
