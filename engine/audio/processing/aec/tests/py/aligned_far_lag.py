"""Lag of one signal behind another, window by window.

usage: aligned_far_lag.py RATE WINDOW_S MAXLAG_MS REF.raw SIG.raw
Both files are raw 16-bit little-endian mono PCM. For each whole window in which REF carries
sound, prints the window index and the lag in ms (SIG behind REF positive) at which the full
cross-correlation of the two windows peaks, searched within +-MAXLAG_MS.
"""
import sys

import numpy as np
from scipy import signal


def main():
    rate, window_s, maxlag_ms = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
    ref = np.fromfile(sys.argv[4], dtype="<i2").astype(np.float64)
    sig = np.fromfile(sys.argv[5], dtype="<i2").astype(np.float64)
    w = int(window_s * rate)
    maxlag = int(maxlag_ms * rate / 1000)
    for start in range(0, min(len(ref), len(sig)) - w + 1, w):
        a = ref[start:start + w]
        b = sig[start:start + w]
        if np.sqrt(np.mean(a * a)) < 100:
            continue
        c = signal.correlate(b, a, mode="full", method="fft")
        lags = signal.correlation_lags(len(b), len(a), mode="full")
        keep = np.abs(lags) <= maxlag
        best = lags[keep][np.argmax(np.abs(c[keep]))]
        print("%d %.2f" % (start // w, best * 1000.0 / rate))


if __name__ == "__main__":
    main()
