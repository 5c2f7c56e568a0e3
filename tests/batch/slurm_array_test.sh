#!/bin/bash
# The job-array recipe on a real Slurm: a controller and two compute nodes
# started on this machine (munged on a socket of its own, slurmctld, one
# slurmd as nodeA on 127.0.0.2 and one as nodeB on 127.0.0.3), everything
# under one scratch folder, and the job script submitted with sbatch:
#  a. an array of 4 tasks converts every image of a list exactly once, byte
#     for byte as idx2bmp converts it, with tasks on both nodes;
#  b. a task cancelled while a conversion is under way stops in order, every
#     file under a final name is whole, and the re-submitted array converts
#     the rest, nothing twice;
#  c. a failed image shows in its task's log, failed list and exit status;
#     the other tasks are unaffected; that task re-submitted alone converts
#     only the image it failed on;
#  d. with IDX2BMP_OUTPUT_DIR and IDX2BMP_NULL, a NUL-separated list of
#     relative paths, read from the folder the job starts in, converts into
#     a tree of its own; an argument after the script reaches the batch
#     whole; each task's log ends with its counts.
# Needs root and the Debian packages slurm-wlm and munge, and a cluster that
# comes up here (its daemons running, both nodes idle, a trivial job run on
# each); without them it is skipped (exit 77) with the cause, or fails when
# IDX2BMP_REQUIRE_SLURM=1 (as in CI). A failure after that fails it.
# Usage: slurm_array_test.sh JOB_SCRIPT IDX2BMP_BATCH IDX2BMP
set -eu
job_script=$(readlink -f "$1")
batch=$(readlink -f "$2")
reference=$3

skip() {
  if [ "${IDX2BMP_REQUIRE_SLURM:-0}" = 1 ]; then
    echo "cannot run the Slurm test: $*" >&2
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "needs root (slurmd must run as root to start the tasks)"
missing=""
for command in munged munge unmunge slurmctld slurmd sbatch squeue scancel scontrol sinfo; do
  command -v "$command" >/dev/null || missing="$missing $command"
done
[ -z "$missing" ] || skip "not installed:$missing (Debian packages slurm-wlm munge)"

scratch=$(mktemp -d)
# Set in the environment of the daemons and of sbatch only, so that every
# process of this cluster (daemons, step daemons, tasks) can be told by it.
mark="IDX2BMP_SLURM_TEST=$scratch"
daemons=""

marked_pids() {
  grep -lszFx -- "$mark" /proc/[0-9]*/environ | sed 's|^/proc/\([0-9]*\)/environ$|\1|'
}

cleanup() {
  status=$?
  set +e
  if [ $status != 0 ]; then
    for log in "$scratch"/*.log "$scratch"/out/*; do
      [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
    done >&2
  fi
  for pid in $daemons; do kill "$pid" 2>/dev/null; done
  for pid in $daemons; do wait "$pid" 2>/dev/null; done
  # What the daemons leave when ended: step daemons and the tasks under them.
  for _ in 1 2 3 4 5; do
    pids=$(marked_pids)
    [ -z "$pids" ] && break
    # shellcheck disable=SC2086 # one pid a word
    kill -KILL $pids 2>/dev/null
    sleep 0.1
  done
  [ -n "$(marked_pids)" ] && echo "processes left behind: $(marked_pids)" >&2
  rm -rf "$scratch"
  exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Polls COMMAND... every 0.05 s until it succeeds, for at most SECONDS.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$(($(date +%s) + seconds))
  until "$@"; do
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "no $what after $seconds s" >&2
      return 1
    fi
    sleep 0.05
  done
}

# --- The cluster ------------------------------------------------------------
host=$(uname -n)
host=${host%%.*}
# Three free ports: the controller's and one for each node.
read -r controller_port port_a port_b < <(python3 -c '
import socket
sockets = [socket.socket() for _ in range(3)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in sockets))')
mkdir -p "$scratch/munge" "$scratch/state" "$scratch/spool" "$scratch/out"
head -c 1024 /dev/urandom > "$scratch/munge/key"
chmod 600 "$scratch/munge/key"
cat > "$scratch/slurm.conf" <<CONF
ClusterName=idx2bmptest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$controller_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$scratch/munge/socket
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
ReturnToService=2
MpiDefault=none
KillWait=10
MinJobAge=600
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool/%n
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd-%n.pid
SlurmctldLogFile=$scratch/slurmctld.log
SlurmdLogFile=$scratch/slurmd-%n.log
NodeName=nodeA NodeHostname=$host NodeAddr=127.0.0.2 Port=$port_a CPUs=4 RealMemory=2000 State=UNKNOWN
NodeName=nodeB NodeHostname=$host NodeAddr=127.0.0.3 Port=$port_b CPUs=4 RealMemory=2000 State=UNKNOWN
PartitionName=test Nodes=nodeA,nodeB Default=YES MaxTime=INFINITE State=UP
CONF
# No cgroup is needed (processes tracked through /proc, no task
# containment): the cgroup/v1 plugin, unlike the default that looks at
# /sys/fs/cgroup first, loads without any cgroup mounted, as in a chroot.
echo "CgroupPlugin=cgroup/v1" > "$scratch/cgroup.conf"
export SLURM_CONF=$scratch/slurm.conf

munge_works() {
  munge -n -S "$scratch/munge/socket" 2>/dev/null | unmunge -S "$scratch/munge/socket" >/dev/null 2>&1
}
nodes_idle() {
  [ "$(sinfo -h -N -o '%N %t' 2>/dev/null | sort | tr '\n' ' ')" = "nodeA idle nodeB idle " ]
}
# The cluster must be up before the recipe is tried: what keeps it from
# coming up (no cgroup support where the plugin wants one, a loopback address
# missing, a port taken) is something this machine lacks, not a fault of
# the recipe. So the test is skipped, with the cause and the daemons' last
# errors (the cleanup then shows the tail of each log).
cluster_down() {
  local errors
  errors=$(grep -h 'error:\|fatal:' "$scratch"/*.log "$scratch"/*.stderr 2>/dev/null | tail -n 3 |
    sed 's/^\[[^]]*\] //' | paste -sd '|' | sed 's/|/; /g')
  skip "the Slurm cluster did not come up: $*${errors:+ (last errors: $errors)}"
}
# daemon NAME COMMAND...: starts a daemon of this cluster, its pid in $NAME.
daemon() {
  local name=$1
  shift
  env "$mark" "$@" &
  daemons="$daemons $!"
  printf -v "$name" '%s' "$!"
}
# False once a daemon has ended, which $ended then names.
daemons_running() {
  local name code
  for name in munged_pid slurmctld_pid slurmd_nodeA_pid slurmd_nodeB_pid; do
    if ! kill -0 "${!name}" 2>/dev/null; then
      wait "${!name}" && code=0 || code=$?
      name=${name%_pid}
      ended="${name/_/ of } ended (exit status $code)"
      return 1
    fi
  done
}
ended=""
ready() {
  daemons_running || return 0
  nodes_idle
}
daemon munged_pid munged --foreground --force --socket="$scratch/munge/socket" \
  --key-file="$scratch/munge/key" --pid-file="$scratch/munge/pid" --log-file="$scratch/munge.log" \
  --seed-file="$scratch/munge/seed" 2>>"$scratch/munge.log"
wait_for 10 "munge credentials" munge_works || cluster_down "munged gives no credentials"
daemon slurmctld_pid slurmctld -D -i 2>"$scratch/slurmctld.stderr"
for node in nodeA nodeB; do
  daemon "slurmd_${node}_pid" slurmd -D -N $node 2>"$scratch/slurmd-$node.stderr"
done
wait_for 30 "idle nodeA and nodeB" ready || cluster_down "no idle nodeA and nodeB after 30 s"
[ -z "$ended" ] || cluster_down "$ended"
# A trivial job on each node: the nodes can start tasks.
trivial_done() {
  [ -z "$(squeue -h -j "$1,$2" 2>/dev/null)" ]
}
job_state() {
  scontrol -o show job "$1" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p'
}
trivial_a=$(env "$mark" sbatch --parsable -w nodeA -o /dev/null --wrap true) ||
  cluster_down "sbatch refused a trivial job on nodeA"
trivial_b=$(env "$mark" sbatch --parsable -w nodeB -o /dev/null --wrap true) ||
  cluster_down "sbatch refused a trivial job on nodeB"
wait_for 30 "end of a trivial job on each node" trivial_done "$trivial_a" "$trivial_b" ||
  cluster_down "a trivial job did not end within 30 s"
for job in "nodeA $trivial_a" "nodeB $trivial_b"; do
  state=$(job_state "${job#* }")
  [ "$state" = COMPLETED ] || cluster_down "a trivial job on ${job% *} ended ${state:-unknown}"
done

# --- Images and what idx2bmp makes of them ------------------------------------
# make_images.py DIR COUNT [SPECIAL...]: COUNT images of varied small sizes
# under DIR/data (in two folders with a blank in their names), the same
# images under DIR/reference, DIR/list with one absolute path a line. SPECIAL is
# POSITION:fifo (the image at that position is a FIFO, its bytes in
# DIR/bytes under its name) or POSITION:missing (that entry names no file).
cat > "$scratch/make_images.py" <<'PY'
import os, random, struct, sys
top, count = sys.argv[1], int(sys.argv[2])
special = dict(arg.split(":") for arg in sys.argv[3:])
rng = random.Random(count)
paths = []
for i in range(1, count + 1):
    folder = "part %d" % (i % 2)
    for tree in ("data", "reference"):
        os.makedirs(os.path.join(top, tree, folder), exist_ok=True)
    name = os.path.join(folder, "img%04d.raw" % i)
    paths.append(os.path.join(top, "data", name))
    kind = special.get(str(i))
    if kind == "missing":
        continue
    width, height = 1 + i % 23, 1 + i % 7
    content = struct.pack(">HH", width, height) + bytes(rng.randrange(256) for _ in range(width * height))
    with open(os.path.join(top, "reference", name), "wb") as image:
        image.write(content)
    if kind == "fifo":
        os.mkfifo(paths[-1])
        os.makedirs(os.path.join(top, "bytes"), exist_ok=True)
        with open(os.path.join(top, "bytes", os.path.basename(name)), "wb") as fed:
            fed.write(content)
    else:
        with open(paths[-1], "wb") as image:
            image.write(content)
with open(os.path.join(top, "list"), "w") as listing:
    listing.write("".join(path + "\n" for path in paths))
PY
python3 - "$scratch" <<'PY'
import os, random, sys
rng = random.Random(17)
for name in ("low.pal", "high.pal"):
    with open(os.path.join(sys.argv[1], name), "wb") as table:
        table.write(bytes(rng.randrange(256) for _ in range(8 + 8 * 256)))
PY

# images CASE COUNT [SPECIAL...]: the images of one case, converted by
# idx2bmp under CASE/reference, four at a time, each with its own copy of
# the tables (idx2bmp holds them exclusively).
for slot in 0 1 2 3; do
  cp "$scratch/low.pal" "$scratch/low$slot.pal"
  cp "$scratch/high.pal" "$scratch/high$slot.pal"
done
images() {
  local top=$scratch/$1
  shift
  python3 "$scratch/make_images.py" "$top" "$@"
  # shellcheck disable=SC2016 # expanded by that shell
  find "$top/reference" -name '*.raw' -print0 |
    xargs -0 -P 4 --process-slot-var=SLOT -I{} \
      sh -c '"$0" "$1" "$2/low$SLOT.pal" "$2/high$SLOT.pal"' "$reference" {} "$scratch"
}

# --- Arrays ---------------------------------------------------------------------
# submit CASE INDICES SBATCH_OPTION... [-- SCRIPT_ARGUMENT...]: submits the
# job script as an array with those indices over CASE's list (in $shards
# shards when set), logs in CASE/logs; prints the array's job id. A task cancelled or killed can be cut
# off while a coverage build writes its counts: every task's counts go to
# the scratch folder (GCOV_PREFIX), away from the build's own.
submit() {
  local top=$scratch/$1 indices=$2 sbatch_options=()
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    sbatch_options+=("$1")
    shift
  done
  [ $# -eq 0 ] || shift
  (cd "$scratch" && env "$mark" GCOV_PREFIX="$scratch/coverage" IDX2BMP_LOW_TABLE="$scratch/low.pal" IDX2BMP_HIGH_TABLE="$scratch/high.pal" \
    IDX2BMP_LIST="$top/list" IDX2BMP_LOG_DIR="$top/logs" IDX2BMP_BATCH="$batch" IDX2BMP_SHARDS="${shards:-}" \
    sbatch --parsable --array="$indices" --output="$scratch/out/%A_%a.out" "${sbatch_options[@]}" "$job_script" "$@")
}
array_done() {
  [ -z "$(squeue -h -j "$1" 2>/dev/null)" ]
}
# tasks ID: the array's tasks as the controller has them, one line each.
tasks() {
  scontrol -o show job "$1" > "$scratch/tasks.$1"
  echo "$scratch/tasks.$1"
}

# check.py CASE WHAT ARGUMENTS...: the checks of the outcome, from the
# controller's view of the tasks, the task logs and the files.
cat > "$scratch/check.py" <<'PY'
import filecmp, glob, os, re, sys

top, what = sys.argv[1], sys.argv[2]
HEADER = "image\toutput\toutcome\tclass\tmessage\tseconds\treason\tlacked_bytes"
errors = []
with open(os.path.join(top, "list")) as listing:
    listed = listing.read().splitlines()

def tasks(path, first=1):
    # By shard number: the array's indices counted from its first.
    found = {}
    for line in open(path):
        fields = dict(field.split("=", 1) for field in line.split() if "=" in field)
        found[int(fields["ArrayTaskId"]) - first + 1] = fields
    return found

def joblog(array, task):
    path = os.path.join(top, "logs", "%s_%d.joblog" % (array, task))
    if not os.path.exists(path):
        errors.append("no task log %s" % path)
        return []
    lines = open(path).read().splitlines()
    if not lines or lines[0] != HEADER:
        errors.append("%s does not start with the header" % path)
    return [dict(zip(HEADER.split("\t"), line.split("\t"))) for line in lines[1:]]

def expect_states(found, wanted):
    for task, (state, code) in wanted.items():
        got = found.get(task, {})
        if (got.get("JobState"), got.get("ExitCode")) != (state, code):
            errors.append("task %d: %s %s, expected %s %s" % (task, got.get("JobState"), got.get("ExitCode"), state, code))

def shard(task):
    return listed[task - 1::4]

def converted(rows):
    return [row["image"] for row in rows if row["outcome"] == "converted"]

def bitmaps_whole(must_all_exist):
    # Every bitmap under its final name is what idx2bmp makes; no temporary left.
    for path in listed:
        bitmap = path[:-len(".raw")] + ".bmp"
        wanted = bitmap.replace(os.path.join(top, "data"), os.path.join(top, "reference"), 1)
        if not os.path.exists(wanted):
            continue
        if os.path.exists(bitmap):
            if not filecmp.cmp(bitmap, wanted, shallow=False):
                errors.append("%s differs from idx2bmp's" % bitmap)
        elif must_all_exist:
            errors.append("%s missing" % bitmap)
    left = glob.glob(os.path.join(top, "data", "**", "*idx2bmp-tmp*"), recursive=True)
    if left:
        errors.append("temporary files left: %s" % left)

def once(runs):
    # Each listed image converted exactly once over all runs, each by its own shard's task.
    counts = {}
    for rows_of_task in runs:
        for task, rows in rows_of_task.items():
            for image in converted(rows):
                counts[image] = counts.get(image, 0) + 1
                if image not in shard(task):
                    errors.append("%s converted by task %d, not its shard's" % (image, task))
    for image in listed:
        if os.path.exists(image) and counts.get(image, 0) != 1:
            errors.append("%s converted %d times" % (image, counts.get(image, 0)))

args = sys.argv[3:]
if what == "all":              # all ARRAY TASKS_FILE
    array, found = args[0], tasks(args[1])
    expect_states(found, {task: ("COMPLETED", "0:0") for task in range(1, 5)})
    hosts = {fields.get("BatchHost") for fields in found.values()}
    if hosts != {"nodeA", "nodeB"}:
        errors.append("tasks ran on %s, not on both nodes" % sorted(hosts))
    runs = {task: joblog(array, task) for task in range(1, 5)}
    for task, rows in runs.items():
        if sorted(row["image"] for row in rows) != sorted(shard(task)):
            errors.append("task %d logged other images than its shard" % task)
    once([runs])
    bitmaps_whole(True)
elif what == "cancelled":      # cancelled ARRAY TASKS_FILE BEGUN... -- NOT_BEGUN...
    array, found = args[0], tasks(args[1])
    split = args.index("--")
    begun, not_begun = args[2:split], args[split + 1:]
    expect_states(found, {1: ("COMPLETED", "0:0"), 3: ("COMPLETED", "0:0"), 4: ("COMPLETED", "0:0"),
                          2: ("CANCELLED", "143:0")})
    done = converted(joblog(array, 2))
    # The stop let every conversion it found under way finish, and started
    # nothing after them.
    if done != shard(2)[:len(done)] or len(done) == len(shard(2)):
        errors.append("task 2 was not stopped in the middle of its share: %d of %d" % (len(done), len(shard(2))))
    if not begun or done[-1:] != begun[-1:] or set(not_begun) & set(done):
        errors.append("task 2 converted %s last; the last image begun: %s" % (done[-1:], begun[-1:]))
    bitmaps_whole(False)
elif what == "resumed":        # resumed FIRST_ARRAY ARRAY TASKS_FILE
    first, array, found = args[0], args[1], tasks(args[2])
    expect_states(found, {task: ("COMPLETED", "0:0") for task in range(1, 5)})
    runs = [{task: joblog(run, task) for task in range(1, 5)} for run in (first, array)]
    if not converted(runs[1][2]):
        errors.append("the re-submitted task 2 converted nothing")
    once(runs)
    bitmaps_whole(True)
elif what == "failed":         # failed ARRAY TASKS_FILE MISSING_IMAGE SHARD (indices from 0)
    array, found, missing, bad = args[0], tasks(args[1], first=0), args[2], int(args[3])
    expect_states(found, {task: ("FAILED", "1:0") if task == bad else ("COMPLETED", "0:0") for task in range(1, 5)})
    runs = {task: joblog(array, task) for task in range(1, 5)}
    failed = [(task, row) for task, rows in runs.items() for row in rows if row["outcome"] == "failed"]
    if [(task, row["image"], row["class"], row["message"]) for task, row in failed] != \
            [(bad, missing, "EFOpenError", "Cannot open file " + missing)]:
        errors.append("failures logged: %s" % failed)
    for task in range(1, 5):
        path = os.path.join(top, "logs", "%s_%d.failed" % (array, task))
        names = open(path).read().splitlines() if os.path.exists(path) else []
        if names != ([missing] if task == bad else []):
            errors.append("failed list of task %d: %s" % (task, names))
    once([runs])
    bitmaps_whole(True)

elif what == "retried":        # retried ARRAY TASKS_FILE IMAGE SHARD (its task alone)
    array, found, image, task = args[0], tasks(args[1]), args[2], int(args[3])
    expect_states(found, {task: ("COMPLETED", "0:0")})
    if len(found) != 1:
        errors.append("tasks %s, expected %d alone" % (sorted(found), task))
    rows = joblog(array, task)
    if sorted(row["image"] for row in rows) != sorted(shard(task)) or converted(rows) != [image]:
        errors.append("task %d converted %s of its share, expected %s alone" % (task, converted(rows), image))
    bitmaps_whole(True)

elif what == "tree":           # tree ARRAY TASKS_FILE OUT_FOLDER (a NUL-separated relative list)
    array, found, out = args[0], tasks(args[1]), args[2]
    expect_states(found, {task: ("COMPLETED", "0:0") for task in (1, 2)})
    with open(os.path.join(top, "list"), "rb") as listing:
        relative = [path.decode() for path in listing.read().split(b"\0")[:-1]]
    for path in relative:
        bitmap = path[:-len(".raw")] + ".bmp"
        made = os.path.join(top, "tree", bitmap)
        if not os.path.exists(made):
            errors.append("%r missing from the tree" % made)
        elif not filecmp.cmp(made, os.path.join(top, "reference", bitmap), shallow=False):
            errors.append("%r differs from idx2bmp's" % made)
    written = [name for name in glob.glob(os.path.join(top, "data", "**", "*"), recursive=True)
               if os.path.isfile(name) and not name.endswith(".raw")]
    if written:
        errors.append("written into the archive: %s" % written)
    total = 0
    for task in (1, 2):
        done = len(converted(joblog(array, task)))
        total += done
        lines = open(os.path.join(out, "%s_%d.out" % (array, task))).read().splitlines()
        counts = r"%d converted, 0 skipped, 0 failed in [0-9]+\.[0-9] s" % done
        if len(lines) < 2 or not lines[0].startswith("idx2bmp-array: shard %d/2 " % task) or \
                not re.fullmatch(counts, lines[-1]):
            errors.append("the log of task %d does not end with its counts: %s" % (task, lines))
    if total != len(relative):
        errors.append("%d images converted of %d" % (total, len(relative)))
    # The argument with a blank in it reached the batch whole, after the
    # script's own --failed-list.
    if not os.path.exists(os.path.join(top, "logs", "failed list")) or \
            glob.glob(os.path.join(top, "logs", "*.failed")):
        errors.append("the failed list named after the script was not the one written")

for error in errors[:20]:
    print("%s: %s" % (what, error), file=sys.stderr)
sys.exit(1 if errors else 0)
PY
check() {
  python3 "$scratch/check.py" "$@"
}

# --- a. Every image once, on both nodes -------------------------------------------
images a 2000
# Two conversions at once in each task, two tasks on each node.
array=$(submit a 1-4 --cpus-per-task=2)
wait_for 40 "end of array $array" array_done "$array"
check "$scratch/a" all "$array" "$(tasks "$array")"

# --- b. A task cancelled in the middle, then the array re-submitted -----------------
# From its 21st image on, task 2's share is FIFOs that this shell holds open:
# its one conversion at a time waits on each, visibly, until this shell
# writes the image's bytes. Once the task is cancelled, each FIFO the batch
# opens is fed, until the batch ends: every image it began must be whole,
# nothing after it begun.
# shellcheck disable=SC2046 # one position a word
images b 200 $(seq 82 4 198 | sed 's/$/:fifo/')
fifos=() fifo_fds=()
for position in $(seq 82 4 198); do
  fifos+=("$(printf '%s/b/data/part 0/img%04d.raw' "$scratch" "$position")")
  exec {fd}<>"${fifos[-1]}"
  fifo_fds+=("$fd")
done
# reader FIFO: the process of this cluster that has FIFO open (task 2's batch).
reader() {
  local link pid
  while read -r link; do
    pid=${link#/proc/}
    pid=${pid%%/*}
    if grep -qszFx -- "$mark" "/proc/$pid/environ"; then
      echo "$pid"
      return 0
    fi
  done < <(find /proc/[0-9]*/fd -lname "$1" 2>/dev/null)
  return 1
}
first=$(submit b 1-4 --cpus-per-task=1)
wait_for 20 "batch reading ${fifos[0]}" reader "${fifos[0]}" >/dev/null
pid=$(reader "${fifos[0]}")
scancel "${first}_2"
fed=0
ended_or_reading_next() {
  ! kill -0 "$pid" 2>/dev/null || reader "${fifos[$fed]}" >/dev/null
}
while :; do
  cat "$scratch/b/bytes/$(basename "${fifos[$fed]}")" >&"${fifo_fds[$fed]}"
  fd=${fifo_fds[$fed]}
  exec {fd}>&-
  fed=$((fed + 1))
  [ $fed -lt ${#fifos[@]} ] || break
  wait_for 20 "end of the batch or its reading ${fifos[$fed]}" ended_or_reading_next
  kill -0 "$pid" 2>/dev/null || break
done
for fd in "${fifo_fds[@]:$fed}"; do
  exec {fd}>&-
done
wait_for 40 "end of array $first" array_done "$first"
check "$scratch/b" cancelled "$first" "$(tasks "$first")" "${fifos[@]:0:$fed}" -- "${fifos[@]:$fed}"
# Regular files from now on, older than any bitmap.
for fifo in "${fifos[@]}"; do
  rm "$fifo"
  cp "$scratch/b/bytes/$(basename "$fifo")" "$fifo"
  touch -d @1000000000 "$fifo"
done
array=$(submit b 1-4 --cpus-per-task=2)
wait_for 40 "end of array $array" array_done "$array"
check "$scratch/b" resumed "$first" "$array" "$(tasks "$array")"

# --- c. A failure among the images, in an array counted from 0 ----------------------
images c 100 7:missing
missing="$scratch/c/data/part 1/img0007.raw"
array=$(submit c 0-3 --cpus-per-task=2)
wait_for 40 "end of array $array" array_done "$array"
check "$scratch/c" failed "$array" "$(tasks "$array")" "$missing" 3
# The README's way to gather the failed images from the task logs.
gathered=$(awk -F '\t' 'FNR > 1 && $3 == "failed" { print $1 }' "$scratch/c/logs/${array}"_*.joblog)
[ "$gathered" = "$missing" ] || { echo "the failed images gathered: $gathered" >&2; exit 1; }
# With the image in place, the failed task alone is submitted again, the
# shard count given: it converts that image and skips the rest of its share.
printf '\0\3\0\2\1\2\3\4\5\6' > "$missing"
cp "$missing" "$scratch/c/reference/part 1/"
"$reference" "$scratch/c/reference/part 1/img0007.raw" "$scratch/low.pal" "$scratch/high.pal"
array=$(shards=4 submit c 3 --cpus-per-task=2)
wait_for 40 "end of array $array" array_done "$array"
check "$scratch/c" retried "$array" "$(tasks "$array")" "$missing" 3

# --- d. A read-only archive: a NUL-separated list of relative paths, into a tree --
# The job starts in the archive's folder (--chdir), which nothing is written
# into; one image has a line break in its name, which only -0 reads whole.
images d 40
python3 - "$scratch/d" <<'PY'
import os, sys
top = sys.argv[1]
for tree, suffix in (("data", ".raw"), ("reference", ".raw"), ("reference", ".bmp")):
    folder = os.path.join(top, tree, "part 1")
    os.rename(os.path.join(folder, "img0001" + suffix), os.path.join(folder, "line\nbreak" + suffix))
data = os.path.join(top, "data")
names = sorted(os.path.relpath(os.path.join(folder, name), data)
               for folder, _, files in os.walk(data) for name in files)
with open(os.path.join(top, "list"), "wb") as listing:
    listing.write(b"".join(name.encode() + b"\0" for name in names))
PY
array=$(IDX2BMP_OUTPUT_DIR="$scratch/d/tree" IDX2BMP_NULL=1 submit d 1-2 --cpus-per-task=2 \
  --chdir="$scratch/d/data" -- --fsync "--failed-list=$scratch/d/logs/failed list")
wait_for 40 "end of array $array" array_done "$array"
check "$scratch/d" tree "$array" "$(tasks "$array")" "$scratch/out"

echo "Slurm job arrays on nodeA and nodeB: 2000 images once each; a cancelled task resumed, nothing twice; a failure in its task alone, then its task re-submitted alone; a NUL-separated relative list into a tree of its own, each task's log ending with its counts"
