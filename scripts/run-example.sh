#!/usr/bin/env bash
# Builds idx2bmp and idx2bmp-batch and converts the example image shipped in
# examples/ with each: idx2bmp into examples/sample.bmp beside it, the batch
# into an output tree of its own under build/example (-o), so that neither
# overwrites the other's bitmap.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DIDX2BMP_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)" --target idx2bmp idx2bmp-batch
build/idx2bmp examples/sample.raw examples/low.pal examples/high.pal
echo "idx2bmp wrote examples/sample.bmp"
# Run from examples/, so that the image's path as listed, sample.raw, is
# its path under the tree. The batch ends with its counts on standard error.
(cd examples && ../build/idx2bmp-batch -o ../build/example low.pal high.pal sample.raw)
echo "idx2bmp-batch wrote build/example/sample.bmp"
cmp examples/sample.bmp build/example/sample.bmp
echo "the two bitmaps are the same, byte for byte"
