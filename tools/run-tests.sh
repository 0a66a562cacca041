#!/usr/bin/env bash
# Sets up and builds the project, then runs every test.
# ZANFO_SKIP_SLOW=1 skips the suites labelled "slow" (for local runs only; CI runs everything).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/setup.sh"
build_dir=${ZANFO_BUILD_DIR:-$root/build}
args=(--test-dir "$build_dir" --output-on-failure -j "$(nproc)")
[[ "${ZANFO_SKIP_SLOW:-0}" == 1 ]] && args+=(-LE slow)
ctest "${args[@]}"
