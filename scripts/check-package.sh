#!/usr/bin/env bash
# Builds the Debian package, installs it, checks that the manual page and the
# program on the PATH work and match the build, removes the package and checks
# that it is gone. Then, where the MinGW-w64 cross compiler is installed,
# builds the Windows zip and checks its contents (and, with Wine, its program).
# Needs root (or sudo) for the install; refuses to touch an idx2bmp package
# that was installed before it ran.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD_DIR:-build-deb}
windows_build=${WINDOWS_BUILD_DIR:-build-zip}
jobs=${JOBS:-$(nproc)}

fail() {
  echo "check-package: $*" >&2
  exit 1
}
step() { echo "check-package: $*"; }

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || fail "installing the package needs root or sudo"
  as_root=(sudo)
fi

package_status() { dpkg-query -W -f='${db:Status-Status}' idx2bmp 2>/dev/null || true; }
[ "$(package_status)" != installed ] ||
  fail "idx2bmp is already installed; remove it first (dpkg -r idx2bmp)"

work=$(mktemp -d)
lint_dir=
installed=no
cleanup() {
  if [ "$installed" = yes ]; then "${as_root[@]}" dpkg -r idx2bmp >/dev/null || true; fi
  rm -rf "$work" ${lint_dir:+"$lint_dir"}
}
trap cleanup EXIT

# The example files, or a tiny 3 x 2 image with its tables when they are absent.
inputs=$work/inputs
mkdir "$inputs"
if [ -f examples/sample.raw ] && [ -f examples/low.pal ] && [ -f examples/high.pal ]; then
  cp examples/sample.raw examples/low.pal examples/high.pal "$inputs"/
else
  printf '\000\003\000\002\000\001\177\200\376\377' >"$inputs/sample.raw"
  head -c 2056 /dev/urandom >"$inputs/low.pal"
  head -c 2056 /dev/urandom >"$inputs/high.pal"
fi

# Runs one idx2bmp on a fresh copy of the inputs in its own folder; leaves
# there the output file, its standard output and error and its exit status.
convert_in() {
  local folder=$1
  shift
  mkdir -p "$folder"
  cp "$inputs"/* "$folder"/
  (
    cd "$folder"
    set +e
    "$@" sample.raw low.pal high.pal >stdout 2>stderr
    echo $? >status
    "$@" sample.raw missing.pal high.pal >failure 2>>stderr
    echo $? >failure_status
  )
}

step "building the Debian package in $build, with Debian's build flags"
deb=$(JOBS=$jobs scripts/build-deb.sh "$build") || fail "the package did not build"

step "checking the metadata of $(basename "$deb")"
field() { dpkg-deb -f "$deb" "$1"; }
version=$(field Version)
architecture=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "idx2bmp_${version}_${architecture}.deb" ] ||
  fail "file name $(basename "$deb") is not idx2bmp_${version}_${architecture}.deb"
[ "$(field Package)" = idx2bmp ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$architecture" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = graphics ] || fail "Section is '$(field Section)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^\>]+@[^\>]+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
[[ "$(field Depends)" == *libc6* ]] || fail "Depends is '$(field Depends)'"
[ "$(field Description | wc -l)" -ge 2 ] || fail "Description has no long description"
contents=$(dpkg-deb -c "$deb")
packaged_files=(/usr/bin/idx2bmp /usr/share/man/man1/idx2bmp.1.gz
  /usr/share/bash-completion/completions/idx2bmp
  /usr/bin/idx2bmp-batch /usr/share/man/man1/idx2bmp-batch.1.gz
  /usr/share/bash-completion/completions/idx2bmp-batch
  /usr/share/doc/idx2bmp/copyright /usr/share/doc/idx2bmp/changelog.gz)
for path in "${packaged_files[@]}"; do
  grep -q " \.$path\$" <<<"$contents" || fail "the package lacks $path"
done
# Every program comes with its manual page and its completion.
programs=$(sed -n 's|.* \./usr/bin/\(.*\)$|\1|p' <<<"$contents")
for program in $programs; do
  grep -q " \./usr/share/man/man1/$program\.1\.gz\$" <<<"$contents" ||
    fail "the package has no manual page for $program"
  grep -q " \./usr/share/bash-completion/completions/$program\$" <<<"$contents" ||
    fail "the package has no bash completion for $program"
done
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
changelog_head=$(gzip -dc "$work/unpacked/usr/share/doc/idx2bmp/changelog.gz" | head -n 1)
[[ "$changelog_head" == "idx2bmp ($version) "* ]] ||
  fail "the changelog's latest entry is '$changelog_head', not version $version"
head -n 1 "$work/unpacked/usr/share/doc/idx2bmp/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"

step "checking the package with lintian"
command -v lintian >/dev/null || fail "lintian is not installed (Debian package lintian)"
lint_as=()
lint_dir=$work
if [ "$(id -u)" -eq 0 ] && command -v runuser >/dev/null; then
  # Lintian would rather not run as root: nobody checks a copy of the
  # package, from a folder of its own, since nobody may be unable to enter
  # the checkout (under /root, say) or the folder above the copy.
  lint_dir=$(mktemp -d)
  chmod 755 "$lint_dir"
  lint_as=(runuser -u nobody --)
  "${lint_as[@]}" test -r "$lint_dir" -a -x "$lint_dir" ||
    fail "nobody cannot enter $lint_dir (TMPDIR is ${TMPDIR:-unset})"
fi
lint_deb=$lint_dir/$(basename "$deb")
install -m 644 "$deb" "$lint_deb"
# Informational and pedantic tags shown too; errors and warnings fail, and
# so does any missing hardening, which lintian reports only as information.
lint_status=0
(cd "$lint_dir" && "${lint_as[@]}" lintian -I --pedantic --fail-on error,warning "$lint_deb") \
  >"$work/lintian.log" 2>&1 || lint_status=$?
cat "$work/lintian.log"
[ "$lint_status" = 0 ] || fail "lintian finds errors or warnings in the package"
! grep -q 'hardening-' "$work/lintian.log" || fail "lintian finds hardening missing in the package"

step "installing the package"
if command -v apt-get >/dev/null; then
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "$deb"
else
  "${as_root[@]}" dpkg -i "$deb"
fi
installed=yes
[ "$(package_status)" = installed ] || fail "dpkg does not list idx2bmp as installed"
hash -r
[ "$(command -v idx2bmp)" = /usr/bin/idx2bmp ] ||
  fail "idx2bmp on the PATH is '$(command -v idx2bmp || true)', not /usr/bin/idx2bmp"

step "checking the manual page"
page=$(man -w idx2bmp) || fail "man -w does not find idx2bmp"
[ "$page" = /usr/share/man/man1/idx2bmp.1.gz ] || fail "man -w finds $page"
rendered=$(MANPAGER=cat MANWIDTH=80 man idx2bmp 2>"$work/man.err") || fail "man idx2bmp fails"
[ ! -s "$work/man.err" ] || fail "man idx2bmp complains: $(cat "$work/man.err")"
for heading in NAME SYNOPSIS DESCRIPTION "OUTPUT FILE" "EXIT STATUS" DIAGNOSTICS EXAMPLES; do
  grep -q "^$heading\$" <<<"$rendered" || fail "the rendered page has no $heading section"
done
grep -q 'idx2bmp - convert' <<<"$rendered" || fail "the rendered page has no NAME line"

step "checking that bash-completion finds the completions"
if [ -r /usr/share/bash-completion/bash_completion ]; then
  for program in $programs; do
    # bash-completion reads HOME, which CI may lack.
    HOME=${HOME:-/} bash -c '. /usr/share/bash-completion/bash_completion &&
      __load_completion "$1" && complete -p "$1"' bash "$program" >/dev/null ||
      fail "bash-completion does not find the completion of $program"
  done
else
  step "no bash-completion: the completions' lookup is not checked"
fi

step "converting the example with the installed program and with the build's"
convert_in "$work/installed" idx2bmp
convert_in "$work/built" "$root/$build/idx2bmp"
for run in installed built; do
  [ "$(cat "$work/$run/status")" = 0 ] || fail "the $run program exits with $(cat "$work/$run/status")"
  [ ! -s "$work/$run/stdout" ] || fail "the $run program prints: $(cat "$work/$run/stdout")"
  [ ! -s "$work/$run/stderr" ] || fail "the $run program writes to standard error: $(cat "$work/$run/stderr")"
  [ "$(cat "$work/$run/failure_status")" = 1 ] || fail "the $run program does not fail on a missing table"
done
[ "$(head -c 2 "$work/installed/sample.bmp")" = BM ] || fail "the installed program wrote no BMP file"
cmp "$work/installed/sample.bmp" "$work/built/sample.bmp" ||
  fail "the installed program's output differs from the build's"
# Stripping the installed program must not move the places the report names.
cmp "$work/installed/failure" "$work/built/failure" ||
  fail "the installed program's failure report differs from the build's"

step "removing the package"
"${as_root[@]}" dpkg -r idx2bmp
installed=no
case "$(package_status)" in
  "" | not-installed | config-files) ;;
  *) fail "idx2bmp is still '$(package_status)' after dpkg -r" ;;
esac
for path in "${packaged_files[@]}"; do
  [ ! -e "$path" ] || fail "$path is still there after dpkg -r"
done
! man -w idx2bmp >/dev/null 2>&1 || fail "man still finds idx2bmp after dpkg -r"

cross_compiler=x86_64-w64-mingw32-g++
if ! command -v "$cross_compiler" >/dev/null && ! command -v "$cross_compiler-posix" >/dev/null; then
  step "no $cross_compiler: the Windows zip is not checked"
  step "all checks passed"
  exit 0
fi

step "building the Windows zip in $windows_build"
cmake -S . -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DIDX2BMP_BUILD_TESTS=OFF -DIDX2BMP_WERROR=ON
cmake --build "$windows_build" -j "$jobs"
rm -f "$windows_build"/idx2bmp-*.zip
(cd "$windows_build" && cpack -G ZIP)
zip_name=idx2bmp-$version-win64
zip=$windows_build/$zip_name.zip
[ -f "$zip" ] || fail "no $zip"
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$root/$zip")
listing=$(cd "$work/zip" && find . -type f | sort)
[ "$listing" = "$(printf './%s/%s\n' "$zip_name" LICENSE.txt "$zip_name" idx2bmp-batch.exe \
  "$zip_name" idx2bmp-batch.txt "$zip_name" idx2bmp.exe "$zip_name" idx2bmp.txt)" ] ||
  fail "the zip holds $listing"
cmp <(tr -d '\r' <"$work/zip/$zip_name/LICENSE.txt") LICENSE ||
  fail "the zip's LICENSE.txt is not the licence"
manual=$work/zip/$zip_name/idx2bmp.txt
grep -q $'^NAME\r$' "$manual" || fail "the zip's manual has no NAME section"
grep -q 'idx2bmp - convert' "$manual" || fail "the zip's manual has no NAME line"
! LC_ALL=C grep -q $'[\x80-\xff\b\x1b]' "$manual" || fail "the zip's manual is not plain ASCII text"

wine=$(command -v wine || command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || true)
if [ -z "$wine" ]; then
  step "no Wine: the zip's program is not run"
else
  step "converting the example with the zip's program under Wine"
  export WINEPREFIX=$work/wine WINEDEBUG=-all
  # A new prefix is set up by the first Wine start, which reports what it
  # did; a Wine without its 32-bit half (Debian's wine64 alone) also reports
  # the 32-bit setup it cannot run ("...\syswow64\rundll32.exe": c0000135).
  # Set the prefix up first, that report kept in a log for a failure, so that
  # the program's own runs are as quiet as on Windows.
  "$wine" wineboot --init </dev/null >"$work/wine-setup.log" 2>&1 ||
    fail "Wine cannot set up its prefix: $(cat "$work/wine-setup.log")"
  convert_in "$work/windows" "$wine" "$work/zip/$zip_name/idx2bmp.exe"
  wineserver=$(dirname "$wine")/wineserver
  [ -x "$wineserver" ] || wineserver=$(command -v wineserver || true)
  [ -z "$wineserver" ] || "$wineserver" -k || true
  [ "$(cat "$work/windows/status")" = 0 ] || fail "the zip's program exits with $(cat "$work/windows/status")"
  [ ! -s "$work/windows/stdout" ] || fail "the zip's program prints: $(cat "$work/windows/stdout")"
  [ ! -s "$work/windows/stderr" ] ||
    fail "the zip's program writes to standard error: $(cat "$work/windows/stderr")"
  cmp "$work/windows/sample.bmp" "$work/built/sample.bmp" ||
    fail "the zip's program's output differs from the native build's"
fi
step "all checks passed"
