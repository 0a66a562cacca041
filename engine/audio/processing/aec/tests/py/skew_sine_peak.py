#!/usr/bin/env python3
"""Peak frequencies of resampled sines.

Usage: skew_sine_peak.py <dir> <name>:<rate>...
Each <dir>/<name>.f32 holds raw 32-bit float samples of one channel at <rate> Hz. Prints one line
"<name> <peak Hz>" per file: the strongest component of the Hann-windowed signal (its first and
last 5 % dropped, to leave start-up transients out), from a spectrum zero-padded to a power of two
of at least 8 times its length and refined by a parabola through the log magnitudes around the top
bin.
"""
import sys

import numpy as np


def peak_hz(x, rate):
    cut = len(x) // 20
    x = np.asarray(x[cut:len(x) - cut], dtype=np.float64)
    x = x - x.mean()
    n = 1 << int(np.ceil(np.log2(len(x) * 8)))
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), n))
    k = int(np.argmax(spectrum[1:-1])) + 1
    a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-30)
    offset = 0.5 * (a - c) / (a - 2.0 * b + c)
    return (k + offset) * rate / n


def main():
    folder = sys.argv[1]
    for item in sys.argv[2:]:
        name, rate = item.rsplit(":", 1)
        rate = float(rate)
        x = np.fromfile(f"{folder}/{name}.f32", dtype=np.float32)
        print(f"{name} {peak_hz(x, rate):.6f}")


if __name__ == "__main__":
    main()
