#!/usr/bin/env python3
"""Fundamental frequency of windows of 16-bit mono PCM by plain autocorrelation.

usage: a74_f0.py CASES.json OUT.json

CASES.json: [{"raw": path, "rate": Hz, "windows": [[start, length], ...]}, ...], the raw files
mono signed 16-bit little-endian. OUT.json: one list of F0 values (Hz) per case, one per window.
Each window is mean-removed; its autocorrelation (unnormalised, so that longer lags weigh less)
is searched between 60 and 1000 Hz, the highest lag is refined by a parabola through it and its
neighbours, and F0 = rate / lag. A silent window gives 0.
"""

import json
import sys

import numpy as np


def f0(x, rate):
    x = x - x.mean()
    if not np.any(x):
        return 0.0
    n = len(x)
    spectrum = np.fft.rfft(x, 2 * n)
    ac = np.fft.irfft(np.abs(spectrum) ** 2)[:n]
    lo = int(rate / 1000.0)
    hi = min(int(rate / 60.0), n - 2)
    lag = lo + int(np.argmax(ac[lo:hi + 1]))
    a, b, c = ac[lag - 1], ac[lag], ac[lag + 1]
    den = a - 2 * b + c
    offset = 0.5 * (a - c) / den if den != 0 else 0.0
    return rate / (lag + offset)


def main():
    with open(sys.argv[1]) as f:
        cases = json.load(f)
    out = []
    for case in cases:
        x = np.fromfile(case["raw"], dtype="<i2").astype(np.float64)
        out.append([f0(x[s:s + n], case["rate"]) for s, n in case["windows"]])
    with open(sys.argv[2], "w") as f:
        json.dump(out, f)


if __name__ == "__main__":
    main()
