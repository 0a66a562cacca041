#!/usr/bin/env python3
"""Reference designs for the filter-design tests.

Usage:
  d73_design_ref.py cheby2 N FSTOP
      scipy.signal.cheby2(N, 90, 2 * FSTOP, output='sos'): one section a line,
      "b0 b1 b2 a0 a1 a2".
  d73_design_ref.py bilinear NUM DEN
      scipy.signal.bilinear with fs = 0.5, that is s = (1 - 1/z) / (1 + 1/z). NUM and DEN are
      comma-separated analog coefficients in ascending powers of s (same count); prints b, then a,
      one line each, in ascending powers of 1/z.
"""
import sys

import numpy as np
from scipy import signal


def main():
    kind = sys.argv[1]
    if kind == "cheby2":
        sos = signal.cheby2(int(sys.argv[2]), 90, 2 * float(sys.argv[3]), output="sos")
        for row in sos:
            print(" ".join("%.17g" % v for v in row))
    elif kind == "bilinear":
        num = [float(v) for v in sys.argv[2].split(",")]
        den = [float(v) for v in sys.argv[3].split(",")]
        b, a = signal.bilinear(num[::-1], den[::-1], fs=0.5)
        n = len(num)
        # scipy drops leading zero coefficients; right-align to n values.
        b = np.concatenate([np.zeros(n - len(b)), b])
        a = np.concatenate([np.zeros(n - len(a)), a])
        print(" ".join("%.17g" % v for v in b))
        print(" ".join("%.17g" % v for v in a))
    else:
        sys.exit("unknown kind " + kind)


if __name__ == "__main__":
    main()
