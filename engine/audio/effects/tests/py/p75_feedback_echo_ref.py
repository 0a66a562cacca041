#!/usr/bin/env python3
"""A feedback echo y[t] = (1 - g) x[t] + g y[t - D] by scipy, against a 16-bit output.

Usage: p75_feedback_echo_ref.py IN.raw OURS.raw DELAY FEEDBACK OUT.json
IN and OURS: one channel of 16-bit little-endian PCM, OURS at least as long as IN (the extra
samples are ignored). The reference is scipy.signal.lfilter([1 - g], [1, 0, ..., 0, -g]) with
the -g at index D, in double precision. OUT: {"max_diff": the largest |ours - reference| in 16-bit
steps, "ref_peak": the largest |reference|, "length": samples compared}.
"""
import json
import sys

import numpy as np
from scipy import signal


def main():
    x = np.fromfile(sys.argv[1], "<i2").astype(np.float64)
    ours = np.fromfile(sys.argv[2], "<i2").astype(np.float64)[:len(x)]
    delay, g = int(sys.argv[3]), float(sys.argv[4])
    a = np.zeros(delay + 1)
    a[0], a[delay] = 1.0, -g
    ref = signal.lfilter([1.0 - g], a, x)[:len(ours)]
    json.dump({"max_diff": float(np.max(np.abs(ours - ref))),
               "ref_peak": float(np.max(np.abs(ref))), "length": len(ours)},
              open(sys.argv[5], "w"))


if __name__ == "__main__":
    main()
