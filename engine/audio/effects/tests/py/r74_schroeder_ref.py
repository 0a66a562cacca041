#!/usr/bin/env python3
"""The Schroeder reverb's equations run by scipy.signal.lfilter in float32.

Usage: r74_schroeder_ref.py CASE.json IN.raw OUT.raw
CASE: {"combdelay": [4 ints], "combgain": [4], "apdelay": [2 ints], "apgain": [2],
"drygain", "wetgain", "combmode"} (gains as printed float32 values). IN: one channel of
16-bit little-endian PCM. OUT: the reverb's output, 16-bit, truncated toward zero and clamped.
Combs: mode 0 y[t] = x[t] + g y[t - D], mode 1 y[t] = x[t - D] + g y[t - D]; their sum runs
through two all-passes a[t] = g u[t] + u[t - D] - g a[t - D]; out = x dry + a wet.
"""
import json
import sys

import numpy as np
from scipy import signal

f32 = np.float32


def comb(x, d, g, delayed):
    b = np.zeros(d + 1, f32)
    b[d if delayed else 0] = 1
    a = np.zeros(d + 1, f32)
    a[0], a[d] = 1, -f32(g)
    return signal.lfilter(b, a, x)


def allpass(u, d, g):
    b = np.zeros(d + 1, f32)
    b[0], b[d] = f32(g), 1
    a = np.zeros(d + 1, f32)
    a[0], a[d] = 1, f32(g)
    return signal.lfilter(b, a, u)


def main():
    case = json.load(open(sys.argv[1]))
    x = np.fromfile(sys.argv[2], "<i2").astype(f32)
    delayed = case["combmode"] == 1
    ys = [comb(x, d, g, delayed) for d, g in zip(case["combdelay"], case["combgain"])]
    s = ((ys[0] + ys[1]) + ys[2]) + ys[3]
    a = allpass(s, case["apdelay"][0], case["apgain"][0])
    a = allpass(a, case["apdelay"][1], case["apgain"][1])
    assert s.dtype == f32 and a.dtype == f32
    out = x * f32(case["drygain"]) + a * f32(case["wetgain"])
    out = np.clip(np.trunc(out.astype(np.float64)), -32768, 32767).astype("<i2")
    out.tofile(sys.argv[3])


if __name__ == "__main__":
    main()
