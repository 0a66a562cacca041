#!/usr/bin/env python3
"""Normalised cross-correlation of recorded audio against a reference.

Usage: music_xcorr.py GOT.raw WANT.raw [MAX_LAG_SAMPLES]
Both files are mono s16le PCM at one rate; WANT must be longer than GOT by MAX_LAG_SAMPLES
(default 2205) on each side it may shift to. GOT is placed at every shift of up to
MAX_LAG_SAMPLES either way into WANT; for the shift with the highest normalised
cross-correlation, "<samples> <ncc> <lag samples>" is printed. A positive lag means GOT's first
sample lies that far into WANT.
"""
import sys

import numpy as np
from scipy import signal


def ncc_at(got, want, lag):
    a0 = max(0, -lag)
    count = min(len(got), len(want) - lag) - a0
    if count <= 1:
        return -1.0, 0
    g = got[a0:a0 + count]
    w = want[a0 + lag:a0 + lag + count]
    den = np.sqrt(np.dot(g, g) * np.dot(w, w))
    return (float(np.dot(g, w) / den) if den > 0 else -1.0), count


def main():
    got = np.fromfile(sys.argv[1], dtype='<i2').astype(np.float64)
    want = np.fromfile(sys.argv[2], dtype='<i2').astype(np.float64)
    max_lag = int(sys.argv[3]) if len(sys.argv) > 3 else 2205
    if len(got) < 2 or len(want) < 2:
        print(f"0 0 0")
        return
    # full[k + len(got) - 1] = sum got[i] * want[i + k]
    full = signal.correlate(want, got, mode='full', method='fft')
    mid = len(got) - 1
    lo, hi = max(0, mid - max_lag), min(len(full), mid + max_lag + 1)
    candidates = np.argsort(full[lo:hi])[-5:] + lo - mid
    best = max((ncc_at(got, want, int(lag)) + (int(lag),) for lag in candidates),
               key=lambda t: t[0])
    print(f"{best[1]} {best[0]:.6f} {best[2]}")


if __name__ == '__main__':
    main()
