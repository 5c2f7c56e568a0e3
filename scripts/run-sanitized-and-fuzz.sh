#!/usr/bin/env bash
# Builds the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs it, then builds the fuzzers and runs each for a bounded time on a
# freshly generated seed corpus. Fails on any test failure or finding.
# Needs clang-14, libclang-rt-14-dev and python3 besides the usual build tools.
set -euo pipefail
cd "$(dirname "$0")/.."
asan_build=${ASAN_BUILD_DIR:-build-asan}
fuzz_build=${FUZZ_BUILD_DIR:-build-fuzz}
fuzz_seconds=${FUZZ_SECONDS:-60}
command_line_fuzz_seconds=${COMMAND_LINE_FUZZ_SECONDS:-10}
jobs=${JOBS:-$(nproc)}
cxx=${SANITIZER_CXX:-clang++-14}

# Any report is fatal, and names the line it came from.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmake -S . -B "$asan_build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DIDX2BMP_WERROR=ON -DIDX2BMP_BUILD_TESTS=ON -DIDX2BMP_SANITIZER="address;undefined" -DIDX2BMP_WINDOWS=OFF
cmake --build "$asan_build" -j "$jobs"
ctest --test-dir "$asan_build" --output-on-failure -j "$jobs"

cmake -S . -B "$fuzz_build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DIDX2BMP_WERROR=ON -DIDX2BMP_BUILD_TESTS=OFF -DIDX2BMP_FUZZ=ON -DIDX2BMP_WINDOWS=OFF
cmake --build "$fuzz_build" -j "$jobs" --target idx2bmp_convert_fuzzer idx2bmp_command_line_fuzzer

# The corpus lives only for this run; a finding is kept in the build
# directory as crash-*, leak-*, timeout-* or oom-*.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$PWD/$fuzz_build/fuzz-artifacts"
mkdir -p "$artifacts"
# fuzz NAME SECONDS [make_seeds.py option]
fuzz() {
  mkdir "$work/$1-seeds" "$work/$1-corpus"
  python3 fuzz/make_seeds.py ${3:-} "$work/$1-seeds"
  TMPDIR="$work" "$fuzz_build/fuzz/idx2bmp_$1" -max_total_time="$2" -timeout=30 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$artifacts/$1-" \
    "$work/$1-corpus" "$work/$1-seeds"
}
fuzz convert_fuzzer "$fuzz_seconds"
fuzz command_line_fuzzer "$command_line_fuzz_seconds" --command-line
