#!/usr/bin/env python3
"""Cookbook biquad coefficients in numpy and their gains by scipy.signal.freqz.

Usage: f72_biquad_ref.py CASES.json OUT.json
CASES: a list of {"fs", "ftype", "qtype", "f0", "q", "gain_db"} (ftype 0 low-pass, 1 high-pass,
2 peaking, 3 low shelf, 4 high shelf; qtype 0 bandwidth Hz, 2 tangent bandwidth, 3 octaves,
4 Q, 5 shelf slope). OUT: per case {"b": [b0, b1, b2], "a": [1, a1, a2], "a0": a0 (undivided),
"gain_db": [gain at f0 / 2, f0, 2 f0]}.
"""
import json
import sys

import numpy as np
from scipy import signal


def design(c):
    fs, f0, q, g = float(c["fs"]), float(c["f0"]), float(c["q"]), float(c["gain_db"])
    w0 = 2 * np.pi * f0 / fs
    A = 10.0 ** (g / 40.0)
    sn, cs = np.sin(w0), np.cos(w0)
    alpha = {
        0: lambda: sn * q / (2 * f0),
        2: lambda: np.tan(np.pi * q / fs),
        3: lambda: sn * np.sinh(np.log(2) / 2 * q * w0 / sn),
        4: lambda: sn / (2 * q),
        5: lambda: sn / 2 * np.sqrt((A + 1 / A) * (1 / q - 1) + 2),
    }[c["qtype"]]()
    s = 2 * np.sqrt(A) * alpha
    t = c["ftype"]
    if t == 0:
        b = [(1 - cs) / 2, 1 - cs, (1 - cs) / 2]
        a = [1 + alpha, -2 * cs, 1 - alpha]
    elif t == 1:
        b = [(1 + cs) / 2, -(1 + cs), (1 + cs) / 2]
        a = [1 + alpha, -2 * cs, 1 - alpha]
    elif t == 2:
        b = [1 + alpha * A, -2 * cs, 1 - alpha * A]
        a = [1 + alpha / A, -2 * cs, 1 - alpha / A]
    elif t == 3:
        b = [A * ((A + 1) - (A - 1) * cs + s), 2 * A * ((A - 1) - (A + 1) * cs),
             A * ((A + 1) - (A - 1) * cs - s)]
        a = [(A + 1) + (A - 1) * cs + s, -2 * ((A - 1) + (A + 1) * cs), (A + 1) + (A - 1) * cs - s]
    else:
        b = [A * ((A + 1) + (A - 1) * cs + s), -2 * A * ((A - 1) + (A + 1) * cs),
             A * ((A + 1) + (A - 1) * cs - s)]
        a = [(A + 1) - (A - 1) * cs + s, 2 * ((A - 1) - (A + 1) * cs), (A + 1) - (A - 1) * cs - s]
    a0 = a[0]
    b = [v / a0 for v in b]
    a = [1.0, a[1] / a0, a[2] / a0]
    _, h = signal.freqz(b, a, worN=[f0 / 2, f0, 2 * f0], fs=fs)
    return {"b": b, "a": a, "a0": a0, "gain_db": list(20 * np.log10(np.abs(h)))}


def main():
    cases = json.load(open(sys.argv[1]))
    json.dump([design(c) for c in cases], open(sys.argv[2], "w"))


if __name__ == "__main__":
    main()
