#!/usr/bin/env bash
# Builds idx2bmp with line coverage, runs the unit and end-to-end tests, and
# prints the line coverage of each file of src/ (POSIX sources; the Windows
# ones are not built here). Needs Debian's gcovr besides the usual tools.
# The README (its layout section) says which lines are expected to stay
# unreached and why.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-coverage}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DIDX2BMP_WERROR=ON -DIDX2BMP_BUILD_TESTS=ON \
  -DIDX2BMP_WINDOWS=OFF -DIDX2BMP_COVERAGE=ON -DCMAKE_CXX_FLAGS="--coverage -O0" -DCMAKE_EXE_LINKER_FLAGS=--coverage
cmake --build "$build" -j "$jobs"
# Counts from an earlier run would add to these.
find "$build" -name '*.gcda' -delete
# The test runner gives each child under a resource limit, or that a test
# kills, coverage counts of its own (GCOV_PREFIX), thrown away after, so no
# count is left half written; libgcov's complaints about those must not
# reach the standard error the tests check.
GCOV_ERROR_FILE=/dev/null \
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
# The batch's threads update the same counts unlocked, so a branch can now
# and then come out with a negative count: such a line is skipped (and
# named on standard error) rather than failing the report. Atomic counts
# (-fprofile-update=atomic) leave none, at the price of a batch end-to-end
# suite about nine times as slow.
gcovr --root . --filter 'src/' --exclude-directories "$build/CMakeFiles/[0-9]" \
  --gcov-ignore-parse-errors --object-directory "$build" --print-summary --txt - "$build"
