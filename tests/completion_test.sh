#!/usr/bin/env bash
# The bash completions as installed: cmake --install puts them into a fresh
# prefix, bash-completion finds them there when a program is first
# completed, and each gives what is typed next: options by prefix, file
# names where a path goes, directories only for -o; and idx2bmp-batch's
# options are those its --help lists. Needs bash-completion; skipped
# (exit 77) without it.
# Usage: completion_test.sh CMAKE BUILD_DIR IDX2BMP_BATCH
set -u
cmake=$1
build=$2
batch=$3
completion_library=/usr/share/bash-completion/bash_completion
# Without the package there is nothing to load the completions: skipped.
[ -r "$completion_library" ] ||
  { echo "skipped: no $completion_library (Debian package bash-completion)"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The completion files alone: a component of their own, so that the build's
# install_manifest.txt is left as it was.
"$cmake" --install "$build" --prefix "$work/prefix" --component bash_completion >/dev/null ||
  { echo "cmake --install of the completions failed" >&2; exit 1; }

mkdir -p "$work/files/out" "$work/files/pics"
touch "$work/files/low.pal" "$work/files/high.pal" "$work/files/list.txt" "$work/files/pic.raw"
cd "$work/files"

export XDG_DATA_DIRS=$work/prefix/share
# bash-completion reads unset variables (HOME, which CI may lack).
set +u
# shellcheck disable=SC1090
. "$completion_library"
# compopt acts only inside a completion that bash itself started: here it
# only notes what it was asked.
compopt() { compopt_arguments="$*"; }
status=0
for program in idx2bmp idx2bmp-batch; do
  __load_completion "$program" ||
    { echo "bash-completion does not find the completion of $program under $XDG_DATA_DIRS" >&2; exit 1; }
done

# Completes LINE as bash would with the cursor at its end: the words split
# at blanks and, as COMP_WORDBREAKS has it, around "=". Prints the
# candidates sorted, on one line.
complete_line() {
  local line=$1 word
  local -a words=()
  for word in $line; do
    while [[ $word == *=* ]]; do
      words+=("${word%%=*}" "=")
      word=${word#*=}
    done
    [ -n "$word" ] && words+=("$word")
  done
  [[ $line == *" " || $line == *= ]] && words+=("")
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMPREPLY=()
  compopt_arguments=
  local function_name
  function_name=$(complete -p "${words[0]}" | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
  "$function_name" "${words[0]}" "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

# An option that takes its value after "=" completes without a blank after it.
check_no_space() {
  local line=$1
  complete_line "$line" >/dev/null
  [[ $compopt_arguments == "-o nospace" ]] || { echo "'$line<TAB>' is followed by a blank" >&2; status=1; }
}

check() {
  local line=$1 expected=$2 got
  got=$(complete_line "$line")
  if [ "$got" != "$expected" ]; then
    echo "'$line<TAB>' gives '$got', not '$expected'" >&2
    status=1
  fi
}

check "idx2bmp --v" "--version"
check "idx2bmp -" "--help --version"
check "idx2bmp p" "pic.raw pics"
check "idx2bmp pic.raw l" "list.txt low.pal"
check "idx2bmp pic.raw low.pal high.pal " ""
check "idx2bmp --help " ""
check "idx2bmp-batch --f" "--failed-list= --files-from= --fsync"
check "idx2bmp-batch --no" "--no-progress"
check_no_space "idx2bmp-batch --files-f"
check "idx2bmp-batch -f l" "list.txt low.pal"
check "idx2bmp-batch --files-from=l" "list.txt low.pal"
check "idx2bmp-batch --joblog=l" "list.txt low.pal"
check "idx2bmp-batch -o " "out pics"
check "idx2bmp-batch --output-dir=" "out pics"
check "idx2bmp-batch -j " ""
check "idx2bmp-batch --shard=" ""
check "idx2bmp-batch -u low.pal high.pal p" "pic.raw pics"

# Every option of the program, short and long, and no other (a long one that
# takes a value ends in "=").
listed=$("$batch" --help | grep -oE '^ +(-[a-z0-9], )?--[a-z-]+(=[A-Z/]+)?' |
  sed -E 's/=[A-Z/]+$/=/; s/,//' | tr ' ' '\n' | grep . | sort | tr '\n' ' ' | sed 's/ $//')
check "idx2bmp-batch -" "$listed"
[ "$status" = 0 ] && echo "completions of idx2bmp and idx2bmp-batch as expected"
exit "$status"
