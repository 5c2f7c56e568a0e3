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
  -DIDX2BMP_WINDOWS=OFF -DCMAKE_CXX_FLAGS="--coverage -O0" -DCMAKE_EXE_LINKER_FLAGS=--coverage
cmake --build "$build" -j "$jobs"
# Counts from an earlier run would add to these.
find "$build" -name '*.gcda' -delete
# A run under a file-size or address-space limit can leave its counts half
# written, which spoils the merge of every later run: those end-to-end tests
# are left out (the unit tests reach the same short writes), as is the batch
# killed at many moments (a kill as it exits would cut its counts) and the
# batch run as another user, whose counts cannot be written; libgcov's
# complaints must not reach the standard error the tests check.
GCOV_ERROR_FILE=/dev/null GTEST_FILTER='-OutOfMemoryTest.*:Hostile.FurtherArgumentsCostNoMemory*:*LeastMemoryThatStartsIt*:*MemoryRunningOutOutsideAConversion*:*MemoryRunningOutLosesNoImage*:*ShortWriteTest.*:*FileSizeLimit*:*WholeOutputs.RefusedWrite*:*KilledAtManyMoments*:*OneThreadConvertsOnTheMainThread*' \
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
# The batch's threads update the same counts unlocked, so a branch can now
# and then come out with a negative count: such a line is skipped (and
# named on standard error) rather than failing the report. Atomic counts
# would slow the threaded tests past their deadlines.
gcovr --root . --filter 'src/' --exclude-directories "$build/CMakeFiles/[0-9]" \
  --gcov-ignore-parse-errors --object-directory "$build" --print-summary --txt - "$build"
