#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UBSan) in build-test, the test build
# of tools/run-tests.sh (nothing to do when that ran first), and runs each
# for ZANFO_FUZZ_SECONDS (default 30) seconds, starting from its corpus, ZANFO_FUZZ_JOBS of them
# (default: one per core) at a time. New inputs go to a scratch folder, never into the corpus in
# the tree. Each target's summary line gives its inputs and inputs per second.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${ZANFO_FUZZ_BUILD_DIR:-$root/build-test}
seconds=${ZANFO_FUZZ_SECONDS:-30}
ZANFO_BUILD_DIR="$build_dir" ZANFO_TARGETS=zanfo_fuzzers "$root/tools/build-tests.sh"
# Undefined behaviour ends the run like a memory error does, instead of only printing a warning.
source "$root/tools/sanitizer-env.sh"
# "N inputs, R inputs/s" from a libFuzzer log: the final statistics, or the last status line
# when the run ended before printing them.
rate() {
    local units per_sec
    units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$1" | tail -n1)
    per_sec=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$1" | tail -n1)
    if [[ -z "$units" ]]; then
        units=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$1" | tail -n1)
        per_sec=$(sed -n 's/^#[0-9].* exec\/s: \([0-9]*\).*/\1/p' "$1" | tail -n1)
    fi
    echo "${units:-0} inputs, ${per_sec:-0} inputs/s"
}
# The targets run side by side, one per core; each prints its log only when it fails.
run_one() {
    local target=$1 corpus=$2 exe scratch status=0
    exe=$(find "$build_dir" -type f -name "$target" -perm -u+x | head -n1)
    scratch=$(mktemp -d)
    # A single allocation above the largest legitimate one (a 1 GiB picture) fails at once, with
    # its stack; the memory check of the whole process runs only once a second.
    if "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1100 -timeout=10 \
        -print_final_stats=1 "$scratch" "$corpus" >"$scratch.log" 2>&1; then
        echo "fuzz: $target ran ${seconds}s clean, $(rate "$scratch.log")"
    else
        echo "fuzz: $target failed, $(rate "$scratch.log"):"
        tail -n 60 "$scratch.log"
        # A failure caught between inputs (the memory check) names no input, only the unit the
        # last one was mutated from: print that unit, found by its SHA-1 in either folder.
        local base unit
        base=$(sed -n 's/.*base unit: \([0-9a-f]\{40\}\).*/\1/p' "$scratch.log" | tail -n1)
        if [[ -n "$base" ]]; then
            unit=$(find "$scratch" "$corpus" -type f | while read -r f; do
                [[ $(sha1sum <"$f" | cut -c1-40) == "$base" ]] && { echo "$f"; break; }
            done)
            if [[ -n "$unit" && $(stat -c %s "$unit") -le 65536 ]]; then
                echo "fuzz: $target base unit $base (base64): $(base64 -w0 "$unit")"
            fi
        fi
        status=1
    fi
    rm -rf "$scratch" "$scratch.log"
    return $status
}
export -f rate run_one
export build_dir seconds
jobs=${ZANFO_FUZZ_JOBS:-$(nproc)}
grep -v '^$' "$build_dir/fuzzers.txt" | tr '|' ' ' | xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' _
