#!/usr/bin/env bash
# Builds the Debian package as Debian builds its own: with the compiler and
# linker flags of dpkg-buildflags, every hardening feature on (fortified
# functions, stack protector, read-only relocations, immediate binding,
# position-independent code). Prints the package's path.
# Usage: scripts/build-deb.sh [BUILD_DIR]   (default: build-deb)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${BUILD_DIR:-build-deb}}
jobs=${JOBS:-$(nproc)}
command -v dpkg-buildflags >/dev/null || { echo "build-deb: no dpkg-buildflags (Debian package dpkg-dev)" >&2; exit 1; }

flag() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
# CMake has no place for preprocessor flags of their own: CPPFLAGS (which
# turn on the fortified functions) go with the compiler's. The flags are
# given on each configure, so a build folder configured before gets them too.
cxx_flags="$(flag CPPFLAGS) $(flag CXXFLAGS)"
linker_flags=$(flag LDFLAGS)

# The package holds the native programs only: no Windows build beside them.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DIDX2BMP_BUILD_TESTS=OFF -DIDX2BMP_WERROR=ON \
  -DIDX2BMP_WINDOWS=OFF -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_EXE_LINKER_FLAGS="$linker_flags" >&2
cmake --build "$build" -j "$jobs" >&2
rm -f "$build"/idx2bmp_*.deb
(cd "$build" && cpack -G DEB) >&2
debs=("$build"/idx2bmp_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || { echo "build-deb: expected one idx2bmp_*.deb in $build" >&2; exit 1; }
realpath "${debs[0]}"
