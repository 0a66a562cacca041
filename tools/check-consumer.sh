#!/usr/bin/env bash
# The toolkit as a new user gets it: builds libzanfo.so alone (gcc, no sanitizers, Release, its
# own build folder, ccache), installs it to a temporary prefix, then outside the source and build
# trees builds examples/consumer twice, by find_package(Zanfo) and by `pkg-config --cflags --libs
# zanfo`, runs both (register, log, a 2 s export) and checks the result:
# - libzanfo.so.<version> has SONAME libzanfo.so.<major>; include/ holds only zanfo/; the
#   resources are in share/zanfo and the library finds them there; zanfo.pc names every library
#   that libzanfo.so needs;
# - each consumer's line reaches the product log under its data root; its MP4 holds H.264 and
#   AAC, about 2 s; ldd resolves libzanfo to the prefix;
# - every installed header compiles alone; find_package(Zanfo 99) fails.
#
#   tools/check-consumer.sh
#
# Environment: ZANFO_LIB_BUILD_DIR (default: build-lib), ZANFO_KEEP=1 keeps the temporary folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${ZANFO_LIB_BUILD_DIR:-$root/build-lib}
jobs=$(nproc)
work=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/zanfo-consumer.XXXXXX")")
if [[ "${ZANFO_KEEP:-0}" == 1 ]]; then
    echo "consumer: keeping $work"
else
    trap 'rm -rf "$work"' EXIT
fi
prefix=$work/prefix
fail() {
    echo "consumer: $*" >&2
    exit 1
}
step() { echo "consumer: $* ($(( $(date +%s) - start )) s)"; }
start=$(date +%s)

# ccache keys on paths relative to the source folder, as tools/setup.sh sets it.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >"$work/configure.log" ||
    { cat "$work/configure.log"; fail "configuring the library build failed"; }
cmake --build "$build_dir" --target zanfo_shared
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log"
step "installed to $prefix"

# The library, its name and what it needs.
lib=$(find "$prefix/lib" -maxdepth 1 -name 'libzanfo.so.*.*.*')
[[ -f "$lib" ]] || fail "no libzanfo.so.<version> in $prefix/lib"
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ "$soname" == libzanfo.so.0 ]] || fail "SONAME is '$soname'"
[[ -L "$prefix/lib/libzanfo.so" && -L "$prefix/lib/$soname" ]] || fail "no libzanfo.so links"
[[ "$(ls "$prefix/include")" == zanfo ]] || fail "include/ holds $(ls "$prefix/include")"
bundle_name=ZanfoVideoSDKPro.bundle
[[ -f "$prefix/share/zanfo/$bundle_name/Info.json" ]] || fail "no resources"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
declared=" $(pkg-config --static --libs zanfo) "
for needed in $(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[lib\(.*\)\.so.*\]/\1/p'); do
    case $needed in c | m | stdc++ | gcc_s | pthread | dl | rt) continue ;; esac
    [[ "$declared" == *" -l$needed "* ]] || fail "zanfo.pc lacks lib$needed (libzanfo.so needs it)"
done
echo "consumer: $lib, SONAME $soname, $(find "$prefix/include" -name '*.h' | wc -l) headers"

# The consumer's sources, copied away from the trees; one clip for both runs.
cp -r "$root/examples/consumer" "$work/src"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=30:duration=3 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -c:v libx264 -preset ultrafast \
    -pix_fmt yuv420p -c:a aac -shortest "$work/clip.mp4"

# Runs one consumer in a fresh data root and checks what it wrote.
run_consumer() {
    local name=$1 exe=$2 out=$work/$1.mp4
    (cd "$work" && ZANFO_DATA_ROOT="$work/data-$name" "$exe" "$work/clip.mp4" "$out") \
        >"$work/$name.out" 2>"$work/$name.err" ||
        { cat "$work/$name.out" "$work/$name.err"; fail "the $name consumer failed"; }
    local bundle log streams duration linked
    bundle=$(sed -n 's/^bundle: //p' "$work/$name.out")
    [[ -n "$bundle" && "$(realpath "$bundle")" == "$prefix/share/zanfo/$bundle_name" ]] ||
        fail "the $name consumer did not find the resources (bundle '$bundle')"
    log=$(sed -n 's/^log: //p' "$work/$name.out")
    if [[ "$log" != "$work/data-$name/"* ]] || ! grep -rqF "export of $work/clip.mp4" "$log"; then
        fail "the $name consumer's log line is not in the product log '$log'"
    fi
    streams=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$out" | sort |
        tr '\n' ' ')
    duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out")
    [[ "$streams" == "aac h264 " ]] || fail "the $name MP4 holds '$streams'"
    awk -v d="$duration" 'BEGIN { exit !(d > 1.9 && d < 2.2) }' ||
        fail "the $name MP4 lasts $duration s"
    linked=$(ldd "$exe" | awk '$1 ~ /^libzanfo\.so/ { print $3 }')
    [[ "$linked" == "$prefix/lib/$soname" ]] ||
        fail "the $name consumer loads libzanfo from '$linked'"
    step "$name consumer: $streams$duration s, libzanfo from $linked"
}

cmake -S "$work/src" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    >"$work/cmake-consumer.log" || { cat "$work/cmake-consumer.log"; fail "configure failed"; }
grep -q "Zanfo [0-9.]* from $prefix/lib/cmake/Zanfo" "$work/cmake-consumer.log" ||
    fail "find_package did not take the prefix's package"
cmake --build "$work/cmake-build" >/dev/null
run_consumer cmake "$work/cmake-build/zanfo_consumer"

mkdir -p "$work/pc-build"
libdir=$(realpath "$(pkg-config --variable=libdir zanfo)")
# shellcheck disable=SC2046  # pkg-config's answer is a list of flags
g++ -std=c++20 -O1 -o "$work/pc-build/zanfo_consumer" "$work/src/consumer.cpp" \
    $(pkg-config --cflags --libs zanfo) -Wl,-rpath,"$libdir"
run_consumer pkg-config "$work/pc-build/zanfo_consumer"

# A version of another major number is refused.
if cmake -S "$work/src" -B "$work/cmake-99" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DZANFO_CONSUMER_VERSION=99 >"$work/cmake-99.log" 2>&1; then
    fail "find_package(Zanfo 99) succeeded"
fi
grep -q 'requested version "99"' "$work/cmake-99.log" ||
    { cat "$work/cmake-99.log"; fail "find_package(Zanfo 99) failed for another reason"; }

# Each installed header alone, as the only include of a file: one object each, through ccache
# (paths relative to the temporary folder, so a later run with the same headers hits).
(cd "$prefix/include/zanfo" && find . -name '*.h' | sed 's|^\./||' | sort) >"$work/headers.txt"
mkdir -p "$work/header-check"
while read -r header; do
    echo "#include \"$header\"" >"$work/header-check/${header//\//__}.cpp"
done <"$work/headers.txt"
launcher=$(command -v ccache || true)
# shellcheck disable=SC2016  # expanded by the inner shell
(cd "$work" && find header-check -name '*.cpp' -print0 |
    CCACHE_BASEDIR="$work" xargs -0 -P "$jobs" -I{} sh -c "$launcher"' g++ -std=c++20 -c \
        -Iprefix/include/zanfo -o "${1%.cpp}.o" "$1" 2>&1 | sed "s|^|$1: |"' sh {}) \
    >"$work/headers.log"
if [[ -s "$work/headers.log" ]]; then
    head -40 "$work/headers.log"
    fail "installed headers that do not compile alone (above)"
fi
step "$(wc -l <"$work/headers.txt") headers compile alone; find_package(Zanfo 99) fails"
echo "consumer: ok"
