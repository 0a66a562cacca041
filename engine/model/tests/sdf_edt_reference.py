#!/usr/bin/python3
"""Reference distance codes from an exact Euclidean distance transform.

Input file: records of  <name> <width> <height>  followed by width*height alpha bytes and
width*height code bytes (padded image, rows top down). For each record prints
"<name> <largest |code - reference|>". The reference code is trunc(2 * (d_in - d_out) + 128)
clamped to 0..255, with d_in the distance of an inside pixel (alpha >= 128) to the nearest
outside pixel and d_out the distance of an outside pixel to the nearest inside pixel.
"""
import sys

import numpy as np
from scipy import ndimage


def main(path):
    data = open(path, "rb").read()
    pos = 0
    while pos < len(data):
        end = data.index(b"\n", pos)
        name, w, h = data[pos:end].decode().split(" ")
        w, h = int(w), int(h)
        pos = end + 1
        alpha = np.frombuffer(data, np.uint8, w * h, pos).reshape(h, w)
        pos += w * h
        codes = np.frombuffer(data, np.uint8, w * h, pos).reshape(h, w).astype(np.int32)
        pos += w * h
        inside = alpha >= 128
        d_in = ndimage.distance_transform_edt(inside)
        d_out = ndimage.distance_transform_edt(~inside)
        ref = np.clip(np.trunc((d_in - d_out) * 2.0 + 128.0), 0, 255).astype(np.int32)
        print(name, int(np.abs(ref - codes).max()))


if __name__ == "__main__":
    main(sys.argv[1])
