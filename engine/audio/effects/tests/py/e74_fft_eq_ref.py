#!/usr/bin/env python3
"""The FFT equaliser's frames in numpy float64: the raised-cosine gain curve over the bins and the
windowed overlap-add of 2048-point frames with 1024-sample hops.

Usage: e74_fft_eq_ref.py RATE GAINS.json IN.raw OUT.raw
GAINS: ten linear band gains. IN: 16-bit samples, a whole number of hops. OUT: 16-bit samples,
the hop k of the output being the overlap-added hop k - 1 of the input (trunc, saturated), one
hop per input hop; also the window of the equaliser (the power-complementary window of 2048).
"""
import json
import sys

import numpy as np

CENTRES = [30, 60, 125, 250, 500, 1000, 2000, 4000, 8000, 16000]
N, HOP = 2048, 1024


def window(n):
    i = np.arange(n)
    t = 4.0 * i / n
    u = np.where(t < 1, t, np.where(t < 2, 2 - t, np.where(t < 3, t - 2, 4 - t)))
    v = 0.5 - 0.5 * np.cos(1.271903 * np.pi / 2 * u)
    return np.where((t < 1) | (t >= 3), v, np.sqrt(1 - v * v))


def curve(rate, g):
    f = np.arange(N // 2 + 1) * rate / N
    out = np.empty_like(f)
    for k, fk in enumerate(f):
        if fk < CENTRES[0]:
            out[k] = g[0]
        elif fk >= CENTRES[-1]:
            out[k] = g[-1]
        else:
            j = next(j for j in range(1, 10) if CENTRES[j] > fk)
            d = CENTRES[j] - CENTRES[j - 1]
            out[k] = (g[j] * (1 + np.cos(np.pi * (CENTRES[j] - fk) / d)) / 2 +
                      g[j - 1] * (1 + np.cos(np.pi * (fk - CENTRES[j - 1]) / d)) / 2)
    return out


def main():
    rate = int(sys.argv[1])
    g = json.load(open(sys.argv[2]))
    x = np.fromfile(sys.argv[3], dtype="<i2").astype(np.float64)
    w, h = window(N), curve(rate, g)
    prev = np.zeros(HOP)
    tail = np.zeros(HOP)
    out = []
    for k in range(len(x) // HOP):
        frame = np.concatenate([prev, x[k * HOP:(k + 1) * HOP]])
        y = np.fft.irfft(np.fft.rfft(frame * w) * h, N)
        out.append(np.clip(np.trunc(y[:HOP] * w[:HOP] + tail), -32768, 32767))
        tail = y[HOP:] * w[HOP:]
        prev = frame[HOP:]
    np.concatenate(out).astype("<i2").tofile(sys.argv[4])


if __name__ == "__main__":
    main()
