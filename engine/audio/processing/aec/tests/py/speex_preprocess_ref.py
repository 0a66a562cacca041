#!/usr/bin/env python3
"""Reference of the speex path's preprocessor (numpy, double precision), written from its rules.

Usage: speex_preprocess_ref.py IN.s16 RESIDUAL.f32 OUT.s16 GAINS.f32 NOISE.f32 [RATE]

IN.s16 holds 16-bit samples (a multiple of 128); RESIDUAL.f32 holds, per block, the 129 residual
power values that an attached canceller reports (float32); or is empty for "no canceller".
OUT.s16 receives the processed samples, GAINS.f32 the N + 24 gains of every block (float32),
NOISE.f32 the N-bin noise estimate that each block hands the residual-echo estimator (float32).
"""
import sys

import numpy as np

N = 128
B = 24
HYPER = [0.82157, 1.02017, 1.20461, 1.37534, 1.53363, 1.68092, 1.81865, 1.94811, 2.07038,
         2.18638, 2.29688, 2.40255, 2.50391, 2.60144, 2.69551, 2.78647, 2.87458, 2.96015,
         3.04333, 3.12431, 3.20326]


def bark(f):
    return 13.1 * np.arctan(0.00074 * f) + 2.24 * np.arctan(1.85e-8 * f * f) + 0.0001 * f


def bank(rate):
    """Weight matrix W (B x N): bands = W @ bins, bins = W.T @ bands."""
    w = np.zeros((B, N))
    df = rate / (2.0 * N)
    zmax = bark(rate / 2.0)
    step = zmax / (B - 1)
    for i in range(N):
        z = bark(i * df)
        if z > zmax:
            break
        j = int(np.floor(z / step))
        if j > B - 2:
            j, v = B - 2, 1.0
        else:
            v = (z - j * step) / step
        w[j, i] += 1.0 - v
        w[j + 1, i] += v
    return w


def window():
    w = np.zeros(2 * N)
    for i in range(2 * N):
        x = 4.0 * i / (2 * N)
        inv = False
        if x < 1:
            pass
        elif x < 2:
            x, inv = 2 - x, True
        elif x < 3:
            x, inv = x - 2, True
        else:
            x = 4 - x
        x *= 1.271903
        t = (0.5 - 0.5 * np.cos(np.pi / 2 * x)) ** 2
        w[i] = np.sqrt(1 - t if inv else t)
    return w


def hyper(theta):
    """H(theta) for an array of theta >= 0."""
    table = np.array(HYPER)
    i = np.floor(2 * theta).astype(int)
    t = 2 * theta - i
    inner = np.minimum(i, 19)
    low = ((1 - t) * table[inner] + t * table[inner + 1]) / np.sqrt(theta + 0.0001)
    high = 1 + 0.1296 / np.maximum(theta, 1e-30)
    return np.where(i >= 20, high, low)


def main():
    samples = np.fromfile(sys.argv[1], dtype=np.int16).astype(np.float64)
    residuals = np.fromfile(sys.argv[2], dtype=np.float32).astype(np.float64)
    rate = int(sys.argv[6]) if len(sys.argv) > 6 else 16000
    blocks = len(samples) // N
    attached = residuals.size > 0
    residuals = residuals.reshape(-1, N + 1) if attached else residuals
    W = bank(rate)
    win = window()
    inmem = np.zeros(N)
    outmem = np.zeros(N)
    echo = np.zeros(N)
    old_ps = None
    zeta = np.zeros(N + B)
    out = np.zeros(blocks * N, dtype=np.int16)
    gains = np.zeros((blocks, N + B), dtype=np.float32)
    noise = np.ones(N)
    noises = np.zeros((blocks, N), dtype=np.float32)
    S = np.zeros(N)
    smin = np.zeros(N)
    stmp = np.zeros(N)
    nb_adapt = 0
    min_count = 0
    for blk in range(blocks):
        nb_adapt = min(nb_adapt + 1, 20000)
        min_count += 1
        beta = max(0.03, 1.0 / nb_adapt)
        noises[blk] = noise
        x = samples[blk * N:(blk + 1) * N]
        if attached:
            r = residuals[min(blk, len(residuals) - 1)][:N].copy()
            if not np.all(np.isfinite(r)) or np.any(r < 0) or np.any(r >= N * 1e9):
                r[:] = 0
            echo = np.maximum(0.6 * echo, r)
        else:
            echo = np.zeros(N)
        q = np.concatenate([echo, W @ echo])
        frame = np.concatenate([inmem, x]) * win
        inmem = x.copy()
        spectrum = np.fft.rfft(frame) / (2 * N)
        ps_bins = np.abs(spectrum[:N]) ** 2
        ps = np.concatenate([ps_bins, W @ ps_bins])
        S_new = S.copy()
        S_new[0] = 0.8 * S[0] + 0.2 * ps_bins[0]
        k = np.arange(1, N - 1)
        S_new[k] = 0.8 * S[k] + 0.05 * ps_bins[k - 1] + 0.1 * ps_bins[k] + 0.05 * ps_bins[k + 1]
        S_new[N - 1] = 0.8 * S[N - 1] + 0.2 * ps_bins[N - 1]
        S = S_new
        if nb_adapt == 1:
            smin[:] = 0
            stmp[:] = 0
        length = 15 if nb_adapt < 100 else 50 if nb_adapt < 1000 else 150 if nb_adapt < 10000 else 300
        if min_count > length:
            min_count = 0
            smin = np.minimum(stmp, S)
            stmp = S.copy()
        else:
            smin = np.minimum(smin, S)
            stmp = np.minimum(stmp, S)
        update = ~(0.4 * S > smin) | (noise > ps_bins)
        noise = np.where(update, np.maximum(0, beta * ps_bins + (1 - beta) * noise), noise)
        if old_ps is None:
            old_ps = ps.copy()
        post = np.full(N + B, 100.0)
        prior = np.full(N + B, 100.0)
        nz = q > 0
        post[nz] = np.minimum(ps[nz] / q[nz] - 1, 100)
        gamma = 0.1 + 0.89 * (old_ps[nz] / (old_ps[nz] + q[nz])) ** 2
        prior[nz] = np.minimum(gamma * np.maximum(0, post[nz]) + (1 - gamma) * old_ps[nz] / q[nz],
                               100)
        zeta_new = zeta.copy()
        zeta_new[0] = 0.7 * zeta[0] + 0.3 * prior[0]
        k = np.arange(1, N - 1)
        zeta_new[k] = 0.7 * zeta[k] + 0.15 * prior[k] + 0.075 * (prior[k - 1] + prior[k + 1])
        zeta_new[N - 1:] = 0.7 * zeta[N - 1:] + 0.3 * prior[N - 1:]
        zeta = zeta_new
        g2 = np.zeros(N + B)
        rho = prior[N:] / (prior[N:] + 1)
        theta = rho * (1 + post[N:])
        g = np.minimum(1.0, rho * hyper(theta))
        old_ps[N:] = 0.2 * old_ps[N:] + 0.8 * g * g * ps[N:]
        g2[N:] = g * g
        g2[:N] = W.T @ g2[N:]
        gains[blk] = g2
        spectrum[:N] *= g2[:N]
        spectrum[N] *= g2[N - 1]
        y = np.fft.irfft(spectrum * (2 * N), 2 * N) * win
        v = np.clip(outmem + y[:N], -32767, 32767)
        out[blk * N:(blk + 1) * N] = np.trunc(v).astype(np.int16)
        outmem = y[N:].copy()
    out.tofile(sys.argv[3])
    gains.tofile(sys.argv[4])
    noises.tofile(sys.argv[5])


if __name__ == "__main__":
    main()
