#!/usr/bin/env python3
"""Correlation of two mono s16le PCM files over their common length.

Usage: multi_audio_correlate.py GOT.raw WANT.raw
Prints "<samples> <pearson r> <best lag>" where the lag (in samples, |lag| <= 64) is the shift of
GOT against WANT with the highest correlation; a lag other than 0 means the two drifted apart.
"""
import sys

import numpy as np
from scipy import signal, stats


def main():
    got = np.fromfile(sys.argv[1], dtype='<i2').astype(np.float64)
    want = np.fromfile(sys.argv[2], dtype='<i2').astype(np.float64)
    n = min(len(got), len(want))
    if n < 2:
        print(f"{n} 0 0")
        return
    got, want = got[:n], want[:n]
    r = stats.pearsonr(got, want)[0]
    full = signal.correlate(got, want, mode='full', method='fft')
    mid = n - 1
    window = full[mid - 64:mid + 65]
    lag = int(np.argmax(window)) - 64
    print(f"{n} {r:.6f} {lag}")


if __name__ == '__main__':
    main()
