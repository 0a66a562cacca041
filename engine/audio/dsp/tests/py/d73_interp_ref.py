#!/usr/bin/env python3
"""Reference of the linear-interpolation resampler: numpy.interp at input times k * M / L - 1.

Usage: d73_interp_ref.py L M CHANNELS IN.raw OUT.f64
IN holds interleaved int16 samples. Time -1 holds 0 (the state after a reset), so output k is
numpy.interp(k * M / L, range(n + 1), [0] + x) for every k with k * M < n * L (its upper input
sample exists). OUT receives the values as interleaved float64.
"""
import sys

import numpy as np


def main():
    L, M, ch = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    x = np.fromfile(sys.argv[4], dtype="<i2").astype(np.float64)
    x = x[: len(x) // ch * ch].reshape(-1, ch)
    n = x.shape[0]
    count = (n * L + M - 1) // M  # k * M < n * L
    t = np.arange(count, dtype=np.int64) * M / L
    grid = np.arange(n + 1, dtype=np.float64)
    out = np.empty((count, ch))
    for c in range(ch):
        out[:, c] = np.interp(t, grid, np.concatenate([[0.0], x[:, c]]))
    out.astype("<f8").tofile(sys.argv[5])


if __name__ == "__main__":
    main()
