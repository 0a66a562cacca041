#!/usr/bin/env bash
# Fails when a C or C++ file of the tree is not laid out as .clang-format says (clang-format-14,
# the formatter the tree is pinned to). With --fix, formats them in place instead.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
formatter=clang-format-14
command -v "$formatter" >/dev/null || { echo "check-format: $formatter is not installed" >&2; exit 2; }
mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [[ "${1:-}" == "--fix" ]]; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$formatter" -i
    exit 0
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$formatter" --dry-run -Werror 2>"$report"; then
    grep -E '^[^ ].*: error:' "$report" | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
    echo "check-format: run tools/check-format.sh --fix" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files formatted"
