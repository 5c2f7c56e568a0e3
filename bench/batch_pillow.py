#!/usr/bin/python3
"""A batch the way a Pillow user would write it: a pool of processes, each
converting images with pillow_convert's steps, the tables read once a process.

    batch_pillow.py JOBS LOW_TABLE HIGH_TABLE LIST

LIST holds the image paths, each ended by a NUL byte.
"""
import multiprocessing
import sys

from PIL import Image

import pillow_convert

palette = None


def load(low, high):
    global palette
    palette = pillow_convert.load_palette(low, high)


def convert(image_path):
    output = pillow_convert.output_path_for(image_path)
    with open(image_path, "rb") as f:
        data = f.read()
    width = data[0] << 8 | data[1]
    height = data[2] << 8 | data[3]
    if width == 0 or height == 0:
        open(output, "wb").close()
        return
    image = Image.frombytes("P", (width, height), data[4:4 + width * height])
    image.putpalette(palette)
    image.convert("RGB").save(output, "BMP")


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    jobs, low, high, list_path = int(argv[1]), argv[2], argv[3], argv[4]
    with open(list_path, "rb") as f:
        images = [p.decode() for p in f.read().split(b"\0") if p]
    with multiprocessing.Pool(jobs, initializer=load, initargs=(low, high)) as pool:
        pool.map(convert, images, chunksize=max(1, len(images) // (jobs * 8)))


if __name__ == "__main__":
    main(sys.argv)
