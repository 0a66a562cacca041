#!/usr/bin/env bash
# Runs the example program on its own test clips in a fresh data root, then checks the MP4 it
# printed with ffprobe and ffmpeg: 270 H.264 frames, AAC, about 9 s, and a clean decode; the image
# it fades in: absent from its box before 1 s, the image itself there after 2 s; and its
# 540x960 portrait transcode: 270 H.264 frames of that size, AAC, a clean decode; its second
# export with music, a warm look-up table, double speed, an image sticker, a caption, a paster,
# a picture-in-picture clip, a paint stroke and roll captions: 135 frames, the music heard, warm
# chroma, the sticker's, the paster's and the clip's boxes unlike the first export while each
# shows, the paint stroke's red, and the roll captions' blue lines in their span alone.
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
# Luma PSNR of the image's box (160x90 at 80,45; cut in 4:4:4, where odd offsets stay) over a
# second of the MP4 against the image.
image=$(sed -n 's/^image: \(.*\), fading in over .*/\1/p' "$root/out.txt")
[[ -f "$image" ]] || { echo "check: no image printed" >&2; exit 1; }
box_psnr() {
    ffmpeg -nostdin -i "$mp4" -loop 1 -framerate 30 -i "$image" -filter_complex \
        "[0:v]trim=$1:$(($1 + 1)),setpts=PTS-STARTPTS,format=yuv444p,crop=160:90:80:45[a];[1:v]trim=0:1,format=rgba,format=yuv444p[b];[a][b]psnr" \
        -f null - 2>&1 | sed -n 's/.*PSNR y:\([0-9.inf]*\) .*/\1/p'
}
before=$(box_psnr 0)
after=$(box_psnr 3)
echo "image box luma PSNR against the image: $before dB before the fade, $after dB after it"
awk -v b="$before" -v a="$after" \
    'BEGIN { exit !(b != "" && a != "" && b + 0 < 20 && (a == "inf" || a + 0 >= 35)) }' ||
    { echo "check: the image does not fade in" >&2; exit 1; }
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
# The second export (music, the warm look-up table, double speed): half the frames, the music's
# 1 kHz heard, and the picture's chroma pulled toward warm (blue-difference down, red-difference up).
effects=$(sed -n 's/^Effects MP4: //p' "$root/out.txt")
[[ -f "$effects" ]] || { echo "check: no effects MP4 printed" >&2; exit 1; }
ev=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,nb_read_frames \
    -of default=noprint_wrappers=1:nokey=1 "$effects" | tr '\n' ' ')
eduration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$effects")
edecode=$(ffmpeg -nostdin -v error -i "$effects" -f null - 2>&1)
# The first 1.5 s hold only clip A's 440 Hz (-46 dB in the 1 kHz band without the music).
tone=$(ffmpeg -nostdin -i "$effects" -af atrim=0:1.5,bandpass=f=1000:width_type=q:w=10,volumedetect \
    -f null - 2>&1 |
    sed -n 's/.*mean_volume: \([-0-9.]*\) dB/\1/p')
chroma=$(ffmpeg -nostdin -i "$effects" -vf signalstats,metadata=print:file=- -f null - 2>/dev/null |
    awk -F= '/UAVG/ { u += $2; n++ } /VAVG/ { v += $2 } END { if (n) printf "%.1f %.1f", u / n, v / n }')
echo "effects video: $ev duration: $eduration 1 kHz band: $tone dB chroma (U V): $chroma"
[[ "$ev" == "h264 135 " ]] || { echo "check: effects video is '$ev'" >&2; exit 1; }
awk -v d="$eduration" 'BEGIN { exit !(d > 4.4 && d < 4.6) }' ||
    { echo "check: effects duration $eduration" >&2; exit 1; }
[[ -z "$edecode" ]] || { echo "check: effects decode errors: $edecode" >&2; exit 1; }
awk -v t="$tone" 'BEGIN { exit !(t != "" && t + 0 > -38) }' ||
    { echo "check: the music is not heard in the effects MP4" >&2; exit 1; }
read -r eu evv <<<"$chroma"
awk -v u="$eu" -v v="$evv" 'BEGIN { exit !(u != "" && u + 0 < 120 && v + 0 > 134) }' ||
    { echo "check: the effects MP4 is not warm (U $eu, V $evv)" >&2; exit 1; }
# The sticker (flat orange, drawn over the look-up table) against the first export, the same edit
# without the effects, at twice the time (the second export runs at double speed): the box's mean
# red-difference chroma is far from the first export's while the sticker shows, and only the
# look-up table's warmth away from it after its span.
sticker=$(sed -n \
    's/^sticker: .*, \([0-9]*\)x\([0-9]*\) at (\([0-9]*\),\([0-9]*\)) over \([0-9.]*\)\.\.\([0-9.]*\) s$/\1 \2 \3 \4 \5 \6/p' \
    "$root/out.txt")
[[ -n "$sticker" ]] || { echo "check: no sticker printed" >&2; exit 1; }
read -r sw sh sx sy s0 s1 <<<"$sticker"
# Mean V of the sticker's box in file $1 (through the filters $2) over [$3, $4) s.
box_v() {
    ffmpeg -nostdin -i "$1" -vf "$2trim=$3:$4,setpts=PTS-STARTPTS,crop=$sw:$sh:$sx:$sy,signalstats,metadata=print:file=-" \
        -f null - 2>/dev/null | awk -F= '/VAVG/ { v += $2; n++ } END { if (n) printf "%.1f", v / n }'
}
read -r in0 in1 out0 out1 < <(awk -v a="$s0" -v b="$s1" 'BEGIN { print a + 0.25, b - 0.25, b + 0.5, b + 1.5 }')
shown=$(box_v "$effects" "" "$in0" "$in1")
shown_plain=$(box_v "$mp4" "setpts=0.5*PTS,fps=30," "$in0" "$in1")
after=$(box_v "$effects" "" "$out0" "$out1")
after_plain=$(box_v "$mp4" "setpts=0.5*PTS,fps=30," "$out0" "$out1")
echo "sticker box mean V: $shown (first export $shown_plain) while it shows, $after ($after_plain) after"
awk -v a="$shown" -v b="$shown_plain" -v c="$after" -v d="$after_plain" \
    'function abs(x) { return x < 0 ? -x : x }
     BEGIN { exit !(a != "" && b != "" && c != "" && d != "" && abs(a - b) > 30 && abs(c - d) < 20) }' ||
    { echo "check: the sticker's box does not show the sticker in its span alone" >&2; exit 1; }
# The paster (lime and green pictures, following the speed change) against the first export at
# twice the time: its box's mean red-difference chroma is far below the first export's while it
# shows, and within the look-up table's shift of it after its span.
paster=$(sed -n \
    's/^paster: .*, \([0-9]*\)x\([0-9]*\) at (\([0-9]*\),\([0-9]*\)) over \([0-9.]*\)\.\.\([0-9.]*\) s of the export$/\1 \2 \3 \4 \5 \6/p' \
    "$root/out.txt")
[[ -n "$paster" ]] || { echo "check: no paster printed" >&2; exit 1; }
read -r sw sh sx sy p0 p1 <<<"$paster"
read -r pin0 pin1 pout0 pout1 < <(awk -v a="$p0" -v b="$p1" 'BEGIN { print a + 0.1, b - 0.1, b + 0.5, b + 1.5 }')
pshown=$(box_v "$effects" "" "$pin0" "$pin1")
pshown_plain=$(box_v "$mp4" "setpts=0.5*PTS,fps=30," "$pin0" "$pin1")
pafter=$(box_v "$effects" "" "$pout0" "$pout1")
pafter_plain=$(box_v "$mp4" "setpts=0.5*PTS,fps=30," "$pout0" "$pout1")
echo "paster box mean V: $pshown (first export $pshown_plain) while it shows, $pafter ($pafter_plain) after"
awk -v a="$pshown" -v b="$pshown_plain" -v c="$pafter" -v d="$pafter_plain" \
    'function abs(x) { return x < 0 ? -x : x }
     BEGIN { exit !(a != "" && b != "" && c != "" && d != "" && b - a > 100 && abs(c - d) < 80) }' ||
    { echo "check: the paster's box does not show the paster in its span alone" >&2; exit 1; }
# The picture-in-picture clip (flat white, laid over the look-up table) the same way, by the mean
# luma of its box: far brighter than the first export's while it shows, after its span only the
# look-up table's brightening (about 30).
pip=$(sed -n \
    's/^pip: .*, \([0-9]*\)x\([0-9]*\) at (\([0-9]*\),\([0-9]*\)) over \([0-9.]*\)\.\.\([0-9.]*\) s$/\1 \2 \3 \4 \5 \6/p' \
    "$root/out.txt")
[[ -n "$pip" ]] || { echo "check: no pip clip printed" >&2; exit 1; }
read -r pw ph px py p0 p1 <<<"$pip"
box_y() {
    ffmpeg -nostdin -i "$1" -vf "$2trim=$3:$4,setpts=PTS-STARTPTS,crop=$pw:$ph:$px:$py,signalstats,metadata=print:file=-" \
        -f null - 2>/dev/null | awk -F= '/YAVG/ { y += $2; n++ } END { if (n) printf "%.1f", y / n }'
}
read -r in0 in1 out0 out1 < <(awk -v a="$p0" -v b="$p1" 'BEGIN { print a + 0.25, b - 0.25, b + 0.5, b + 1.5 }')
shown=$(box_y "$effects" "" "$in0" "$in1")
shown_plain=$(box_y "$mp4" "setpts=0.5*PTS,fps=30," "$in0" "$in1")
after=$(box_y "$effects" "" "$out0" "$out1")
after_plain=$(box_y "$mp4" "setpts=0.5*PTS,fps=30," "$out0" "$out1")
echo "pip box mean Y: $shown (first export $shown_plain) while it shows, $after ($after_plain) after"
awk -v a="$shown" -v b="$shown_plain" -v c="$after" -v d="$after_plain" \
    'function abs(x) { return x < 0 ? -x : x }
     BEGIN { exit !(a != "" && b != "" && c != "" && d != "" && abs(a - b) > 60 && abs(c - d) < 40) }' ||
    { echo "check: the pip box does not show the clip in its span alone" >&2; exit 1; }
# The paint stroke (red, over the whole second export): the mean red-difference chroma of a box
# inside the stroke is far above the first export's at twice the time.
paint=$(sed -n 's/^paint: .*, a stroke \([0-9]*\) wide from (\([0-9]*\),\([0-9]*\)) to (\([0-9]*\),[0-9]*) over .*/\1 \2 \3 \4/p' \
    "$root/out.txt")
[[ -n "$paint" ]] || { echo "check: no paint printed" >&2; exit 1; }
read -r pw px0 py px1 <<<"$paint"
stroke_v() {
    ffmpeg -nostdin -i "$1" -vf "$2crop=$((px1 - px0 - 120)):$((pw / 2)):$((px0 + 60)):$((py - pw / 4)),signalstats,metadata=print:file=-" \
        -f null - 2>/dev/null | awk -F= '/VAVG/ { v += $2; n++ } END { if (n) printf "%.1f", v / n }'
}
painted=$(stroke_v "$effects" "")
painted_plain=$(stroke_v "$mp4" "setpts=0.5*PTS,fps=30,")
echo "paint stroke box mean V: $painted (first export $painted_plain)"
awk -v a="$painted" -v b="$painted_plain" 'BEGIN { exit !(a != "" && b != "" && a - b > 30) }' ||
    { echo "check: the paint stroke does not show in the second export" >&2; exit 1; }
# The roll captions (blue lines) in the second export: pixels of high blue-difference chroma,
# which the warm picture never has, in their span (on average; each line enters with an animation
# of its own) and in no frame outside it.
roll=$(sed -n 's/^roll captions: \([0-9]*\) lines over \([0-9.]*\)\.\.\([0-9.]*\) s of the export$/\1 \2 \3/p' \
    "$root/out.txt")
[[ -n "$roll" ]] || { echo "check: no roll captions printed" >&2; exit 1; }
read -r rn r0 r1 <<<"$roll"
# The mean and the largest share (per cent) of blue pixels in a frame of the effects MP4 over
# [$1, $2) s.
blue_share() {
    ffmpeg -nostdin -i "$effects" -vf "trim=$1:$2,setpts=PTS-STARTPTS,format=yuv444p,extractplanes=u,lut=y='if(gt(val\,170)\,255\,0)',signalstats,metadata=print:file=-" \
        -f null - 2>/dev/null |
        awk -F= '/YAVG/ { v = $2 / 2.55; sum += v; if (v > hi) hi = v; n++ }
                 END { if (n) printf "%.3f %.3f\n", sum / n, hi }'
}
read -r rin _ < <(blue_share "$r0" "$r1")
read -r _ rbefore < <(blue_share 0 "$(awk -v a="$r0" 'BEGIN { print a - 0.1 }')")
read -r _ rafter < <(blue_share "$(awk -v b="$r1" 'BEGIN { print b + 0.1 }')" 100)
echo "roll captions ($rn lines over $r0..$r1 s): blue pixels $rin % of a frame inside on average, at most $rbefore % before and $rafter % after"
awk -v i="$rin" -v b="$rbefore" -v a="$rafter" \
    'BEGIN { exit !(i != "" && b != "" && a != "" && i + 0 > 1 && b + 0 < 0.05 && a + 0 < 0.05) }' ||
    { echo "check: the roll captions are not shown in their span alone" >&2; exit 1; }
# The task folder reopened and exported again: the replayed project gives the second export's
# frames, equal by framemd5 up to the roll captions (whose gaps the new composer draws anew).
reopened=$(sed -n 's/^Reopened MP4: //p' "$root/out.txt")
[[ -f "$reopened" ]] || { echo "check: no reopened MP4 printed" >&2; exit 1; }
same=$(sed -n 's/^reopened against effects: \([0-9]*\) of \([0-9]*\) frames equal (framemd5; \([0-9]*\) frames there), the first difference at \([0-9.]*\) s$/\1 \2 \3 \4/p' "$root/out.txt")
[[ -n "$same" ]] || { echo "check: no reopened comparison printed" >&2; exit 1; }
read -r requal rframes eframes rfirst <<<"$same"
echo "reopened: $requal of $rframes frames equal to the effects MP4's $eframes, the first difference at $rfirst s (roll captions from $r0 s)"
awk -v n="$rframes" -v e="$eframes" -v f="$rfirst" -v r="$r0" 'BEGIN { exit !(n == e && f + 0.1 >= r) }' ||
    { echo "check: the reopened export differs from the effects MP4 before the roll captions" >&2; exit 1; }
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

# The public media step on its own 8 s test clip: a strip of 8 thumbnails of 80x46; a cut that
# holds the packets of ffmpeg's own `-ss 2 -to 7 -c copy`; a 360x640 crop that decodes cleanly
# and matches ffmpeg's crop and scale of the same window and span (PSNR, pictures paired in
# order); and for both MP4s the facts printed through ZanfoNativeParser equal ffprobe's.
public=$(sed -n '/^zanfo example: public media$/,/^result:/p' "$root/out.txt")
pclip=$(sed -n 's/^input: \(.*\) (8 s test clip.*/\1/p' <<<"$public")
pstrip=$(sed -n 's/^thumbnail strip: //p' <<<"$public")
pcut=$(sed -n 's/^Cut MP4: //p' <<<"$public")
pcrop=$(sed -n 's/^Crop MP4: //p' <<<"$public")
for f in "$pclip" "$pstrip" "$pcut" "$pcrop"; do
    [[ -n "$f" && -f "$f" ]] || { echo "check: public media: missing file '$f'" >&2; exit 1; }
done
psize=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$pstrip")
[[ "$psize" == "640,46" ]] || { echo "check: thumbnail strip is $psize" >&2; exit 1; }
# "codec WxH, N frames" of a file by ffprobe, and as the example printed it after its path.
probed_facts() {
    ffprobe -v error -count_frames -select_streams v:0 \
        -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$1" |
        awk -F, '{ printf "%s %sx%s, %s frames", $1, $2, $3, $4 }'
}
printed_facts() {
    grep -A1 "^$1 MP4: " <<<"$public" |
        sed -n 's/.*facts: \([^,]*\), [0-9]* fps, \([0-9]* frames\).*/\1, \2/p'
}
for kind in Cut Crop; do
    file=$pcut
    [[ $kind == Crop ]] && file=$pcrop
    probed=$(probed_facts "$file")
    printed=$(printed_facts $kind)
    echo "public media ${kind,,}: $probed (ffprobe), $printed (ZanfoNativeParser)"
    [[ -n "$printed" && "$printed" == "$probed" ]] ||
        { echo "check: $kind MP4 facts differ from ffprobe's" >&2; exit 1; }
done
[[ "$(probed_facts "$pcrop")" == "h264 360x640, "* ]] ||
    { echo "check: the crop is not 360x640 H.264" >&2; exit 1; }
ffmpeg -nostdin -v error -y -ss 2 -to 7 -i "$pclip" -c copy "$root/ff_cut.mp4"
framemd5() { ffmpeg -nostdin -v error -i "$1" -map 0 -c copy -f framemd5 - | grep -v '^#'; }
[[ "$(framemd5 "$pcut")" == "$(framemd5 "$root/ff_cut.mp4")" ]] ||
    { echo "check: the cut's packets differ from ffmpeg's -c copy" >&2; exit 1; }
pdecode=$(ffmpeg -nostdin -v error -i "$pcrop" -f null - 2>&1)
[[ -z "$pdecode" ]] || { echo "check: crop decode errors: $pdecode" >&2; exit 1; }
window=$(grep -A1 '^Crop MP4: ' <<<"$public" |
    sed -n 's/.* \([0-9]*\)x\([0-9]*\) at (\([0-9]*\),\([0-9]*\)) transcoded.*/\1:\2:\3:\4/p')
order="settb=1/30,setpts=N"
cpsnr=$(ffmpeg -nostdin -i "$pcrop" -ss 2 -to 7 -i "$pclip" -lavfi \
    "[0:v]$order[a];[1:v]crop=$window,scale=360:640,$order[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR .* average:\([0-9.inf]*\) .*/\1/p')
echo "public media crop PSNR against ffmpeg's crop=$window,scale=360:640: $cpsnr dB"
awk -v p="$cpsnr" 'BEGIN { exit !(p != "" && (p == "inf" || p + 0 >= 35)) }' ||
    { echo "check: the crop does not match ffmpeg's crop and scale" >&2; exit 1; }
echo "check: ok"
