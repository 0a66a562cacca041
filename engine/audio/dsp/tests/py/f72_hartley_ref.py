#!/usr/bin/env python3
"""numpy.fft.fft of complex signals, for the Hartley-based transforms.

Usage: f72_hartley_ref.py IN.f32 OUT.f64 N1 N2 ...
IN holds, for each length n in order, n float32 real parts then n float32 imaginary parts. OUT
holds, for each n, the n real then n imaginary parts of numpy.fft.fft(re + i im) as float64.
"""
import sys

import numpy as np


def main():
    data = np.fromfile(sys.argv[1], dtype="<f4").astype(np.float64)
    out = []
    pos = 0
    for n in map(int, sys.argv[3:]):
        z = data[pos:pos + n] + 1j * data[pos + n:pos + 2 * n]
        pos += 2 * n
        spectrum = np.fft.fft(z)
        out += [spectrum.real, spectrum.imag]
    np.concatenate(out).astype("<f8").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
