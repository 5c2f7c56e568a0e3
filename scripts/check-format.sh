#!/usr/bin/env bash
# Checks that every C++ source in src/, tests/, fuzz/ and bench/ is formatted
# as .clang-format says; with --fix, formats them instead. Needs Debian's
# clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -d '' sources < <(git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
  'fuzz/*.cpp' 'fuzz/*.h' 'bench/*.cpp' 'bench/*.h')
if [[ "${1:-}" == --fix ]]; then
  clang-format -i -- "${sources[@]}"
else
  clang-format --dry-run --Werror -- "${sources[@]}"
fi
