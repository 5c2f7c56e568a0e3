#!/usr/bin/python3
"""The same conversion as idx2bmp, written the way a Pillow user would.

    pillow_convert.py IMAGE LOW_TABLE HIGH_TABLE [OUTPUT]

OUTPUT defaults to IMAGE with its extension replaced by ".bmp". Short files
are read as idx2bmp reads them, so both give the same pixels for any input.
"""
import os
import sys

from PIL import Image


def load_palette(low_path, high_path):
    """Entry k: the second bytes at 10+8k, 12+8k, 14+8k of its table file.
    A component that cannot be read keeps the last byte read for that
    component (0 before any)."""
    palette = []
    held = [0, 0, 0]  # red, green, blue
    for path, entries in ((low_path, range(0, 128)), (high_path, range(128, 256))):
        with open(path, "rb") as f:
            data = f.read()
        for k in entries:
            for component in range(3):
                field = 10 + 8 * k + 2 * component
                if field + 1 < len(data):
                    held[component] = data[field + 1]
                elif field < len(data):
                    held[component] = data[field]  # only the field's first byte is there
            palette.extend(held)
    return palette


def output_path_for(image_path):
    cut = max(image_path.rfind(c) for c in "./\\:")
    if cut >= 0 and image_path[cut] == ".":
        image_path = image_path[:cut]
    return image_path + ".bmp"


def main(argv):
    if len(argv) not in (4, 5):
        sys.exit(__doc__)
    image_path, low_path, high_path = argv[1:4]
    output = argv[4] if len(argv) == 5 else output_path_for(image_path)
    palette = load_palette(low_path, high_path)
    with open(image_path, "rb") as f:
        data = f.read()
    header = data[:4] + bytes(4 - min(len(data), 4))
    # A header byte that is missing reads as 0 in its place.
    width = header[0] << 8 | header[1]
    height = header[2] << 8 | header[3]
    if width == 0 or height == 0:
        open(output, "wb").close()
        return
    pixels = data[4:4 + width * height]
    missing = width * height - len(pixels)
    if missing:
        pixels += bytes([pixels[-1] if pixels else 0]) * missing
    image = Image.frombytes("P", (width, height), pixels)
    image.putpalette(palette)
    image.convert("RGB").save(output, "BMP")


if __name__ == "__main__":
    main(sys.argv)
