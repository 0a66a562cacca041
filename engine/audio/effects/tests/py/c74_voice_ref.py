#!/usr/bin/env python3
"""Test signals and measurements for the voice changer core (raw mono 16-bit little-endian PCM).

  c74_voice_ref.py pulse RATE SECONDS F0 OUT.raw
      A pulse train of F0 Hz through two resonators (700 Hz and 1200 Hz, 80 Hz bandwidth each)
      by scipy.signal.lfilter, scaled to a peak of 16000.
  c74_voice_ref.py analyse IN.raw RATE START SECONDS
      Prints {"f0": Hz, "peaks": [Hz, ...]} for SECONDS of the signal from START seconds: F0 by
      numpy autocorrelation (60 .. 1000 Hz: the first peak within 85 % of the highest,
      parabolic refinement), the peaks below 4 kHz of the order-12 LPC envelope
      (autocorrelation method, Hamming window).
"""
import json
import sys

import numpy as np
from scipy import linalg, signal


def resonator(freq, bandwidth, rate):
    r = np.exp(-np.pi * bandwidth / rate)
    return [1.0 - r], [1.0, -2.0 * r * np.cos(2 * np.pi * freq / rate), r * r]


def pulse(rate, seconds, f0, path):
    n = int(rate * seconds)
    x = np.zeros(n)
    x[np.round(np.arange(0, n / rate * f0) * rate / f0).astype(int) % n] = 1.0
    for freq in (700.0, 1200.0):
        b, a = resonator(freq, 80.0, rate)
        x = signal.lfilter(b, a, x)
    x *= 16000.0 / np.max(np.abs(x))
    x.astype("<i2").tofile(path)


def f0_autocorrelation(x, rate):
    x = x - np.mean(x)
    spectrum = np.fft.rfft(x, 2 * len(x))
    r = np.fft.irfft(spectrum * np.conj(spectrum))[: len(x)]
    lo, hi = int(rate / 1000), int(rate / 60)
    # The first local maximum within 85 % of the highest: the period, not a multiple of it.
    best = np.max(r[lo:hi])
    lag = next(i for i in range(lo, hi) if r[i] >= 0.85 * best and r[i - 1] <= r[i] >= r[i + 1])
    a, b, c = r[lag - 1], r[lag], r[lag + 1]
    shift = 0.5 * (a - c) / (a - 2 * b + c) if a - 2 * b + c != 0 else 0.0
    return rate / (lag + shift)


def lpc_peaks(x, rate, order=12):
    x = x * np.hamming(len(x))
    r = np.array([np.dot(x[: len(x) - k], x[k:]) for k in range(order + 1)])
    a = linalg.solve_toeplitz(r[:order], -r[1: order + 1])
    freqs = np.arange(1.0, 4000.0, 1.0)
    _, h = signal.freqz([1.0], np.concatenate(([1.0], a)), worN=freqs, fs=rate)
    env = np.abs(h)
    peaks = [freqs[i] for i in range(1, len(env) - 1) if env[i - 1] < env[i] >= env[i + 1]]
    return [float(p) for p in peaks]


def analyse(path, rate, start, seconds):
    x = np.fromfile(path, dtype="<i2").astype(np.float64)
    x = x[int(start * rate): int((start + seconds) * rate)]
    print(json.dumps({"f0": f0_autocorrelation(x, rate), "peaks": lpc_peaks(x, rate)}))


def main():
    if sys.argv[1] == "pulse":
        pulse(int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5])
    elif sys.argv[1] == "analyse":
        analyse(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]))
    else:
        sys.exit("unknown command " + sys.argv[1])


if __name__ == "__main__":
    main()
