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
status=0
# The results as JUnit XML too: they keep each test's output, a skipped
# one's included, which CTest's own log may not (another ctest run in the
# build folder, as a test of the test names makes, rewrites it).
results=$(mktemp)
trap 'rm -f "$results"' EXIT
ctest --test-dir "$build" --output-on-failure -j "$jobs" --output-junit "$results" || status=$?
# CTest names the skipped tests but not why: each reason once, from the
# tests' own words (GoogleTest's line after "Skipped", a script's "skipped:").
awk '
  /<testcase name="/ { test = $0; sub(/.*<testcase name="/, "", test); sub(/".*/, "", test) }
  want { want = 0; reason = $0 }
  /^[^ ]*: Skipped$/ { want = 1 }
  /^skipped: / { reason = substr($0, 10) }
  reason != "" {
    gsub(/&lt;/, "<", reason); gsub(/&gt;/, ">", reason); gsub(/&quot;/, "\"", reason)
    gsub(/&apos;/, "\047", reason); gsub(/&amp;/, "\\&", reason)
    if (!(reason in count)) { order[++n] = reason; first[reason] = test }
    if (!((reason, test) in seen)) { seen[reason, test]; count[reason]++ }
    reason = ""
  }
  END {
    if (n) print "Why tests were skipped:"
    for (i = 1; i <= n; i++) {
      r = order[i]
      more = count[r] == 1 ? "" : " and " (count[r] - 1) (count[r] == 2 ? " more test" : " more tests")
      printf "  %s (%s%s)\n", r, first[r], more
    }
  }' "$results"
exit $status
