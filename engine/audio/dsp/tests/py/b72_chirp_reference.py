#!/usr/bin/env python3
"""Reference for the repeating chirp: scipy.signal.chirp values for each output sample.

Usage: b72_chirp_reference.py FS PERIOD AMP COUNT CHANNELS OUT
Each channel keeps a sample counter k: while PERIOD >= k / FS (both in single precision) the sample
is chirp(k / FS, 0, PERIOD, F1, phi=-90) * A and k advances, otherwise it is 0 and k restarts.
Channel one sweeps to FS / 2 at AMP, channel two to FS at AMP / 5. OUT receives COUNT frames of
float64 values, channels interleaved.
"""
import sys

import numpy as np
from scipy.signal import chirp


def counters(count, fs, period):
    """The counter of each sample, -1 for a separating zero."""
    limit = np.float32(period)
    ks = np.empty(count, dtype=np.int64)
    k = 0
    for i in range(count):
        if limit >= np.float32(k) / np.float32(fs):
            ks[i] = k
            k += 1
        else:
            ks[i] = -1
            k = 0
    return ks


def channel(ks, fs, period, f1, amp):
    t = np.where(ks >= 0, ks, 0).astype(np.float64) / fs
    values = chirp(t, 0.0, float(np.float32(period)), f1, method="linear", phi=-90.0) * amp
    return np.where(ks >= 0, values, 0.0)


def main():
    fs = int(sys.argv[1])
    period = float(sys.argv[2])
    amp = float(sys.argv[3])
    count = int(sys.argv[4])
    channels = int(sys.argv[5])
    ks = counters(count, fs, period)
    columns = [channel(ks, fs, period, fs / 2.0, amp)]
    if channels == 2:
        columns.append(channel(ks, fs, period, float(fs), 0.2 * amp))
    np.stack(columns, axis=1).astype(np.float64).tofile(sys.argv[6])


if __name__ == "__main__":
    main()
