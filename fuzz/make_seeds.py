#!/usr/bin/env python3
"""Writes the seed corpus of a fuzzer into a directory.

Each seed of the conversion fuzzer is a big-endian 16-bit length of the low
colour table, the same for the high table, the two tables, then the image.
Each seed of the command-line fuzzer is one command line.
Usage: make_seeds.py DIRECTORY            (conversion)
       make_seeds.py --command-line DIRECTORY
"""
import os
import random
import struct
import sys

TABLE_SIZE = 8 + 8 * 256  # a whole 256-entry table: 2056 bytes


def table(rng, size=TABLE_SIZE):
    return bytes(rng.randrange(256) for _ in range(size))


def image(width, height, pixels):
    return struct.pack(">HH", width, height) + bytes(pixels)


def seed(low, high, picture):
    return struct.pack(">HH", len(low), len(high)) + low + high + picture


def seeds(rng):
    low, high = table(rng), table(rng)

    def pixels(count):
        return [rng.randrange(256) for _ in range(count)]

    yield "normal_3x2", seed(low, high, image(3, 2, [0, 1, 127, 128, 200, 255]))
    yield "normal_2x2_corners", seed(low, high, image(2, 2, [0x00, 0x01, 0x80, 0xFF]))
    for width in range(1, 6):  # every row padding at 24 bits
        yield f"odd_width_{width}x3", seed(low, high, image(width, 3, pixels(width * 3)))
    yield "odd_258x3", seed(low, high, image(258, 3, pixels(258 * 3)))
    yield "odd_47x33_trailing", seed(low, high, image(47, 33, pixels(47 * 33 + 9)))

    yield "short_pixels_16x16", seed(low, high, image(16, 16, pixels(37)))
    yield "short_no_pixels_9x4", seed(low, high, image(9, 4, []))
    yield "short_large_1000x1000", seed(low, high, image(1000, 1000, pixels(300)))
    # More pixel bytes than the file stream buffers at once (64 KiB), for
    # runs with a -max_len that keeps them.
    yield "long_300x300", seed(low, high, image(300, 300, pixels(300 * 300)))
    # Pixels past the first 1 MiB read block, rows past the first write block.
    yield "short_blocks_65535x17", seed(low, high, image(65535, 17, pixels(300)))
    for length in range(4):
        yield f"short_header_{length}", seed(low, high, bytes([0x01, 0x02, 0x00, 0x03][:length]))
    yield "short_tables_half", seed(low[:1032], high[:1032], image(4, 4, pixels(16)))
    yield "short_tables_cut", seed(low[:11], high[:1040], image(4, 4, pixels(16)))
    yield "empty_tables", seed(b"", b"", image(3, 3, pixels(9)))
    yield "empty_image", seed(low, high, b"")
    yield "empty_everything", b""

    for width, height in ((0, 5), (7, 0), (0, 0)):
        yield f"empty_{width}x{height}", seed(low, high, image(width, height, pixels(4)))

    # At 24 bits 65535 x 21845 is the tallest full-width raster whose file
    # stays within 4 GiB; one row more is refused.
    yield "huge_65535x21846", seed(low, high, image(65535, 21846, pixels(8)))
    yield "huge_65535x65535", seed(b"", b"", image(65535, 65535, []))


def command_line_seeds(rng):
    del rng  # every seed is fixed
    yield "plain", b"idx2bmp pic.raw low.tab high.tab"
    yield "quoted_blanks", b'"C:\\my dir\\idx2bmp.exe" "my pic.raw" a"b c"d\tx'
    yield "empty_quotes", b'idx2bmp "" """" a "" b'
    yield "open_quote", b'idx2bmp "runs to the end'
    yield "controls", bytes(range(1, 40)) + b" tail"
    yield "high_bytes", b"idx2bmp \x81\\\x82. \xff\xfe"
    yield "longest", b"idx2bmp " + b"a" * 4096 + b" " + b"b" * 4097 + b"c"
    yield "longest_quoted", b'idx2bmp "' + b"q" * 4095 + b'xy" z' + b'"' * 3


def main():
    args = sys.argv[1:]
    make = seeds
    if args and args[0] == "--command-line":
        make = command_line_seeds
        args = args[1:]
    if len(args) != 1:
        sys.exit(__doc__.strip())
    directory = args[0]
    os.makedirs(directory, exist_ok=True)
    rng = random.Random(20261222)
    for name, data in make(rng):
        with open(os.path.join(directory, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
