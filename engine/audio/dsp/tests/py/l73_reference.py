#!/usr/bin/python3
"""Checks level-table, window and spectrum files against numpy.

Usage: l73_reference.py <folder>. Every *.f32 file in the folder holds float32 values; its name
says what they are:
  dbtable.f32          32770 table entries: float32(20 log10(i / 32768)), i = 0 .. 32769,
                       within one float step (entry 0 is minus infinity)
  window_<t>_<N>.f32   N window values, t = hann/hamming/triangular: numpy.hanning, hamming,
                       bartlett (symmetric forms)
  rfft_<n>.f32         n inputs, then the packed forward transform: a[0] = Re X0,
                       a[1] = Re X(n/2), a[2k] = Re Xk, a[2k+1] = -Im Xk with X = numpy.fft.rfft
  complex_<n>.f32      n inputs, then n real and n imaginary parts of numpy.fft.fft
  powspec_<n>.f32      n inputs, then |numpy.fft.rfft|^2 (n/2 + 1 values)
Spectra are compared relative to their largest expected value. Prints one line per file and "ok"
when all pass; exits with 1 otherwise.
"""
import glob
import os
import sys

import numpy as np

WINDOW_TOLERANCE = 2e-7
SPECTRUM_TOLERANCE = 2e-6
WINDOWS = {"hann": np.hanning, "hamming": np.hamming, "triangular": np.bartlett}


def check_table(got):
    i = np.arange(32770, dtype=np.float64)
    with np.errstate(divide="ignore"):
        want = (20.0 * np.log10(i / 32768.0)).astype(np.float32)
    if len(got) != len(want):
        return f"{len(got)} entries", False
    finite = np.isfinite(want)
    if not np.isneginf(got[0]) or not np.all(np.isfinite(got[1:])):
        return "entry 0 must be -inf and only entry 0", False
    steps = np.abs(got[finite].view(np.int32).astype(np.int64) -
                   want[finite].view(np.int32).astype(np.int64))
    exact = int(np.sum(steps == 0))
    worst = int(np.max(steps))
    text = f"{exact} of {int(np.sum(finite))} entries exact, worst {worst} float step(s)"
    if worst > 1:
        index = int(np.argmax(steps)) + 1
        text += f" at {index}: got {got[index]!r} want {want[index]!r}"
    return text, worst <= 1


def relative(got, want):
    peak = max(float(np.max(np.abs(want))), 1e-30)
    error = float(np.max(np.abs(got - want))) / peak
    return error, error <= SPECTRUM_TOLERANCE


def check(kind, params, values):
    if kind == "dbtable":
        return check_table(values)
    if kind == "window":
        name, n = params[0], int(params[1])
        want = WINDOWS[name](n)
        if len(values) != n:
            return f"{len(values)} values, expected {n}", False
        error = float(np.max(np.abs(values.astype(np.float64) - want)))
        return f"max error {error:.3g}", error <= WINDOW_TOLERANCE
    n = int(params[0])
    x = values[:n].astype(np.float64)
    got = values[n:].astype(np.float64)
    spectrum = np.fft.rfft(x)
    if kind == "rfft":
        want = np.empty(n)
        want[0] = spectrum[0].real
        want[1] = spectrum[n // 2].real
        want[2::2] = spectrum[1:n // 2].real
        want[3::2] = -spectrum[1:n // 2].imag
    elif kind == "complex":
        full = np.fft.fft(x)
        want = np.concatenate([full.real, full.imag])
    elif kind == "powspec":
        want = np.abs(spectrum) ** 2
    else:
        return f"unknown kind {kind}", False
    if len(got) != len(want):
        return f"{len(got)} values, expected {len(want)}", False
    error, ok = relative(got, want)
    return f"relative error {error:.3g}", ok


def main():
    files = sorted(glob.glob(os.path.join(sys.argv[1], "*.f32")))
    if not files:
        print("no files")
        return 1
    failures = 0
    for path in files:
        kind, *params = os.path.basename(path)[:-4].split("_")
        text, ok = check(kind, params, np.fromfile(path, dtype=np.float32))
        failures += not ok
        print(f"{os.path.basename(path)}: {text} {'ok' if ok else 'FAIL'}")
    if failures:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
