#!/usr/bin/python3
"""Times idx2bmp against the I/O floors and Pillow on generated images.

For each size: generates an image and two colour tables in a temporary
directory, runs every command once to warm the page cache and checks that
idx2bmp's output decodes to exactly Pillow's pixels, then runs the commands
in turn, rotating their order, --reps times, and prints medians, ratios and
peak resident memory, and a verdict on the targets only from a quiet
machine. Needs /usr/bin/python3 with Pillow (python3-pil).
"""
import argparse
import filecmp
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

from PIL import Image

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
MIB = 1 << 20
QUIET_LOAD = 1.0      # highest one-minute load average for a verdict
QUIET_SCATTER = 1.2   # highest max / min of the stream floor's runs


def build(build_dir):
    subprocess.run(["cmake", "-S", REPO, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DIDX2BMP_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j4", "--target", "idx2bmp"], check=True,
                   stdout=subprocess.DEVNULL)
    tools = []
    for name in ("io_floor", "measure"):
        tools.append(os.path.join(build_dir, name))
        subprocess.run(["g++", "-std=c++20", "-O2", "-Wall", "-Wextra", "-o", tools[-1],
                        os.path.join(BENCH, name + ".cpp")], check=True)
    return [os.path.join(build_dir, "idx2bmp")] + tools


def write_tables(directory):
    """Two full 256-entry tables of distinct, scattered colours."""
    paths = []
    for seed in (1, 2):
        table = bytearray(8 + 256 * 8)
        for k in range(256):
            for c in range(3):
                table[10 + 8 * k + 2 * c] = (k * 7 + c * 3 + seed) & 255  # never read
                table[11 + 8 * k + 2 * c] = (k * (37 + 20 * c) + c * 85 + seed * 11) & 255
        path = os.path.join(directory, "table%d.pal" % seed)
        with open(path, "wb") as f:
            f.write(table)
        paths.append(path)
    return paths


def write_image(path, width, height):
    """Diagonal bands with every index in use, different on each row."""
    first = bytes((x * 37 + (x >> 6) * 11) & 255 for x in range(width))
    tables = {}
    with open(path, "wb") as f:
        f.write(struct.pack(">HH", width, height))
        for y in range(height):
            key = y & 1023
            if key not in tables:
                tables[key] = bytes(((i + key * 13) ^ (key >> 2)) & 255 for i in range(256))
            f.write(first.translate(tables[key]))


def run_once(measure, argv):
    """Wall time in seconds and peak resident memory in MiB of one run."""
    result = subprocess.run([measure] + argv, stdout=subprocess.PIPE, check=True)
    lines = result.stdout.decode(errors="replace").splitlines()
    elapsed, peak_kib, status = lines[-1].split()
    if status != "0" or len(lines) > 1:
        sys.exit("failed (%s): %s\n%s" % (status, " ".join(argv), "\n".join(lines[:-1])))
    return float(elapsed), int(peak_kib) / 1024.0


def check_same_pixels(idx2bmp_output, pillow_output):
    Image.MAX_IMAGE_PIXELS = None  # our own large files
    with Image.open(idx2bmp_output) as ours, Image.open(pillow_output) as theirs:
        if ours.size != theirs.size or ours.mode != "RGB":
            sys.exit("idx2bmp output is %s %s, Pillow's %s" % (ours.mode, ours.size, theirs.size))
        if ours.tobytes() != theirs.tobytes():
            sys.exit("idx2bmp output differs from Pillow's pixels: " + idx2bmp_output)


def bench_size(size, reps, idx2bmp, floor, measure, directory, sync, fifo, references, others):
    width, height = size
    image = os.path.join(directory, "image.raw")
    low, high = write_tables(directory)
    write_image(image, width, height)
    ours_output = os.path.join(directory, "image.bmp")
    pillow_output = os.path.join(directory, "pillow.bmp")
    commands = {
        "idx2bmp": ([idx2bmp, image, low, high], ours_output),
        "stream floor": ([floor, "stream", image, os.path.join(directory, "stream.out")],
                         os.path.join(directory, "stream.out")),
        "memory floor": ([floor, "memory", image, os.path.join(directory, "memory.out")],
                         os.path.join(directory, "memory.out")),
        "Pillow": ([sys.executable, os.path.join(BENCH, "pillow_convert.py"), image, low, high,
                    pillow_output], pillow_output),
    }
    if not references:
        commands = {"idx2bmp": commands["idx2bmp"]}
    # Other builds of idx2bmp, each on a link to the image so that each has
    # an output of its own.
    programs = [("idx2bmp", idx2bmp)] + others
    for name, program in others:
        link = os.path.join(directory, name + ".raw")
        os.symlink(image, link)
        commands[name] = ([program, link, low, high], os.path.join(directory, name + ".bmp"))
    if fifo:
        # The image through a FIFO, which idx2bmp reads whole before it writes.
        # The shell holds the FIFO open before either end starts, so neither
        # the writer nor the reader can find it without the other; idx2bmp
        # reads only the image's own length, so that end open is harmless.
        for name, program in programs:
            pipe = os.path.join(directory, name + "-fifo.raw")
            os.mkfifo(pipe)
            commands[name + " FIFO"] = (
                ["/bin/sh", "-c", 'exec 3<>"$2"; cat "$1" >&3 & exec "$3" "$2" "$4" "$5"', "sh",
                 image, pipe, program, low, high], os.path.join(directory, name + "-fifo.bmp"))

    def timed(name):
        # Every run creates its file anew, and no earlier output is left for
        # the system to write back to disk during the run.
        for _, output in commands.values():
            if os.path.exists(output):
                os.unlink(output)
        if sync:
            os.sync()
        return run_once(measure, commands[name][0])

    def keep(name):
        timed(name)
        output = commands[name][1]
        os.rename(output, output + ".kept")
        return output + ".kept"

    # One untimed run each warms the cache and leaves the outputs to check.
    kept = {name: keep(name) for name in commands}
    if "Pillow" in kept:
        check_same_pixels(kept["idx2bmp"], kept["Pillow"])
    for name in kept:
        if name != "idx2bmp" and name.split()[0] in dict(programs) and \
                not filecmp.cmp(kept["idx2bmp"], kept[name], False):
            sys.exit(name + " wrote another file than idx2bmp")
    expected = 54 + (width * 3 + 3) // 4 * 4 * height
    for name, output in kept.items():
        if os.path.getsize(output) != expected:
            sys.exit("%s wrote %d bytes, not %d" % (name, os.path.getsize(output), expected))
        os.unlink(output)

    times = {name: [] for name in commands}
    peaks = {name: [] for name in commands}
    names = list(commands)
    for rep in range(reps):
        for name in names[rep % len(names):] + names[:rep % len(names)]:
            elapsed, peak = timed(name)
            times[name].append(elapsed)
            peaks[name].append(peak)
    for _, output in commands.values():
        if os.path.exists(output):
            os.unlink(output)

    image_mib = os.path.getsize(image) / MIB
    median = {name: statistics.median(values) for name, values in times.items()}
    print("%d x %d: image %.0f MiB, bitmap %.0f MiB, %d runs each, outputs checked"
          % (width, height, image_mib, expected / MIB, reps))
    for name in names:
        print("  %-13s median %7.3f s  (min %7.3f, max %7.3f)  peak RSS %7.1f MiB"
              % (name, median[name], min(times[name]), max(times[name]), max(peaks[name])))
    ours = median["idx2bmp"]
    result = {"peak": max(peaks["idx2bmp"])}
    if references:
        result["floor"] = ours / median["stream floor"]
        result["floor scatter"] = max(times["stream floor"]) / min(times["stream floor"])
        result["speedup"] = median["Pillow"] / ours
        print("  idx2bmp / stream floor %.2f, / memory floor %.2f, / Pillow %.2f (%.1fx faster)"
              % (result["floor"], ours / median["memory floor"], ours / median["Pillow"],
                 result["speedup"]))
        print("  stream floor scatter (max / min of its runs) %.2f" % result["floor scatter"])
    print("  idx2bmp peak RSS %.1f MiB" % result["peak"])
    for name in list(commands)[1:]:
        if name.split()[0] in dict(programs) and "stream floor" in median:
            print("  %s / stream floor %.2f" % (name, median[name] / median["stream floor"]))
    if fifo:
        result["fifo extra"] = max(peaks["idx2bmp FIFO"]) - image_mib
        print("  idx2bmp through a FIFO: peak RSS image + %.1f MiB" % result["fifo extra"])
    return result


def parse_size(text):
    width, _, height = text.partition("x")
    return int(width), int(height or width)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="4096,8192,16384",
                        help="comma-separated N (N x N) or WxH, each at most 65535 (default %(default)s)")
    parser.add_argument("--reps", type=int, default=5, help="timed runs of each command (default 5)")
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build-benchmark"),
                        help="where idx2bmp is built, Release (default %(default)s)")
    parser.add_argument("--tmp", default=None, help="where the large generated files go")
    parser.add_argument("--sync", action="store_true",
                        help="flush dirty pages to disk before every run")
    parser.add_argument("--fifo", action="store_true",
                        help="also time idx2bmp reading the image through a FIFO")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PROGRAM",
                        help="time another build of idx2bmp beside it (a variant, say)")
    parser.add_argument("--no-references", action="store_true",
                        help="time idx2bmp alone (for sizes Pillow cannot hold, e.g. 65535x21845)")
    args = parser.parse_args()
    if args.reps < 1:
        parser.error("--reps must be at least 1")
    sizes = [parse_size(s) for s in args.sizes.split(",")]
    idx2bmp, floor, measure = build(args.build_dir)
    load_before = os.getloadavg()
    print("load average before %.2f %.2f %.2f" % load_before)
    results = {}
    for size in sizes:
        directory = tempfile.mkdtemp(prefix="idx2bmp-bench-", dir=args.tmp)
        try:
            results[size] = bench_size(size, args.reps, idx2bmp, floor, measure, directory,
                                       args.sync, args.fifo, not args.no_references,
                                       [tuple(a.split("=", 1)) for a in args.also])
        finally:
            shutil.rmtree(directory)
        sys.stdout.flush()
    load_after = os.getloadavg()
    print("load average after %.2f %.2f %.2f" % load_after)
    # A verdict only from a quiet machine: a load above 1 (the last minute's,
    # before or after) or a floor whose own runs scatter means the ratios
    # measure the other work as much as idx2bmp.
    quiet_reasons = []
    if max(load_before[0], load_after[0]) > QUIET_LOAD:
        quiet_reasons.append("load %.2f before, %.2f after (above %g)"
                             % (load_before[0], load_after[0], QUIET_LOAD))
    for (width, height), result in results.items():
        if result.get("floor scatter", 1.0) > QUIET_SCATTER:
            quiet_reasons.append("stream floor runs at %d x %d scatter by %.0f %%"
                                 % (width, height, (result["floor scatter"] - 1) * 100))
    print("targets: <= 1.3x the stream floor from 8192 x 8192 up, >= 5x faster than Pillow at"
          " 8192 x 8192, peak RSS <= 16 MiB (through a FIFO: image + 16 MiB)")

    def mark(held):
        """ " ok" or " MISSED", or nothing where no verdict can be given."""
        if quiet_reasons:
            return ""
        return " ok" if held else " MISSED"

    for (width, height), result in results.items():
        line = "  %5d x %-5d" % (width, height)
        if "floor" in result:
            line += "  %.2fx floor" % result["floor"]
            if width * height >= 8192 * 8192:
                line += mark(result["floor"] <= 1.3)
            line += "  %.1fx faster than Pillow" % result["speedup"]
            if (width, height) == (8192, 8192):
                line += mark(result["speedup"] >= 5.0)
        line += "  peak %.1f MiB%s" % (result["peak"], mark(result["peak"] <= 16))
        if "fifo extra" in result:
            line += "  FIFO image + %.1f MiB%s" % (result["fifo extra"],
                                                   mark(result["fifo extra"] <= 16))
        print(line)
    if quiet_reasons:
        print("not a quiet machine: " + "; ".join(quiet_reasons) + "; no verdict")


if __name__ == "__main__":
    main()
