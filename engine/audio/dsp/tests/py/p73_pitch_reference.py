#!/usr/bin/env python3
"""Plain autocorrelation pitch of 8 kHz speech, one line per 160-sample frame.

usage: p73_pitch_reference.py IN.raw   (mono signed 16-bit little-endian at 8000 Hz)

Each frame is compared with the signal one lag earlier (lags 20..147) by normalised
cross-correlation on the mean-removed signal, low-passed at 1 kHz by an FFT brick wall over the
whole file. The line is "<lag> <peak> <level dB>": the lag of the global maximum (no preference
for shorter lags) and its score, or "0 <peak> <level>" when the peak is below 0.7 or the frame
is at or below 30 dB.
"""

import sys

import numpy as np

FRAME = 160
LAGS = np.arange(20, 148)


def lowpass(x, rate=8000.0, cut=1000.0):
    spectrum = np.fft.rfft(x)
    freqs = np.fft.rfftfreq(len(x), 1.0 / rate)
    spectrum[freqs > cut] = 0
    return np.fft.irfft(spectrum, len(x))


def main():
    x = np.fromfile(sys.argv[1], dtype="<i2").astype(np.float64)
    y = lowpass(x - x.mean())
    padded = np.concatenate([np.zeros(FRAME), y])
    for k in range(len(x) // FRAME):
        start = FRAME + k * FRAME
        cur = padded[start:start + FRAME]
        level = 10 * np.log10(max(np.mean(cur * cur), 1e-30))
        best, best_lag = -1.0, 0
        for lag in LAGS:
            prev = padded[start - lag:start - lag + FRAME]
            den = np.sqrt(np.dot(cur, cur) * np.dot(prev, prev))
            r = np.dot(cur, prev) / den if den > 0 else -1.0
            if r > best:
                best, best_lag = r, int(lag)
        voiced = best >= 0.7 and level > 30.0
        print(f"{best_lag if voiced else 0} {best:.4f} {level:.2f}")


if __name__ == "__main__":
    main()
