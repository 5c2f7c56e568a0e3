#!/usr/bin/env bash
# Builds idx2bmp and converts the example image shipped in examples/ into
# examples/sample.bmp.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DIDX2BMP_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)" --target idx2bmp
build/idx2bmp examples/sample.raw examples/low.pal examples/high.pal
echo "wrote examples/sample.bmp"
