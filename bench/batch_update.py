#!/usr/bin/python3
"""Times idx2bmp-batch's first run over many small images against a re-run
with -u over the same, now converted, images (the re-run should cost at
most 10 % of the first), and the first run with --fsync against without.

Generates --count images of 16 x 16 and two colour tables in a temporary
directory and a NUL-separated list of them; checks that the first run
converts them all and that the -u re-run converts none (its summary says
"0 converted, N skipped"); then runs the commands in turn, --reps times,
and prints medians and ratios. A first run starts with no outputs; every
timed run starts after a sync, so that earlier writes do not slow it.

With --also NAME=PROGRAM, the -u re-run of each such other build (an
earlier version, say) is then timed in turn with this build's, over the
same converted images, and its ratio printed.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)


def build(build_dir):
    subprocess.run(["cmake", "-S", REPO, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DIDX2BMP_BUILD_TESTS=OFF", "-DIDX2BMP_WINDOWS=OFF"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j4", "--target", "idx2bmp-batch"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "idx2bmp-batch")


def make_set(directory, count, width=16, height=16):
    with open(os.path.join(directory, "low.pal"), "wb") as f:
        f.write(bytes(range(256)) * 2)
    with open(os.path.join(directory, "high.pal"), "wb") as f:
        f.write(bytes(reversed(range(256))) * 2)
    images = []
    for i in range(count):
        sub = os.path.join(directory, "d%03d" % (i // 1000))
        if i % 1000 == 0:
            os.mkdir(sub)
        path = os.path.join(sub, "p%06d.raw" % i)
        with open(path, "wb") as f:
            f.write(width.to_bytes(2, "big") + height.to_bytes(2, "big"))
            f.write(bytes((i + k) & 0xFF for k in range(256)) * (width * height // 256)
                    + bytes((i + k) & 0xFF for k in range(width * height % 256)))
        images.append(path)
    list_path = os.path.join(directory, "list")
    with open(list_path, "wb") as f:
        f.write(b"".join(p.encode() + b"\0" for p in images))
    return images, list_path


def remove_outputs(images):
    for image in images:
        output = image[:-len(".raw")] + ".bmp"
        if os.path.exists(output):
            os.unlink(output)


def run(command):
    os.sync()
    start = time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("%s failed with status %d: %s" % (command, result.returncode, result.stderr.decode()[-500:]))
    return elapsed, result.stderr.decode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=100000)
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build-bench"))
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PROGRAM",
                        help="another build whose -u re-run is timed in turn with this one's")
    args = parser.parse_args()
    others = dict(also.split("=", 1) for also in args.also)
    batch = build(args.build_dir)
    with tempfile.TemporaryDirectory(prefix="idx2bmp-update-") as directory:
        images, list_path = make_set(directory, args.count)
        low, high = os.path.join(directory, "low.pal"), os.path.join(directory, "high.pal")
        base = [batch, "-j", str(args.jobs), "--progress", "-0", "-f", list_path]
        commands = {
            "first run": base + [low, high],
            "-u re-run": base + ["-u", low, high],
            "first run, --fsync": base + ["--fsync", low, high],
        }
        summary = re.compile(r"(\d+) converted, (\d+) skipped, (\d+) failed in")

        def timed(name):
            if name != "-u re-run":
                remove_outputs(images)
            elapsed, error = run(commands[name])
            converted, skipped, failed = map(int, summary.search(error).groups())
            expected = (0, args.count, 0) if name == "-u re-run" else (args.count, 0, 0)
            if (converted, skipped, failed) != expected:
                sys.exit("%s: %d converted, %d skipped, %d failed" % (name, converted, skipped, failed))
            return elapsed

        times = {name: [] for name in commands}
        for rep in range(args.reps):
            # In this order, so that each re-run follows a first run.
            for name in ("first run", "-u re-run", "first run, --fsync"):
                times[name].append(timed(name))
        first = statistics.median(times["first run"])
        print("%d images of 16 x 16, -j %d, %d reps (load %s)"
              % (args.count, args.jobs, args.reps, " ".join("%.2f" % x for x in os.getloadavg())))
        for name, values in times.items():
            median = statistics.median(values)
            print("%-20s median %7.3f s  min %7.3f s  ratio to the first run %.3f"
                  % (name, median, min(values), median / first))
        if others:
            compare_re_runs(commands["-u re-run"], others, args.reps, summary, args.count)


def compare_re_runs(ours, others, reps, summary, count):
    """The -u re-run of this build and of each other, in turn, over the
    outputs the last first run left."""
    commands = {"this build": ours}
    commands.update((name, [program] + ours[1:]) for name, program in others.items())
    times = {name: [] for name in commands}
    for rep in range(reps):
        for name, command in commands.items():
            elapsed, error = run(command)
            found = summary.search(error)
            if not found or int(found.group(2)) != count:
                sys.exit("%s: its -u re-run did not skip every image: %s" % (name, error[-300:]))
            times[name].append(elapsed)
    ours_median = statistics.median(times["this build"])
    print("-u re-runs in turn, %d reps (load %s)"
          % (reps, " ".join("%.2f" % x for x in os.getloadavg())))
    for name, values in times.items():
        median = statistics.median(values)
        print("%-20s median %7.3f s  min %7.3f s  this build / it %.3f"
              % (name, median, min(values), ours_median / median))


if __name__ == "__main__":
    main()
