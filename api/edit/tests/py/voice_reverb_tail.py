#!/usr/bin/env python3
"""The reverberant tail of an export against sox's reverb on the same dry export.

Usage: voice_reverb_tail.py WET.wav DRY.wav OUT.json REVERB_ARGS...
WET and DRY: the same edit exported with and without the voice effect, decoded to mono WAV. The
end of the sound is the last sample of DRY within 40 dB of its peak. sox runs `reverb -w ARGS` on
DRY; the RT60 of each tail (WET's, sox's) from that end on is the measure of r74_preset_ref.py
(Schroeder backward integral of the 300 Hz - 3 kHz band, fitted from -5 to -35 dB).
OUT: {"end_s", "rt60": [wet, sox], "gain_db": energy of WET over DRY in [end + 0.1 s,
end + 0.5 s), in dB, a silent DRY counting as 16-bit rounding noise}.
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.io import wavfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                                "engine", "audio", "effects", "tests", "py"))
from r74_preset_ref import measures  # noqa: E402


def read(path):
    rate, x = wavfile.read(path)
    x = x.astype(np.float64)
    if x.ndim > 1:
        x = x[:, 0]
    return rate, x


def main():
    wet_path, dry_path, out_path = sys.argv[1:4]
    args = sys.argv[4:]
    rate, wet = read(wet_path)
    dry_rate, dry = read(dry_path)
    assert rate == dry_rate
    loud = np.nonzero(np.abs(dry) >= np.max(np.abs(dry)) * 0.01)[0]
    end = int(loud[-1]) + 1
    with tempfile.TemporaryDirectory() as folder:
        ref_path = os.path.join(folder, "sox.f32")
        subprocess.run(["sox", "-D", dry_path, "-t", "raw", "-e", "floating-point", "-b", "32",
                        "-c", "1", ref_path, "reverb", "-w"] + args, check=True)
        ref = np.fromfile(ref_path, "<f4").astype(np.float64) * 32768.0
    rt_wet = measures(wet[end:], rate)[1]
    rt_ref = measures(ref[end:len(dry)], rate)[1]
    a, b = end + rate // 10, end + rate // 2
    # A silent dry window counts as 16-bit rounding noise (1/12 of a step squared per sample).
    floor = (b - a) / 12.0
    gain = 10 * np.log10(max(np.sum(wet[a:b] ** 2), floor) / max(np.sum(dry[a:b] ** 2), floor))
    json.dump({"end_s": end / rate, "rt60": [rt_wet, rt_ref], "gain_db": float(gain)},
              open(out_path, "w"))


if __name__ == "__main__":
    main()
