#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UBSan) in build-test, the test build
# of tools/run-tests.sh (nothing to do when that ran first), and runs each
# for ZANFO_FUZZ_SECONDS (default 30) seconds, starting from its corpus, ZANFO_FUZZ_JOBS of them
# (default: one per core) at a time. New inputs go to a scratch folder, never into the corpus in
# the tree.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${ZANFO_FUZZ_BUILD_DIR:-$root/build-test}
seconds=${ZANFO_FUZZ_SECONDS:-30}
ZANFO_BUILD_DIR="$build_dir" ZANFO_TARGETS=zanfo_fuzzers "$root/tools/build-tests.sh"
# Undefined behaviour ends the run like a memory error does, instead of only printing a warning.
source "$root/tools/sanitizer-env.sh"
# The targets run side by side, one per core; each prints its log only when it fails.
run_one() {
    local target=$1 corpus=$2 exe scratch status=0
    exe=$(find "$build_dir" -type f -name "$target" -perm -u+x | head -n1)
    scratch=$(mktemp -d)
    if "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 "$scratch" "$corpus" \
        >"$scratch.log" 2>&1; then
        echo "fuzz: $target ran ${seconds}s clean"
    else
        echo "fuzz: $target failed:"
        tail -n 60 "$scratch.log"
        status=1
    fi
    rm -rf "$scratch" "$scratch.log"
    return $status
}
export -f run_one
export build_dir seconds
jobs=${ZANFO_FUZZ_JOBS:-$(nproc)}
grep -v '^$' "$build_dir/fuzzers.txt" | tr '|' ' ' | xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' _
