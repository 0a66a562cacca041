#!/usr/bin/env python3
"""Level and pitch of recorded audio against a reference made by another tempo algorithm.

Usage: tempo_compare.py GOT.raw WANT.raw RATE [SECONDS]
Both files are mono s16le PCM at RATE. Two tempo algorithms differ in latency, so GOT is shifted
against WANT by the shift (5 ms steps, within 200 ms) whose 100 ms RMS levels agree best (the
smallest largest difference). Over the first SECONDS (default: all) of the aligned signals, cut into 100 ms windows,
prints "<windows> <largest RMS difference dB> <got FFT peak bin> <want FFT peak bin> <shift ms>";
windows where both are below -60 dBFS are skipped. The peak bins are those of Welch spectra of
the aligned signals (4096-point segments, 10.8 Hz bins at 44.1 kHz).
"""
import sys

import numpy as np
from scipy import signal


def rms_db(x):
    r = np.sqrt(np.mean(x * x)) if len(x) else 0.0
    return 20 * np.log10(max(r, 1e-9) / 32768.0)


def aligned(got, want, shift, limit):
    if shift >= 0:
        want = want[shift:]
    else:
        got = got[-shift:]
    n = min(len(got), len(want), limit)
    return got[:n], want[:n]


def level_diffs(got, want, win):
    diffs = []
    for start in range(0, len(got) - win + 1, win):
        a, b = rms_db(got[start:start + win]), rms_db(want[start:start + win])
        if a < -60 and b < -60:
            continue
        diffs.append(abs(a - b))
    return diffs


def main():
    got = np.fromfile(sys.argv[1], dtype='<i2').astype(np.float64)
    want = np.fromfile(sys.argv[2], dtype='<i2').astype(np.float64)
    rate = int(sys.argv[3])
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 0.0
    limit = int(seconds * rate) if seconds > 0 else len(got) + len(want)
    win = rate // 10
    # The shifted signals are compared over one common length, the shortest any shift leaves.
    reach = rate // 5
    limit = min(limit, len(got) - reach, len(want) - reach)
    best = None
    for ms in range(-200, 205, 5):
        g, w = aligned(got, want, ms * rate // 1000, limit)
        diffs = level_diffs(g, w, win)
        if not diffs:
            continue
        score = max(diffs)
        if best is None or score < best[0]:
            best = (score, ms, max(diffs), len(diffs), g, w)
    if best is None:
        print("0 0 0 0 0")
        return
    _, ms, worst, windows, g, w = best
    peak_got = int(np.argmax(signal.welch(g, nperseg=4096)[1]))
    peak_want = int(np.argmax(signal.welch(w, nperseg=4096)[1]))
    print(f"{windows} {worst:.3f} {peak_got} {peak_want} {ms}")


if __name__ == '__main__':
    main()
