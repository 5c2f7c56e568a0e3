#!/usr/bin/env python3
"""Writes the example input of idx2bmp: sample.raw and its two colour tables.

The picture is a Mandelbrot set, 240 x 160. Points that escape take indices
0-127 (a fire gradient from low.pal); points inside the set are shaded by how
close their orbit came to the origin, with indices 128-255 (a sea gradient
from high.pal). Run it from anywhere; it writes beside itself.
"""
import os
import struct

WIDTH, HEIGHT = 240, 160
HERE = os.path.dirname(os.path.abspath(__file__))


def index_at(x, y):
    c = complex(-2.2 + 3.0 * x / WIDTH, -1.0 + 2.0 * y / HEIGHT)
    z = 0j
    closest = 4.0
    for step in range(127):
        z = z * z + c
        closest = min(closest, abs(z))
        if abs(z) > 2.0:
            return min(127, step * 4)  # 0-127: the fire half
    return 128 + min(127, int(closest * 180))  # the sea half


def gradient(stops, k, count):
    """Colour k of count along a list of (red, green, blue) stops."""
    t = k / (count - 1) * (len(stops) - 1)
    i = min(int(t), len(stops) - 2)
    f = t - i
    return tuple(round(a + (b - a) * f) for a, b in zip(stops[i], stops[i + 1]))


def write_table(path, colours):
    """An 8-byte header, then 256 entries of four big-endian 16-bit fields:
    the entry's number, red, green, blue (each 8-bit value widened to 16)."""
    out = bytearray(b"IDXPAL\x01\x00")
    for k, (r, g, b) in enumerate(colours):
        out += struct.pack(">4H", k, r * 257, g * 257, b * 257)
    with open(path, "wb") as f:
        f.write(out)


def main():
    fire = [(0, 0, 0), (120, 0, 10), (230, 60, 0), (255, 200, 40), (255, 255, 230)]
    sea = [(255, 255, 255), (90, 200, 230), (10, 80, 160), (0, 10, 40)]
    # Each file holds a whole table; idx2bmp takes entries 0-127 from the
    # first and 128-255 from the second.
    write_table(os.path.join(HERE, "low.pal"), [gradient(fire, k, 256) for k in range(256)])
    write_table(os.path.join(HERE, "high.pal"), [fire[0]] * 128 + [gradient(sea, k, 128) for k in range(128)])

    pixels = bytes(index_at(x, y) for y in range(HEIGHT) for x in range(WIDTH))
    with open(os.path.join(HERE, "sample.raw"), "wb") as f:
        f.write(struct.pack(">HH", WIDTH, HEIGHT) + pixels)


if __name__ == "__main__":
    main()
