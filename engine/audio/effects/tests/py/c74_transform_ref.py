#!/usr/bin/env python3
"""Reference transforms for the voice changer: scipy's orthonormal DCT and numpy's real FFT.

Usage: c74_transform_ref.py CASES.json OUT.json
CASES: {"dct": [{"x": [K values], "m": M}, ...], "rfft": [[N values], ...]}.
OUT: {"dct": [scipy.fft.dct(x, 2, norm='ortho')[:M], ...],
      "idct": [scipy.fft.idct(first M of that, zero-padded to K, 2, norm='ortho'), ...],
      "rfft": [numpy.fft.rfft(x) packed as DC, re/im of bins 1 .. N/2 - 1, Nyquist, ...]}.
"""
import json
import sys

import numpy as np
from scipy import fft


def packed_rfft(x):
    bins = np.fft.rfft(np.asarray(x, dtype=np.float64))
    n = len(x)
    out = np.empty(n)
    out[0] = bins[0].real
    out[1:n - 1:2] = bins[1:n // 2].real
    out[2:n - 1:2] = bins[1:n // 2].imag
    out[n - 1] = bins[n // 2].real
    return out.tolist()


def main():
    cases = json.load(open(sys.argv[1]))
    result = {"dct": [], "idct": [], "rfft": []}
    for case in cases.get("dct", []):
        x = np.asarray(case["x"], dtype=np.float64)
        m = case["m"]
        coefs = fft.dct(x, 2, norm="ortho")[:m]
        padded = np.zeros(len(x))
        padded[:m] = coefs
        result["dct"].append(coefs.tolist())
        result["idct"].append(fft.idct(padded, 2, norm="ortho").tolist())
    result["rfft"] = [packed_rfft(x) for x in cases.get("rfft", [])]
    json.dump(result, open(sys.argv[2], "w"))


if __name__ == "__main__":
    main()
