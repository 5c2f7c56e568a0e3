#!/usr/bin/env bash
# Builds idx2bmp and runs every test: unit and end-to-end tests of the native
# build and, where the MinGW-w64 cross compiler and Wine are installed, the
# end-to-end tests of the Windows executable under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DIDX2BMP_WERROR=ON -DIDX2BMP_BUILD_TESTS=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
