#!/bin/sh
# The README's recipe for many machines: GNU parallel spreads a find -print0
# list over two hosts in chunks (a stand-in for ssh runs each job here,
# under the host's name), with a job log. One image is missing in the first
# run, so its chunk fails; the same command with --resume-failed then runs
# that chunk alone again. Every image must end converted, on either host,
# byte for byte as idx2bmp converts it, parallel must give no warning, and
# only the failed chunk may have run twice.
# Usage: parallel_recipe_test.sh IDX2BMP_BATCH IDX2BMP
set -eu
batch=$1
reference=$2
# Skipped (exit 77) without the tools it runs.
missing=""
command -v parallel >/dev/null || missing="$missing GNU parallel (Debian package parallel),"
command -v python3 >/dev/null || missing="$missing python3 (Debian package python3),"
[ -z "$missing" ] || { echo "skipped: not found:${missing%,}"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data/sub dir" "$work/reference"

# Tables and images of varied sizes, some names with blanks and quotes.
python3 - "$work/data" <<'PY'
import os, random, struct, sys
data = sys.argv[1]
rng = random.Random(12)
for name in ("low.pal", "high.pal"):
    with open(os.path.join(data, name), "wb") as table:
        table.write(bytes(rng.randrange(256) for _ in range(8 + 8 * 256)))
names = ["img%02d.raw" % i for i in range(40)] + ["sub dir/it's %d.raw" % i for i in range(8)]
for i, name in enumerate(names):
    width, height = 1 + i % 17, 1 + i % 5
    with open(os.path.join(data, name), "wb") as image:
        image.write(struct.pack(">HH", width, height))
        image.write(bytes(rng.randrange(256) for _ in range(width * height)))
PY

cat > "$work/ssh" <<'SH'
#!/bin/sh
# ssh [options] HOST [--] COMMAND...: runs COMMAND here, noting the host.
while [ $# -gt 0 ]; do
  case $1 in
    -[lpioFJ]) shift 2 ;;
    -*) shift ;;
    *) break ;;
  esac
done
host=$1
shift
[ "${1-}" = "--" ] && shift
echo "$host" >> "$RECIPE_HOST_LOG"
# A login over ssh sets SHELL, and parallel's job wrapper runs the job with
# it: without it every job would do nothing and still succeed.
SHELL=/bin/sh RECIPE_HOST=$host exec sh -c "$*"
SH
chmod +x "$work/ssh"

# The batch, wrapped so that each run records its host and its images.
cat > "$work/idx2bmp-batch" <<SH
#!/bin/sh
for argument; do printf '%s\n' "\$RECIPE_HOST \$argument" >> "$work/runs.log"; done
exec "$batch" "\$@"
SH
chmod +x "$work/idx2bmp-batch"

export RECIPE_HOST_LOG="$work/hosts.log"
# A home of its own: parallel keeps its state there, reads no configuration
# of the user's, and needs no HOME from the environment (CI may have none).
export HOME="$work/home"
mkdir "$HOME"
cd "$work/data"
find "$work/data" -name '*.raw' -print0 > "$work/images.list"
chunk=5
recipe() {
  parallel -0 -a "$work/images.list" -N "$chunk" -S 2/hostA,2/hostB --ssh "$work/ssh" \
    --joblog "$work/batch.joblog" "$@" \
    "$work/idx2bmp-batch" -j 2 "$work/data/low.pal" "$work/data/high.pal" \
    > "$work/parallel.out" 2>> "$work/parallel.err"
}

status=0
missing="$work/data/img07.raw"
mv "$missing" "$work/img07.away"
recipe && { echo "the run without $missing did not fail" >&2; status=1; }
mv "$work/img07.away" "$missing"
recipe --resume-failed || { echo "the resumed run failed: $(cat "$work/parallel.out")" >&2; status=1; }
if grep '^parallel: Warning' "$work/parallel.err" >&2; then status=1; fi

for host in hostA hostB; do
  grep -qx "$host" "$work/hosts.log" || { echo "no job ran on $host" >&2; status=1; }
done
# The chunk of the missing image: the $chunk list entries from a multiple
# of $chunk on.
position=$(tr '\0' '\n' < "$work/images.list" | grep -nxF "$missing" | cut -d: -f1)
first=$(( (position - 1) / chunk * chunk + 1 ))
tr '\0' '\n' < "$work/images.list" | sed -n "${first},$((first + chunk - 1))p" > "$work/failed_chunk"
find "$work/data" -name '*.raw' | while IFS= read -r image; do
  runs=$(grep -cxF -e "hostA $image" -e "hostB $image" "$work/runs.log" || true)
  expected=1
  grep -qxF "$image" "$work/failed_chunk" && expected=2
  [ "$runs" = "$expected" ] ||
    { echo "$image converted $runs times, not $expected" >&2; echo fail >> "$work/failed"; }
  copy="$work/reference/image.raw"
  cp "$image" "$copy"
  rm -f "$work/reference/image.bmp"
  (cd "$work/reference" && "$reference" image.raw "$work/data/low.pal" "$work/data/high.pal")
  cmp -s "${image%.raw}.bmp" "$work/reference/image.bmp" ||
    { echo "${image%.raw}.bmp differs from idx2bmp's" >&2; echo fail >> "$work/failed"; }
done
[ -e "$work/failed" ] && status=1
[ $status = 0 ] &&
  echo "48 images converted on hostA or hostB as idx2bmp converts them; the failed chunk alone ran again"
exit $status
