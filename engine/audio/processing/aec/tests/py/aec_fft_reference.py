#!/usr/bin/python3
"""Checks the canceller's 256-point transform against numpy's rfft.

Usage: aec_fft_reference.py <folder>. Every file <name>.f32 in the folder holds float32 values:
the 256 input samples, then the 129 real parts, the 129 imaginary parts and the 129 magnitudes
that aec_fft wrote. The imaginary parts carry the sign of the in-place real transform
(sum x_n sin(2 pi n k / 256)), i.e. the negative of numpy's; the magnitudes are |X_k| + 1.
Each array is compared with a tolerance relative to the largest expected magnitude. Prints one
line per file and "ok" at the end when all pass; exits with 1 otherwise.
"""
import glob
import os
import sys

import numpy as np

N = 256
BINS = N // 2 + 1
TOLERANCE = 1e-5


def main():
    failures = 0
    files = sorted(glob.glob(os.path.join(sys.argv[1], "*.f32")))
    if not files:
        print("no files")
        return 1
    for path in files:
        values = np.fromfile(path, dtype=np.float32).astype(np.float64)
        if len(values) != N + 3 * BINS:
            print(f"{path}: {len(values)} values, expected {N + 3 * BINS}")
            failures += 1
            continue
        x = values[:N]
        got_re, got_im, got_mag = values[N:].reshape(3, BINS)
        spectrum = np.fft.rfft(x)
        peak = max(np.max(np.abs(spectrum)), 1e-30)
        errors = {
            "re": np.max(np.abs(got_re - spectrum.real)) / peak,
            "im": np.max(np.abs(got_im - (-spectrum.imag))) / peak,
            "magnitude": np.max(np.abs(got_mag - (np.abs(spectrum) + 1.0))) / (peak + 1.0),
        }
        worst = max(errors, key=errors.get)
        status = "ok" if errors[worst] <= TOLERANCE else f"FAIL in {worst}"
        if errors[worst] > TOLERANCE:
            failures += 1
        name = os.path.basename(path)
        print(f"{name}: relative error re {errors['re']:.3g} im {errors['im']:.3g} "
              f"magnitude {errors['magnitude']:.3g} {status}")
    if failures:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
