#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UBSan) in build-fuzz and runs each
# for ZANFO_FUZZ_SECONDS (default 30) seconds, starting from its corpus. New inputs go to a scratch
# folder, never into the corpus in the tree.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${ZANFO_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${ZANFO_FUZZ_SECONDS:-30}
# The render engine and test-kit libraries are built too, so clang checks their lock annotations.
CC=clang CXX=clang++ ZANFO_BUILD_DIR="$build_dir" ZANFO_TARGETS="zanfo_fuzzers zanfo_render_engine zanfo_testkit_log zanfo_testkit_stat" \
    "$root/tools/setup.sh" -DZANFO_FUZZ=ON
# Undefined behaviour ends the run like a memory error does, instead of only printing a warning.
# Known reports inside packaged third-party headers are suppressed (tools/ubsan.supp).
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:suppressions=$root/tools/ubsan.supp}
status=0
while IFS='|' read -r target corpus; do
    [[ -z "$target" ]] && continue
    exe=$(find "$build_dir" -type f -name "$target" -perm -u+x | head -n1)
    scratch=$(mktemp -d)
    echo "fuzz: $target for ${seconds}s"
    if ! "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 "$scratch" "$corpus" \
        >"$scratch.log" 2>&1; then
        tail -n 60 "$scratch.log"
        status=1
    fi
    rm -rf "$scratch" "$scratch.log"
done <"$build_dir/fuzzers.txt"
exit $status
