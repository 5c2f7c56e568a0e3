#!/usr/bin/python3
"""Times idx2bmp-batch against the batch I/O floor, a Pillow pool and
`xargs -P N idx2bmp`, on 2000 images of 256 x 256 and 16 of 4096 x 4096.

For each set: generates the images and two colour tables in a temporary
directory, converts them once with idx2bmp one after the other for the
reference outputs, runs every command once untimed and checks its outputs
(idx2bmp-batch and xargs byte for byte against idx2bmp's, Pillow's decoded
pixels, the floor's lengths), then runs the commands in turn, rotating their
order, --reps times, and prints medians, ratios and peak resident memory.
Needs /usr/bin/python3 with Pillow (python3-pil).
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from PIL import Image

import run as single  # the single-image benchmark: tables, images, measure

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
MIB = 1 << 20


def build(build_dir):
    subprocess.run(["cmake", "-S", REPO, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DIDX2BMP_BUILD_TESTS=OFF", "-DIDX2BMP_WINDOWS=OFF"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j4", "--target", "idx2bmp", "idx2bmp-batch"],
                   check=True, stdout=subprocess.DEVNULL)
    tools = {}
    for name in ("batch_floor", "measure"):
        tools[name] = os.path.join(build_dir, name)
        subprocess.run(["g++", "-std=c++20", "-O2", "-pthread", "-Wall", "-Wextra", "-o", tools[name],
                        os.path.join(BENCH, name + ".cpp")], check=True)
    tools["idx2bmp"] = os.path.join(build_dir, "idx2bmp")
    tools["idx2bmp-batch"] = os.path.join(build_dir, "idx2bmp-batch")
    return tools


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def outputs_of(images):
    return [image[:-len(".raw")] + ".bmp" for image in images]


def remove_outputs(images):
    for output in outputs_of(images):
        if os.path.exists(output):
            os.unlink(output)


def write_list(path, images):
    with open(path, "wb") as f:
        f.write(b"".join(image.encode() + b"\0" for image in images))


def pixels(path):
    Image.MAX_IMAGE_PIXELS = None
    with Image.open(path) as image:
        return image.convert("RGB").tobytes()


def check(name, images, reference):
    """Returns how many outputs are missing; exits when one is wrong."""
    missing = 0
    for output, expected in zip(outputs_of(images), reference):
        if not os.path.exists(output):
            missing += 1
        elif name == "batch floor":
            if os.path.getsize(output) != expected[1]:
                sys.exit("%s: %s has the wrong length" % (name, output))
        elif name == "Pillow pool":
            if pixels(output) != expected[2]():
                sys.exit("%s: %s differs from idx2bmp's pixels" % (name, output))
        elif digest(output) != expected[0]:
            sys.exit("%s: %s differs from idx2bmp's" % (name, output))
    if missing and name != "xargs idx2bmp":
        sys.exit("%s: %d outputs missing" % (name, missing))
    return missing


def bench_set(count, size, reps, jobs, tools, directory, also=()):
    low, high = single.write_tables(directory)
    images = []
    for i in range(count):
        images.append(os.path.join(directory, "image%05d.raw" % i))
        if i == 0:
            single.write_image(images[0], size, size)
        else:
            shutil.copyfile(images[0], images[i])
    image_list = os.path.join(directory, "all.list")
    write_list(image_list, images)
    half_list = os.path.join(directory, "half.list")
    write_list(half_list, images[:count // 2])

    # The reference: idx2bmp on each image in turn.
    reference = []
    for image, output in zip(images, outputs_of(images)):
        subprocess.run([tools["idx2bmp"], image, low, high], check=True)
        reference.append((digest(output), os.path.getsize(output),
                          (lambda path=output + ".ref": pixels(path))))
    # Pixels are decoded only from the first reference (every image is the same).
    os.rename(outputs_of(images)[0], outputs_of(images)[0] + ".ref")
    reference = [(d, s, reference[0][2]) for d, s, _ in reference]
    remove_outputs(images)

    n = str(jobs)
    commands = {
        "idx2bmp-batch": [tools["idx2bmp-batch"], "-j", n, "-0", "-f", image_list, low, high],
        "batch floor": [tools["batch_floor"], n, low, high, image_list],
        "Pillow pool": [sys.executable, os.path.join(BENCH, "batch_pillow.py"), n, low, high,
                        image_list],
        "xargs idx2bmp": ["sh", "-c", 'xargs -0 -P %s -I{} "%s" {} "%s" "%s" < "%s"'
                          % (n, tools["idx2bmp"], low, high, image_list)],
        "batch, half": [tools["idx2bmp-batch"], "-j", n, "-0", "-f", half_list, low, high],
    }
    # Other builds of idx2bmp-batch, timed in the same rotation (checked byte
    # for byte like it), for before-and-after ratios of a change.
    for name, program in also:
        commands[name] = [program, "-j", n, "-0", "-f", image_list, low, high]

    def timed(name):
        remove_outputs(images)
        # Earlier runs' data still being written back would slow whichever
        # command came next: start every run with nothing dirty.
        os.sync()
        result = subprocess.run([tools["measure"]] + commands[name], stdout=subprocess.PIPE,
                                check=True)
        elapsed, peak_kib, status = result.stdout.decode().splitlines()[-1].split()
        if status != "0" and name != "xargs idx2bmp":
            sys.exit("%s failed with status %s" % (name, status))
        return float(elapsed), int(peak_kib) / 1024.0

    failures = {}
    for name in commands:
        timed(name)
        checked = images if name != "batch, half" else images[:count // 2]
        failures[name] = check(name, checked, reference)

    times = {name: [] for name in commands}
    peaks = {name: [] for name in commands}
    names = list(commands)
    xargs_missing = []
    for rep in range(reps):
        for name in names[rep % len(names):] + names[:rep % len(names)]:
            elapsed, peak = timed(name)
            times[name].append(elapsed)
            peaks[name].append(peak)
            if name == "xargs idx2bmp":
                xargs_missing.append(sum(not os.path.exists(o) for o in outputs_of(images)))
    remove_outputs(images)

    median = {name: statistics.median(values) for name, values in times.items()}
    print("%d images of %d x %d, %d jobs, %d runs each; outputs checked against idx2bmp's"
          % (count, size, size, jobs, reps))
    for name in names:
        print("  %-14s median %7.3f s  (min %7.3f, max %7.3f)  peak RSS %7.1f MiB"
              % (name, median[name], min(times[name]), max(times[name]), max(peaks[name])))
    if xargs_missing:
        print("  xargs idx2bmp: %s of %d images failed in the timed runs (tables held exclusively)"
              % ("/".join(map(str, xargs_missing)), count))
    ours = median["idx2bmp-batch"]
    figures = {
        "floor": ours / median["batch floor"],
        "pillow": median["Pillow pool"] / ours,
        "xargs": median["xargs idx2bmp"] / ours,
        "linear": ours / median["batch, half"],
        "peak": max(peaks["idx2bmp-batch"]),
        "peak half": max(peaks["batch, half"]),
    }
    for name, _ in also:
        print("  idx2bmp-batch / %s %.3f" % (name, ours / median[name]))
    print("  batch / floor %.2f; %.1fx faster than the Pillow pool, %.1fx faster than xargs;"
          " all / half the images %.2f in time, peak RSS %.1f / %.1f MiB"
          % (figures["floor"], figures["pillow"], figures["xargs"], figures["linear"],
             figures["peak"], figures["peak half"]))
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=5, help="timed runs of each command (default 5)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(),
                        help="conversions at once for every command (default: the processors)")
    parser.add_argument("--small", type=int, default=2000, help="images of 256 x 256, 0 for none (default 2000)")
    parser.add_argument("--large", type=int, default=16, help="images of 4096 x 4096, 0 for none (default 16)")
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build-benchmark"),
                        help="where the programs are built, Release (default %(default)s)")
    parser.add_argument("--tmp", default=None, help="where the generated files go")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PROGRAM",
                        help="also time another idx2bmp-batch (a build before a change) beside it")
    args = parser.parse_args()
    also = []
    for entry in args.also:
        name, _, program = entry.partition("=")
        if not name or not program:
            parser.error("--also takes NAME=PROGRAM")
        also.append((name, os.path.abspath(program)))
    if args.reps < 1 or args.jobs < 1:
        parser.error("--reps and --jobs must be at least 1")
    tools = build(args.build_dir)
    print("load average %.2f %.2f %.2f" % os.getloadavg())
    results = {}
    for count, size in ((args.small, 256), (args.large, 4096)):
        if count == 0:
            continue
        directory = tempfile.mkdtemp(prefix="idx2bmp-batch-bench-", dir=args.tmp)
        try:
            results[size] = bench_set(count, size, args.reps, args.jobs, tools, directory, also)
        finally:
            shutil.rmtree(directory)
        sys.stdout.flush()
    print("load average %.2f %.2f %.2f" % os.getloadavg())

    def mark(held):
        return "ok" if held else "MISSED"

    limit = 64 + 16 * args.jobs
    print("targets: <= 1.5x the floor, >= 3x faster than the Pillow pool, >= 10x faster than"
          " xargs on the small images, time linear, peak RSS flat and <= %d MiB" % limit)
    # Linearity and flat memory show where the images far outnumber the jobs:
    # with 16 large images and 15 jobs, half the set also leaves jobs idle.
    for size, f in results.items():
        small = size == 256
        print("  %4d x %-4d  %.2fx floor %s  %.1fx Pillow %s%s  all/half %.2f%s  peak %.1f MiB %s%s"
              % (size, size, f["floor"], mark(f["floor"] <= 1.5), f["pillow"],
                 mark(f["pillow"] >= 3),
                 "  %.1fx xargs %s" % (f["xargs"], mark(f["xargs"] >= 10)) if small else "",
                 f["linear"], " " + mark(1.7 <= f["linear"] <= 2.3) if small else "", f["peak"],
                 mark(f["peak"] <= limit),
                 " flat " + mark(f["peak"] <= 1.25 * f["peak half"] + 8) if small else ""))


if __name__ == "__main__":
    main()
