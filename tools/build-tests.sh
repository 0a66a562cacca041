#!/usr/bin/env bash
# Sets up and builds the test build: clang with AddressSanitizer, LeakSanitizer and UBSan, the
# libFuzzer targets included, so that CI compiles the libraries once for the tests and the fuzz
# run; every library header is also compiled together in one translation unit. Folder: $ZANFO_BUILD_DIR, default build-test/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CC=clang CXX=clang++ ZANFO_BUILD_DIR="${ZANFO_BUILD_DIR:-$root/build-test}" "$root/tools/setup.sh" \
    -DZANFO_FUZZ=ON -DZANFO_HEADER_CHECK=ON "$@"
