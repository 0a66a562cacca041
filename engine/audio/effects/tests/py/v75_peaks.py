#!/usr/bin/env python3
"""The strongest spectral peaks of a signal and its level at given frequencies.

Usage: v75_peaks.py IN.raw RATE SKIP_MS OUT.json [FREQ_HZ ...]
IN: one channel of 16-bit little-endian PCM. The samples after the first SKIP_MS, Hann-windowed and
zero-padded to four times the next power of two, give a magnitude spectrum in dB (re its maximum).
OUT: {"peaks": [[hz, db], ...] the five highest local maxima, strongest first, each placed by
parabolic interpolation of the log magnitude; "at": [db, ...] the largest level within one bin of
each FREQ_HZ; "bin_hz": the bin spacing before padding}.
"""
import json
import sys

import numpy as np


def main():
    x = np.fromfile(sys.argv[1], "<i2").astype(np.float64)
    rate = int(sys.argv[2])
    x = x[int(float(sys.argv[3]) * rate / 1000):]
    freqs = [float(f) for f in sys.argv[5:]]
    n = len(x)
    pad = 4 * (1 << int(np.ceil(np.log2(n))))
    mag = np.abs(np.fft.rfft(x * np.hanning(n), pad)) + 1e-9
    db = 20 * np.log10(mag / mag.max())
    k = np.arange(1, len(db) - 1)
    local = k[(db[k] > db[k - 1]) & (db[k] >= db[k + 1])]
    local = local[np.argsort(db[local])[::-1]][:5]
    peaks = []
    for i in local:
        a, b, c = db[i - 1:i + 2]
        denom = a - 2 * b + c
        shift = 0.5 * (a - c) / denom if denom != 0 else 0.0
        peaks.append([float((i + shift) * rate / pad), float(b)])
    span = pad // n + 1
    at = []
    for f in freqs:
        i = int(round(f * pad / rate))
        at.append(float(db[max(i - span, 0):i + span + 1].max()))
    json.dump({"peaks": peaks, "at": at, "bin_hz": rate / n}, open(sys.argv[4], "w"))


if __name__ == "__main__":
    main()
