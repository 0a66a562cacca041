#!/usr/bin/env bash
# Sets up and builds the tests (tools/build-tests.sh: clang, AddressSanitizer and UBSan), then
# runs every one of them.
# ZANFO_SKIP_SLOW=1 skips the suites labelled "slow" (for local runs only; CI runs everything).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${ZANFO_BUILD_DIR:-$root/build-test}
ZANFO_BUILD_DIR="$build_dir" "$root/tools/build-tests.sh"
source "$root/tools/sanitizer-env.sh"
args=(--test-dir "$build_dir" --output-on-failure -j "$(nproc)")
[[ "${ZANFO_SKIP_SLOW:-0}" == 1 ]] && args+=(-LE slow)
ctest "${args[@]}"
