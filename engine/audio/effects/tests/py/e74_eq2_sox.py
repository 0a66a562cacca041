#!/usr/bin/env python3
"""Gains of a sox bass/equalizer/treble chain for steady tones.

Usage: e74_eq2_sox.py RATE AMPLITUDE OUT.json BANDS.json FREQ [FREQ ...]
BANDS: a list of {"type": 2 peaking | 3 low shelf | 4 high shelf, "f0", "gain_db", "width"}
where width is a sox width argument ("1q", "1s", "1.957q"). Each tone (1 s, amplitude AMPLITUDE,
16-bit) runs through `sox -t raw ... <chain>`; the output's amplitude at the tone's frequency is
fitted by least squares over the last half second. OUT: {"gain_db": [one per FREQ]}.
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np


def chain(bands):
    effects = []
    for b in bands:
        gain = "%.6f" % b["gain_db"]
        if b["type"] == 2:
            effects += ["equalizer", str(b["f0"]), b["width"], gain]
        elif b["type"] == 3:
            effects += ["bass", gain, str(b["f0"]), b["width"]]
        else:
            effects += ["treble", gain, str(b["f0"]), b["width"]]
    return effects


def amplitude(y, freq, rate):
    t = np.arange(len(y)) / rate
    basis = np.stack([np.cos(2 * np.pi * freq * t), np.sin(2 * np.pi * freq * t)], axis=1)
    coef, *_ = np.linalg.lstsq(basis, y.astype(np.float64), rcond=None)
    return float(np.hypot(coef[0], coef[1]))


def main():
    rate, amp, out_path, bands_path = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4]
    freqs = [float(f) for f in sys.argv[5:]]
    effects = chain(json.load(open(bands_path)))
    raw = ["-t", "raw", "-r", str(rate), "-e", "signed", "-b", "16", "-c", "1"]
    gains = []
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "in.raw"), os.path.join(tmp, "out.raw")
        for f in freqs:
            n = np.arange(rate)
            x = np.trunc(amp * np.sin(2 * np.pi * f * n / rate)).astype("<i2")
            x.tofile(src)
            subprocess.run(["sox", "-V1"] + raw + [src] + raw + [dst] + effects, check=True)
            y = np.fromfile(dst, dtype="<i2")
            half = rate // 2
            gains.append(20 * np.log10(amplitude(y[half:], f, rate) / amplitude(x[half:], f, rate)))
    json.dump({"gain_db": gains}, open(out_path, "w"))


if __name__ == "__main__":
    main()
