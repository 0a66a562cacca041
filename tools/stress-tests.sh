#!/usr/bin/env bash
# Runs the whole suite several times in a row on a starved machine: `ctest -j$(nproc)` while
# stress-ng keeps twice as many CPU workers as there are cores busy. Builds the test build first,
# as tools/run-tests.sh does. Slow, so not part of CI.
#
#   tools/stress-tests.sh [rounds (default 3)]
#
# Prints each round's failures and a last line "stress: N of M rounds passed"; exits non-zero when
# a round failed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${1:-3}
build_dir=${ZANFO_BUILD_DIR:-$root/build-test}
ZANFO_BUILD_DIR="$build_dir" "$root/tools/build-tests.sh"
source "$root/tools/sanitizer-env.sh"
if ! command -v stress-ng >/dev/null; then
    sudo=""
    [[ $(id -u) -ne 0 ]] && sudo=sudo
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends stress-ng
fi
cores=$(nproc)
stress-ng --cpu $((2 * cores)) --quiet &
load=$!
trap 'kill $load 2>/dev/null; wait $load 2>/dev/null' EXIT
passed=0
for ((round = 1; round <= rounds; ++round)); do
    echo "stress: round $round of $rounds, ctest -j$cores beside stress-ng --cpu $((2 * cores))"
    if ctest --test-dir "$build_dir" --output-on-failure -j "$cores" \
        >"$build_dir/stress-round-$round.log" 2>&1; then
        passed=$((passed + 1))
    fi
    grep -E '^[0-9]+% tests passed|\(Failed\)|\(Timeout\)|\(SEGFAULT\)|Exception' \
        "$build_dir/stress-round-$round.log" || true
done
echo "stress: $passed of $rounds rounds passed (logs: $build_dir/stress-round-*.log)"
((passed == rounds))
