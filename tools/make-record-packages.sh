#!/usr/bin/env bash
# Writes two small effect packages for the classic recorder into OUT (made if missing):
#   OUT/sticker  an animated sticker: config.json and two 64x64 pictures made by ffmpeg, p1.png
#                red and p2.png magenta, a quarter of a second each, looping every half second
#                (both colours read as a strong red chroma, V above 200 in video-range YUV);
#   OUT/filter   a shader filter: config.json of type 1 whose fragment program turns the picture
#                into its BT.601 luma (grey), so a filtered recording has no saturation left.
# Prints the two folders. Needs ffmpeg.
#
#   tools/make-record-packages.sh OUT
set -euo pipefail
if [[ $# -ne 1 || -z "$1" ]]; then
    echo "usage: tools/make-record-packages.sh OUT" >&2
    exit 2
fi
out=$1
mkdir -p "$out/sticker" "$out/filter"

colours=(red magenta)
for i in 0 1; do
    ffmpeg -nostdin -v error -y -f lavfi -i "color=c=${colours[$i]}:size=64x64,format=rgba" \
        -frames:v 1 "$out/sticker/p$((i + 1)).png"
done
cat >"$out/sticker/config.json" <<'EOF'
{"x":0,"y":0,"w":64,"h":64,"du":0.5,"n":"p",
 "frameArry":[{"time":0,"pic":1},{"time":0.25,"pic":2}],
 "timeArry":[{"beginTime":0,"endTime":0.5,"minTime":0.5,"maxTime":0,"shrink":0}],
 "extendSection":0}
EOF

cat >"$out/filter/config.json" <<'EOF'
{"vertex":"","fragment":"#ifdef GL_ES\nprecision mediump float;\n#endif\nvarying vec2 textureCoordinate;\nuniform sampler2D inputImageTexture;\nvoid main() {\n  vec4 c = texture2D(inputImageTexture, textureCoordinate);\n  float y = dot(c.rgb, vec3(0.299, 0.587, 0.114));\n  gl_FragColor = vec4(y, y, y, c.a);\n}\n","images":[],"type":1}
EOF

echo "$out/sticker"
echo "$out/filter"
