#!/bin/bash
# Converts a list of images as a Slurm job array: task K of an array of N
# converts entries K, K+N, K+2N, ... of the list, so that the tasks share the
# list out between them, each image to exactly one task, whatever nodes they
# run on. Set the paths below, then submit, for N tasks:
#
#   sbatch --array=1-N idx2bmp-array.sbatch
#
# Arguments after the script are more options for idx2bmp-batch, each
# passed on as it is, after the script's own (so that they override them):
#
#   sbatch --array=1-16 idx2bmp-array.sbatch --fsync
#
# Re-submitting the same array after a failure, a time limit or a cancel
# converts only what is not done yet (-u skips every image whose bitmap is
# already up to date). Each task writes a log of its images, one line each
# with its outcome, and the list of its failed images; its output file
# ends with the task's counts ("N converted, M skipped, K failed in T s").
#
#SBATCH --job-name=idx2bmp
#SBATCH --cpus-per-task=8
#SBATCH --mem-per-cpu=256M
#SBATCH --output=idx2bmp-%A_%a.out
# At the time limit Slurm sends SIGTERM, then SIGKILL after KillWait (30 s
# by default), less than a large conversion may take: this asks for the
# SIGTERM 120 s before the limit instead, to the batch alone (B:), so that
# the conversions under way have time to finish and nothing more starts.
#SBATCH --signal=B:TERM@120

# The two colour tables; the list of images, one path a line, written once
# before the array is submitted (every task must read the same list in the
# same order: a list made anew in each task may differ); the folder for the
# task logs. Each can also be given in the environment of sbatch, which
# passes it on to the tasks. Relative paths, in the list or of it, are
# taken from the folder the job starts in: the one sbatch was run in,
# unless sbatch --chdir=FOLDER names another.
low_table=${IDX2BMP_LOW_TABLE:-/data/low.pal}
high_table=${IDX2BMP_HIGH_TABLE:-/data/high.pal}
image_list=${IDX2BMP_LIST:-/data/images.list}
log_dir=${IDX2BMP_LOG_DIR:-idx2bmp-logs}
batch=${IDX2BMP_BATCH:-idx2bmp-batch}
# IDX2BMP_OUTPUT_DIR, when set and not empty: the bitmaps go into a tree of
# their own under that folder (-o), for an archive that must stay as it is.
# IDX2BMP_NULL, when not empty: the list is separated by NUL bytes (-0), as
# find -print0 writes it, for paths that may hold a line break.
options=()
[ -z "${IDX2BMP_OUTPUT_DIR:-}" ] || options+=(-o "$IDX2BMP_OUTPUT_DIR")
[ -z "${IDX2BMP_NULL:-}" ] || options+=(-0)

fail() {
  echo "idx2bmp-array: $*" >&2
  exit 2
}

# The shard of this task. The array's indices are the shard numbers, 1 to N
# (--array=1-N), or counted from 0 (--array=0-15 for 16 tasks). To re-submit
# only some tasks (--array=2,5), give the shard count in IDX2BMP_SHARDS; the
# indices are then the shard numbers, 1 to N.
index=${SLURM_ARRAY_TASK_ID:-}
[ -n "$index" ] || fail "not an array task: submit it with sbatch --array=1-N"
if [ -n "${IDX2BMP_SHARDS:-}" ]; then
  shards=$IDX2BMP_SHARDS
  shard=$index
else
  shards=$SLURM_ARRAY_TASK_COUNT
  first=$SLURM_ARRAY_TASK_MIN
  if [ "$first" -gt 1 ] || [ $((SLURM_ARRAY_TASK_MAX - first + 1)) -ne "$shards" ]; then
    fail "the array must be 1-N or 0-(N-1) in steps of 1; for some of its tasks only, set IDX2BMP_SHARDS=N"
  fi
  shard=$((index - first + 1))
fi

mkdir -p "$log_dir" || fail "cannot create $log_dir"
log=$log_dir/${SLURM_ARRAY_JOB_ID:-$SLURM_JOB_ID}_$shard
echo "idx2bmp-array: shard $shard/$shards on ${SLURMD_NODENAME:-$(uname -n)}, log $log.joblog"

# exec: the batch takes the shell's place, so that a cancel or the time
# limit stops it once, in order (what is under way finishes, nothing else
# starts), and the task's exit status is the batch's.
exec "$batch" -u -j "${SLURM_CPUS_PER_TASK:-1}" --shard="$shard/$shards" \
  --joblog="$log.joblog" --failed-list="$log.failed" \
  "${options[@]}" "$@" -f "$image_list" "$low_table" "$high_table"
