#!/usr/bin/env python3
"""The frequency swing of a tone through a vibrato, from its STFT peak.

Usage: r74_vibrato.py IN.raw RATE SKIP_MS OUT.json
IN: one channel of 16-bit little-endian PCM holding a tone. Frames of 2048 samples (Hann, hop
64, zero-padded to 8192) after the first SKIP_MS give a peak frequency each (parabolic
interpolation of the log magnitude). OUT: {"min_hz", "max_hz", "bin_hz" (rate / 2048),
"period_ms"}: the extremes of the peak track and the mean spacing of its upward crossings of
its mean.
"""
import json
import sys

import numpy as np


def main():
    x = np.fromfile(sys.argv[1], "<i2").astype(np.float64)
    rate = int(sys.argv[2])
    x = x[int(float(sys.argv[3]) * rate / 1000):]
    n, hop, pad = 2048, 64, 8192
    win = np.hanning(n)
    times, peaks = [], []
    for start in range(0, len(x) - n, hop):
        mag = np.abs(np.fft.rfft(x[start:start + n] * win, pad)) + 1e-12
        k = int(np.argmax(mag[1:-1])) + 1
        a, b, c = np.log(mag[k - 1:k + 2])
        shift = 0.5 * (a - c) / (a - 2 * b + c)
        peaks.append((k + shift) * rate / pad)
        times.append((start + n / 2) / rate)
    peaks, times = np.array(peaks), np.array(times)
    centred = peaks - peaks.mean()
    ups = np.nonzero((centred[:-1] < 0) & (centred[1:] >= 0))[0]
    crossings = [times[i] + (times[i + 1] - times[i]) * (-centred[i]) / (centred[i + 1] - centred[i])
                 for i in ups]
    period = float(np.mean(np.diff(crossings)) * 1000) if len(crossings) > 1 else -1.0
    json.dump({"min_hz": float(peaks.min()), "max_hz": float(peaks.max()),
               "bin_hz": rate / n, "period_ms": period}, open(sys.argv[4], "w"))


if __name__ == "__main__":
    main()
