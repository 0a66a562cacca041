#!/usr/bin/env python3
"""Checks of a multi-source recording against ffmpeg's references.

regions GOT.rgb WANT.rgb WIDTH HEIGHT NAME:X:Y:W:H...
    GOT and WANT are rgb24 frames of WIDTH x HEIGHT (the recording decoded, ffmpeg's composition of
    every camera frame pushed). The recording's first frame is matched with the reference frame
    that fits the recording best in the median over its frames (offset searched over the first
    90); frame n is then scored against reference frame offset + n. Prints
    "offset <k> shifted <frames that fit a neighbour of their own reference frame better>" and,
    per region,
    "<name> <min dB> <mean dB> <frame of the min>".

voice GOT.s16 WANT.s16 CHANNELS RATE
    Interleaved s16le PCM of the same rate and channel count: the recording's sound and the pushed
    voice resampled by ffmpeg. Both are high-passed at 700 Hz (the music lies below), mixed to
    mono, and the voice is shifted by the lag (within 1 s) that correlates best. Prints
    "<pearson r> <lag in samples>".
"""
import sys

import numpy as np
from scipy import signal


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 100.0 if mse == 0 else 10 * np.log10(255.0 * 255.0 / mse)


def regions(args):
    got_path, want_path, width, height = args[0], args[1], int(args[2]), int(args[3])
    boxes = []
    for text in args[4:]:
        name, x, y, w, h = text.split(':')
        boxes.append((name, int(x), int(y), int(w), int(h)))
    size = width * height * 3
    got = np.memmap(got_path, dtype=np.uint8, mode='r')
    want = np.memmap(want_path, dtype=np.uint8, mode='r')
    n_got, n_want = len(got) // size, len(want) // size
    got = got[:n_got * size].reshape(n_got, height, width, 3)
    want = want[:n_want * size].reshape(n_want, height, width, 3)
    if n_got == 0 or n_want == 0:
        print("offset -1 shifted 0")
        return
    # The offset whose frames fit best in the median, so that a few bad frames (a black start)
    # do not move it.
    small_got = got[:, ::8, ::8].astype(np.float32)
    small_want = want[:, ::8, ::8].astype(np.float32)
    best, offset = None, 0
    for k in range(0, max(1, min(90, n_want - 1))):
        n = min(n_got, n_want - k)
        err = np.median(np.mean((small_got[:n] - small_want[k:k + n]) ** 2, axis=(1, 2, 3)))
        if best is None or err < best:
            best, offset = err, k
    scores = {name: [] for name, *_ in boxes}
    shifted = 0
    for n in range(n_got):
        own = min(offset + n, n_want - 1)
        candidates = [k for k in (own - 1, own + 1) if 0 <= k < n_want]
        whole = psnr(small_got[n], small_want[own])
        if any(psnr(small_got[n], small_want[k]) > whole + 1 for k in candidates):
            shifted += 1
        for name, x, y, w, h in boxes:
            scores[name].append(psnr(got[n, y:y + h, x:x + w], want[own, y:y + h, x:x + w]))
    print(f"offset {offset} shifted {shifted}")
    for name, *_ in boxes:
        values = np.array(scores[name])
        print(f"{name} {values.min():.2f} {values.mean():.2f} {int(values.argmin())}")


def voice(args):
    got_path, want_path, channels, rate = args[0], args[1], int(args[2]), int(args[3])

    def load(path):
        pcm = np.fromfile(path, dtype='<i2').astype(np.float64)
        pcm = pcm[:len(pcm) // channels * channels].reshape(-1, channels).mean(axis=1)
        sos = signal.butter(8, 700, 'highpass', fs=rate, output='sos')
        return signal.sosfilt(sos, pcm)

    got, want = load(got_path), load(want_path)
    if len(got) < rate // 10 or len(want) < rate // 10:
        print("0 0")
        return
    full = signal.correlate(got, want, mode='full', method='fft')
    mid = len(want) - 1
    lo, hi = max(0, mid - rate), min(len(full), mid + rate + 1)
    lag = int(np.argmax(full[lo:hi])) + lo - mid
    if lag >= 0:
        a, b = got[lag:], want
    else:
        a, b = got, want[-lag:]
    n = min(len(a), len(b))
    r = np.corrcoef(a[:n], b[:n])[0, 1] if n > 1 else 0.0
    print(f"{r:.6f} {lag}")


def main():
    command, args = sys.argv[1], sys.argv[2:]
    {'regions': regions, 'voice': voice}[command](args)


if __name__ == '__main__':
    main()
