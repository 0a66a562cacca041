#!/usr/bin/env bash
# Measures `.ci/run` as CI runs it, on fresh clones of HEAD pinned to a set of cores (default two:
# 0,1): first with an empty ccache folder, then in a second fresh clone with the cache the first
# run left. Prints the two wall times. Installs what .ci/run installs; takes over an hour on two
# cores.
#
#   tools/measure-ci.sh [cores (taskset list, default 0,1)]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cores=${1:-0,1}
work=$(mktemp -d /tmp/zanfo-ci-measure.XXXXXX)
export CCACHE_DIR="$work/ccache"
mkdir -p "$CCACHE_DIR"
times=()
for run in cold warm; do
    rm -rf "$work/clone"
    git clone -q "$root" "$work/clone"
    start=$(date +%s)
    # Each log line carries the time it was written, so the log shows what each phase cost.
    if ! CI=true taskset -c "$cores" bash "$work/clone/.ci/run" </dev/null 2>&1 |
        perl -MPOSIX -pe 'BEGIN { $| = 1 } $_ = strftime("%H:%M:%S ", localtime) . $_' \
            >"$work/$run.log"; then
        echo "measure: the $run run failed; its log: $work/$run.log" >&2
        tail -n 40 "$work/$run.log" >&2
        exit 1
    fi
    times+=("$run $(( $(date +%s) - start )) s")
    echo "measure: $run run on cores $cores took ${times[-1]#* }"
done
rm -rf "$work/clone"
echo "measure: .ci/run on cores $cores (nproc $(taskset -c "$cores" nproc)): ${times[*]}"
echo "measure: logs and cache in $work"
