#!/usr/bin/env bash
# Sets up and builds the project, then runs the main example program.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/setup.sh"
exec "${ZANFO_BUILD_DIR:-$root/build}/examples/zanfo_example" "$@"
