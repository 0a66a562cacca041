#!/usr/bin/python3
"""Compares mixed-radix FFT outputs with numpy.fft.fft(x) / N.

  kfft_reference.py FILE...
Each FILE holds N complex inputs then N complex outputs as little-endian float32 pairs. Prints one
line per file, "<file> <relative error>": the largest |out - ref| over the largest |ref|.
"""
import sys

import numpy as np

for path in sys.argv[1:]:
    data = np.fromfile(path, dtype="<f4").astype(np.float64)
    values = data[0::2] + 1j * data[1::2]
    n = len(values) // 2
    ref = np.fft.fft(values[:n]) / n
    err = np.max(np.abs(values[n:] - ref)) / max(np.max(np.abs(ref)), 1e-30)
    print(path, f"{err:.3e}")
