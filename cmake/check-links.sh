#!/usr/bin/env bash
# check-links.sh <ldd> <nm> <forbidden stems, |-separated> <symbol regex> <files...>
# Fails when one of the files needs a shared library named lib<stem>* of the stems, or holds a
# symbol, defined or undefined, whose whole name (less any version, "png_read_info@PNG16_0")
# matches the regex. Prints every finding before failing.
set -uo pipefail
ldd=$1 nm=$2 forbid=$3 symbols=$4
shift 4
findings=0
for file in "$@"; do
    if [[ ! -f "$file" ]]; then
        echo "check links: $file does not exist" >&2
        exit 1
    fi
    if ! needed=$("$ldd" "$file"); then
        echo "check links: ldd failed on $file" >&2
        exit 1
    fi
    if ! names=$("$nm" "$file" | awk '{ sub(/@.*$/, "", $NF); print $NF }'); then
        echo "check links: nm failed on $file" >&2
        exit 1
    fi
    if found=$(awk '{ print $1 }' <<<"$needed" | grep -E "^lib(${forbid})[.-]"); then
        sed "s|^|$file: needs |" <<<"$found" >&2
        findings=1
    fi
    if found=$(grep -E "^(${symbols})$" <<<"$names" | sort -u); then
        sed "s|^|$file: symbol |" <<<"$found" >&2
        findings=1
    fi
done
if ((findings)); then
    echo "check links: forbidden libraries or symbols (listed above)" >&2
    exit 1
fi
echo "check links: $# files clean"
