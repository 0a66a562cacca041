#!/usr/bin/env bash
# Sets up and builds the example program and the media tool (build/, the build type's
# optimisation), then runs the example.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZANFO_TARGETS=${ZANFO_TARGETS:-zanfo_example zanfo_media_tool} "$root/tools/setup.sh"
exec "${ZANFO_BUILD_DIR:-$root/build}/examples/zanfo_example" "$@"
