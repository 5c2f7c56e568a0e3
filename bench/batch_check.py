#!/usr/bin/python3
"""Times idx2bmp-batch --check against a fresh conversion of the same
images (the check should cost at most 1.5 times the conversion with the
page cache warm), and the check with the files read from disk.

Generates --count images of --size x --size pixels and two colour tables
in a temporary directory and a NUL-separated list of them. A conversion
starts with no outputs, after a sync; a warm check follows a conversion and
an untimed check; a cold check starts after the page cache is dropped
(/proc/sys/vm/drop_caches, which needs root: without it that figure is
left out, and said). Each check must find every output right ("N right,
0 missing, 0 different"). Prints medians and the ratios to the conversion.
"""
import argparse
import os
import re
import statistics
import sys
import tempfile

from batch_update import REPO, build, make_set, remove_outputs, run


def drop_page_cache():
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--size", type=int, default=256)
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build-bench"))
    args = parser.parse_args()
    batch = build(args.build_dir)
    with tempfile.TemporaryDirectory(prefix="idx2bmp-check-") as directory:
        images, list_path = make_set(directory, args.count, args.size, args.size)
        low, high = os.path.join(directory, "low.pal"), os.path.join(directory, "high.pal")
        base = [batch, "-j", str(args.jobs), "--progress", "-0", "-f", list_path]
        converted = re.compile(r"(\d+) converted, 0 skipped, 0 failed in")
        right = re.compile(r"(\d+) right, 0 missing, 0 different, 0 skipped, 0 failed in")

        def timed(name, command, summary):
            elapsed, error = run(command)
            found = summary.search(error)
            if not found or int(found.group(1)) != args.count:
                sys.exit("%s: %s" % (name, error.strip().splitlines()[-1:]))
            return elapsed

        cold_possible = drop_page_cache()
        times = {"conversion": [], "--check, warm": [], "--check, from disk": []}
        for rep in range(args.reps):
            remove_outputs(images)
            times["conversion"].append(timed("conversion", base + [low, high], converted))
            timed("--check", base + ["--check", low, high], right)
            times["--check, warm"].append(timed("--check", base + ["--check", low, high], right))
            if cold_possible and drop_page_cache():
                times["--check, from disk"].append(
                    timed("--check", base + ["--check", low, high], right))
        first = statistics.median(times["conversion"])
        print("%d images of %d x %d, -j %d, %d reps (load %s)"
              % (args.count, args.size, args.size, args.jobs, args.reps,
                 " ".join("%.2f" % x for x in os.getloadavg())))
        for name, values in times.items():
            if not values:
                print("%-20s not measured: the page cache cannot be dropped here (needs root)" % name)
                continue
            median = statistics.median(values)
            print("%-20s median %7.3f s  min %7.3f s  ratio to the conversion %.3f"
                  % (name, median, min(values), median / first))


if __name__ == "__main__":
    main()
