#!/usr/bin/python3
"""Checks real-FFT output files against numpy.

Usage: v72_rdft.py <folder>. Every file <kind>_<n>.f32 in the folder holds float32 values: the n
input samples followed by the n values the transform wrote. Kinds:
  packed  - rdft_forward: rfft(x) / n as DC, re/im of bins 1 .. n/2 - 1, Nyquist
  raw     - rdft forward: a[0] = DC, a[1] = Nyquist, a[2k] = Re X_k, a[2k + 1] = -Im X_k
  inverse - rdft_inverse(rdft_forward(x)): x itself
Each is compared with a tolerance relative to the largest expected value. Prints one line per
file and "ok" at the end when all pass; exits with 1 otherwise.
"""
import glob
import os
import sys

import numpy as np

TOLERANCE = 1e-5


def expected(kind, x):
    n = len(x)
    spectrum = np.fft.rfft(x.astype(np.float64))
    if kind == "inverse":
        return x.astype(np.float64)
    if kind == "packed":
        spectrum = spectrum / n
        out = np.empty(n)
        out[0] = spectrum[0].real
        out[n - 1] = spectrum[n // 2].real
        out[1:n - 1:2] = spectrum[1:n // 2].real
        out[2:n - 1:2] = spectrum[1:n // 2].imag
        return out
    if kind == "raw":
        out = np.empty(n)
        out[0] = spectrum[0].real
        out[1] = spectrum[n // 2].real
        out[2::2] = spectrum[1:n // 2].real
        out[3::2] = -spectrum[1:n // 2].imag
        return out
    raise ValueError(kind)


def main():
    failures = 0
    files = sorted(glob.glob(os.path.join(sys.argv[1], "*.f32")))
    if not files:
        print("no files")
        return 1
    for path in files:
        kind, n = os.path.basename(path)[:-4].rsplit("_", 1)
        n = int(n)
        values = np.fromfile(path, dtype=np.float32)
        if len(values) != 2 * n:
            print(f"{path}: {len(values)} values, expected {2 * n}")
            failures += 1
            continue
        x, got = values[:n], values[n:].astype(np.float64)
        want = expected(kind, x)
        peak = max(np.max(np.abs(want)), 1e-30)
        error = np.max(np.abs(got - want)) / peak
        status = "ok" if error <= TOLERANCE else "FAIL"
        if error > TOLERANCE:
            index = int(np.argmax(np.abs(got - want)))
            status += f" at {index}: got {got[index]!r} want {want[index]!r}"
            failures += 1
        print(f"{kind} n={n} relative error {error:.3g} {status}")
    if failures:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
