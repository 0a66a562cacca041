#!/usr/bin/env bash
# Runs the recording demo with what shapes a classic recording and checks what it wrote with
# ffprobe and ffmpeg: command lines it must refuse (status 2); 4 s in two parts with the sample
# sticker and grey filter packages and a photo: H.264 and AAC, 3.5-5.5 s, the sticker's red
# chroma in its box and no saturation below it, in the MP4 and in the 720x1280 PNG photo alike;
# then a multi-source recording (two capture layers, a stereo voice and a file source: stereo
# AAC, the background colour in the bars); then 4 s at tempo 2.0 over a tone sweep: the stitched
# sound is the music (its RMS level within 1.5 dB of the sweep's), or, where the recorder answers
# -20008013, status 3 with that answer.
#
#   examples/check_record_demo.sh <zanfo_record_demo executable> <make-record-packages.sh>
set -euo pipefail
demo=$1
packages_tool=$2
root=$(mktemp -d "${TMPDIR:-/tmp}/zanfo_record_demo_check.XXXXXX")
trap 'rm -rf "$root"' EXIT
fail() {
    echo "check: $*" >&2
    exit 1
}

# Command lines the demo refuses before recording.
for args in "--tempo 0" "--tempo nan" "--tempo 8" "--tempo" "--photo" "--sticker" \
    "--bridge --file clip.mp4 --filter f" "--file clip.mp4" "--bridge" "--colour red" "3 4" \
    "0" "1 1 a.mp4 extra" "--layers 2" "--mode 2" "--mode 1 --tempo 2" "--mode 1 --layers 3" \
    "--mode 1 --bridge --file clip.mp4"; do
    status=0
    # shellcheck disable=SC2086
    "$demo" $args >/dev/null 2>&1 || status=$?
    [[ $status -eq 2 ]] || fail "'$args' gave status $status, not 2"
done

# The mean of a signalstats key over the frames of file $1 inside crop $2.
mean_stat() {
    ffmpeg -nostdin -v quiet -i "$1" -an -vf "crop=$2,signalstats,metadata=print:file=-" \
        -f null - | awk -F= -v k="lavfi.signalstats.$3" '$1 == k { s += $2; n++ }
        END { if (n) printf "%.2f", s / n; else print "nan" }'
}
# Exit status 0 when $1 $2 $3 holds as awk compares numbers ("231.4 > 200").
holds() { awk -v a="$1" -v b="$3" "BEGIN { exit !(a $2 b) }"; }

"$packages_tool" "$root/packages" >/dev/null
shaped=$root/shaped.mp4
photo=$root/photo.png
"$demo" --sticker "$root/packages/sticker" --filter "$root/packages/filter" --photo "$photo" \
    4 2 "$shaped" >"$root/out.txt" 2>"$root/err.txt" ||
    { tail -20 "$root/err.txt"; fail "the shaped recording failed"; }
grep -q "^stitched: $shaped\$" "$root/out.txt" || fail "no stitched line"
codecs=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$shaped" | sort | tr '\n' ' ')
[[ $codecs == "aac h264 " ]] || fail "streams of the recording: $codecs"
duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$shaped")
# The demo records on the wall clock: a loaded machine delivers the frames of its 4 s late.
if ! { holds "$duration" ">" 3.5 && holds "$duration" "<" 5.5; }; then
    fail "recording of $duration s"
fi
[[ $(ffprobe -v error -show_entries stream=width,height -of csv=p=0:s=x "$photo") == 720x1280 ]] ||
    fail "the photo is not a 720x1280 picture"
# The sticker's box (centre 180,256, side 216) less 16 pixels, and the lower half.
for file in "$shaped" "$photo"; do
    box=$(mean_stat "$file" 184:184:88:164 VAVG)
    lower=$(mean_stat "$file" 720:640:0:640 SATAVG)
    echo "$(basename "$file"): sticker box mean V $box, lower half mean saturation $lower"
    holds "$box" ">" 200 || fail "$file: no sticker in its box (mean V $box)"
    holds "$lower" "<" 2 || fail "$file: the filter left saturation $lower"
done

# A multi-source recording: two capture layers (the bottom one fitted over 0x204060), a stereo
# voice and a file source; 4 s in two parts, stereo AAC, the background bars in their colour.
layered=$root/layered.mp4
ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=f=330:r=44100:d=6" -c:a libmp3lame \
    "$root/tone.mp3"
"$demo" --mode 1 --layers 2 --music "$root/tone.mp3" 4 2 "$layered" >"$root/out.txt" \
    2>"$root/err.txt" || { tail -20 "$root/err.txt"; fail "the multi-source recording failed"; }
grep -q "^stitched: $layered\$" "$root/out.txt" || fail "no stitched line (multi-source)"
facts=$(ffprobe -v error -show_entries stream=codec_name,width,height,channels -of csv=p=0 \
    "$layered" | sort | tr '\n' ' ')
[[ $facts == "aac,2 h264,720,1280 " ]] || fail "streams of the multi-source recording: $facts"
duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$layered")
if ! { holds "$duration" ">" 3.8 && holds "$duration" "<" 4.5; }; then
    fail "multi-source recording of $duration s"
fi
bars=$(ffmpeg -nostdin -v quiet -ss 1 -i "$layered" -an \
    -vf "crop=160:600:10:660,scale=1:1:flags=area,format=rgb24" -f rawvideo - | od -An -tu1 |
    awk '{ for (i = 1; i <= NF; i++) { s[n % 3] += $i; n++ } }
        END { if (n) printf "%.0f %.0f %.0f", 3 * s[0] / n, 3 * s[1] / n, 3 * s[2] / n }')
echo "multi-source: $duration s, background bars mean R G B $bars"
read -r red green blue <<<"$bars"
for pair in "$red 32" "$green 64" "$blue 96"; do
    read -r got want <<<"$pair"
    holds "$(( got > want ? got - want : want - got ))" "<" 12 ||
        fail "the background bars are $bars, not 32 64 96"
done

# Music at tempo 2.0: a constant-level sweep, so the stitched sound keeps its level.
music=$root/music.mp3
ffmpeg -nostdin -loglevel error -y -f lavfi \
    -i "aevalsrc=0.5*sin(2*PI*(200+40*t)*t):s=44100:d=10" -c:a libmp3lame -b:a 128k "$music"
tempo=$root/tempo.mp4
status=0
"$demo" --music "$music" --tempo 2 4 2 "$tempo" >"$root/out.txt" 2>"$root/err.txt" || status=$?
if [[ $status -eq 3 ]]; then
    grep -q "answered -20008013: not supported by this build" "$root/err.txt" ||
        fail "status 3 without the recorder's answer"
    echo "music and tempo: not supported by this build"
    exit 0
fi
[[ $status -eq 0 ]] || { tail -20 "$root/err.txt"; fail "the music recording gave status $status"; }
rms() {
    ffmpeg -nostdin -v info -i "$1" ${2:+-t "$2"} -vn -af astats=measure_overall=RMS_level \
        -f null - 2>&1 | sed -n 's/.*RMS level dB: \([-0-9.]*\).*/\1/p' | tail -1
}
recorded=$(rms "$tempo")
reference=$(rms "$music" 4)
echo "music: stitched RMS $recorded dB, sweep RMS $reference dB"
apart=$(awk -v a="$recorded" -v b="$reference" 'BEGIN { d = a - b; print (d < 0 ? -d : d) }')
holds "$apart" "<" 1.5 ||
    fail "the stitched sound is not the music ($recorded dB against $reference dB)"
