#!/usr/bin/env bash
# Runs the project example on a fresh folder, then reads the project file it printed with jq and
# with python3's json module (NaN and Infinity refused), which must agree: two main clips of the
# made media, a fade on the second, one music track, then an image sticker and the caption. A
# second run on the same folder and a run with a missing clip must fail with a message.
#
#   examples/check_project_example.sh <zanfo_project_example executable>
set -euo pipefail
example=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/zanfo_project_example_check.XXXXXX")
trap 'rm -rf "$root"' EXIT
export ZANFO_DATA_ROOT="$root/data"
folder="$root/work"

fail() {
    echo "check: $*" >&2
    exit 1
}

if ! "$example" "$folder" >"$root/out.txt" 2>"$root/err.txt"; then
    cat "$root/out.txt"
    tail -20 "$root/err.txt"
    fail "the example failed"
fi
cat "$root/out.txt"
project=$(sed -n 's/^project file: //p' "$root/out.txt")
[[ "$project" == "$folder/project/project.zanfovideo.json" ]] || fail "project file is '$project'"
[[ -f "$project" ]] || fail "no file at $project"

# One line: main clips as "<file>@<in>-<out>[/<transition type>:<overlap>]", the audio clips'
# files, the sticker tracks' types (a caption with its text).
summary_jq='[.Timeline.VideoTracks[0].ClipList[] |
    (.Source.Path | split("/") | last) + "@\(.TimelineIn)-\(.TimelineOut)" +
    ([.Effects[] | select(.Type == "transition") | "/\(.TransitionType):\(.OverlapDuration)"] |
     join(""))] + ["|"] +
  [.Timeline.AudioTracks[].ClipList[] | .Source.Path | split("/") | last] + ["|"] +
  [.Timeline.PasterTracks[] | .Type + (if .Type == "caption" then "=\(.Text)" else "" end)] |
  join(" ")'
summary_py='
import json, sys
def refuse(c): raise ValueError(c)
d = json.load(open(sys.argv[1], encoding="utf-8"), parse_constant=refuse)
t = d["Timeline"]
def num(x): return str(int(x)) if float(x).is_integer() else repr(x)
def name(s): return s["Source"]["Path"].split("/")[-1]
out = []
for c in t["VideoTracks"][0]["ClipList"]:
    fades = "".join("/%d:%s" % (e["TransitionType"], num(e["OverlapDuration"]))
                    for e in c["Effects"] if e["Type"] == "transition")
    out.append("%s@%s-%s%s" % (name(c), num(c["TimelineIn"]), num(c["TimelineOut"]), fades))
out.append("|")
out += [name(c) for a in t["AudioTracks"] for c in a["ClipList"]]
out.append("|")
out += [p["Type"] + ("=" + p["Text"] if p["Type"] == "caption" else "") for p in t["PasterTracks"]]
print(" ".join(out))
'
expected='clip1.mp4@0-2 clip2.mp4@1.5-3.5/4:0.5 | music.m4a | photo caption=Hello from zanfo'
by_jq=$(jq -r "$summary_jq" "$project") || fail "jq cannot read $project"
by_py=$(python3 -c "$summary_py" "$project") || fail "python cannot read $project"
echo "jq:     $by_jq"
echo "python: $by_py"
[[ "$by_jq" == "$by_py" ]] || fail "jq and python disagree"
[[ "$by_jq" == "$expected" ]] || fail "expected: $expected"

# The reopened project printed what the file holds.
grep -qx 'transition: fade (type 4), 0.500 s, between clips 1 and 2' "$root/out.txt" ||
    fail "the summary shows no fade"
grep -q '^sticker track 2: caption .*"Hello from zanfo"$' "$root/out.txt" ||
    fail "the summary shows no caption"

# Refusals: exit 1 and a message, and the project file left as it was.
before=$(sha256sum "$project")
if "$example" "$folder" >/dev/null 2>"$root/err.txt"; then fail "a second run succeeded"; fi
grep -q 'already holds a project' "$root/err.txt" || fail "no message for the second run"
[[ "$(sha256sum "$project")" == "$before" ]] || fail "the second run changed the project file"
if "$example" "$root/other" "$root/none.mp4" "$folder/media/clip2.mp4" >/dev/null \
    2>"$root/err.txt"; then
    fail "a missing clip was taken"
fi
grep -q "no file at $root/none.mp4" "$root/err.txt" || fail "no message for the missing clip"
echo "check: ok"
