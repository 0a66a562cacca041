#!/usr/bin/env python3
"""Reference output of the filter banks: scipy.signal.lfilter / sosfilt in double precision.

Usage: f72_filter_ref.py FILTER.json IN.raw OUT.raw
FILTER: {"kind": "ba" | "sections", "channels": 1 | 2, "b": [...], "a": [...],
       "order": 2 | 4, "nsec": k}. a[0] (and each section's first denominator value) is taken
as 1. IN and OUT are interleaved int16; every value becomes -32768 below -32768, else
min(v, 32767) truncated toward zero.
"""
import json
import sys

import numpy as np
from scipy import signal


def run(filt, x):
    if filt["kind"] == "ba":
        a = np.array(filt["a"], dtype=np.float64)
        a[0] = 1.0
        return signal.lfilter(np.array(filt["b"], dtype=np.float64), a, x)
    m = filt["order"] + 1
    b = np.array(filt["b"], dtype=np.float64)
    a = np.array(filt["a"], dtype=np.float64)
    y = x
    if filt["order"] == 2:
        sos = np.zeros((filt["nsec"], 6))
        for s in range(filt["nsec"]):
            sos[s, :3] = b[s * m:s * m + 3]
            sos[s, 3] = 1.0
            sos[s, 4:] = a[s * m + 1:s * m + 3]
        return signal.sosfilt(sos, x)
    for s in range(filt["nsec"]):
        den = a[s * m:(s + 1) * m].copy()
        den[0] = 1.0
        y = signal.lfilter(b[s * m:(s + 1) * m], den, y)
    return y


def main():
    filt = json.load(open(sys.argv[1]))
    ch = filt["channels"]
    data = np.fromfile(sys.argv[2], dtype="<i2").astype(np.float64).reshape(-1, ch)
    out = np.empty_like(data)
    for c in range(ch):
        out[:, c] = run(filt, data[:, c])
    out = np.where(out < -32768, -32768, np.trunc(np.minimum(out, 32767)))
    out.astype("<i2").tofile(sys.argv[3])


if __name__ == "__main__":
    main()
