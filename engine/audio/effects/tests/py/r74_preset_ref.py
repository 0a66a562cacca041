#!/usr/bin/env python3
"""Impulse responses of the preset reverb against the sox reverb effect on the same impulse.

Usage: r74_preset_ref.py CASES.json OUT.json
CASES: {"rate", "amplitude", "length", "cases": [{"name", "raw", "sox": [reverberance,
hf_damping, room_scale, stereo_depth, pre_delay_ms, wet_gain_db], "tone": [b0, b1, a1] lists for
the high-pass and the low-pass or null}]}. "raw" is our wet response to an impulse of "amplitude"
at sample 0 (16-bit PCM, "length" samples). sox runs `reverb -w ARGS` on the same impulse (float
output, no dither; the wet gain applied afterwards, sox taking only -10 .. 10 dB). The plain
reference is that response; the toned one passes it through the "tone" one-pole sections
(y = b0 x + b1 x1 - a1 y1). Both are truncated toward zero to 16-bit steps as ours is.
OUT: per case {"name", "onset", "rt60", "energy_db"}, each [ours, reference with the tone
filters, plain sox reference]:
onset = first sample whose magnitude reaches one 16-bit step; rt60 from the Schroeder backward
integral of the 300 Hz - 3 kHz band (4th-order Butterworth) fitted from -5 to -35 dB; energy =
that band's energy in dB; "error_db": the energy of ours minus the toned reference, sample by
sample, relative to the reference's, in dB.
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal
from scipy.io import wavfile


def sox_response(args, rate, amplitude, length, folder):
    imp = np.zeros(length, np.int16)
    imp[0] = amplitude
    src = os.path.join(folder, "impulse.wav")
    dst = os.path.join(folder, "sox.f32")
    wavfile.write(src, rate, imp)
    # The wet gain is applied here: sox takes -10 .. 10 dB only.
    cmd = ["sox", "-D", src, "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", dst,
           "reverb", "-w"] + [str(a) for a in args[:5]] + ["0"]
    subprocess.run(cmd, check=True)
    gain = 10.0 ** (args[5] / 20.0)
    return np.fromfile(dst, "<f4").astype(np.float64)[:length] * 32768.0 * gain


def one_pole(x, b0, b1, a1):
    return signal.lfilter([b0, b1], [1.0, a1], x)


def measures(h, rate):
    above = np.nonzero(np.abs(h) >= 1.0)[0]
    onset = int(above[0]) if len(above) else -1
    sos = signal.butter(4, [300, 3000], btype="bandpass", fs=rate, output="sos")
    band = signal.sosfilt(sos, h)
    e = band ** 2
    edc = np.cumsum(e[::-1])[::-1]
    db = 10 * np.log10(np.maximum(edc, 1e-30) / edc[0])
    sel = np.nonzero((db <= -5) & (db >= -35))[0]
    t = sel / rate
    slope = np.polyfit(t, db[sel], 1)[0]
    return onset, float(-60.0 / slope), float(10 * np.log10(e.sum()))


def main():
    spec = json.load(open(sys.argv[1]))
    rate, amp, length = spec["rate"], spec["amplitude"], spec["length"]
    results = []
    with tempfile.TemporaryDirectory() as folder:
        for case in spec["cases"]:
            ours = np.fromfile(case["raw"], "<i2").astype(np.float64)
            plain = sox_response(case["sox"], rate, amp, length, folder)
            toned = plain
            for b0, b1, a1 in case.get("tone") or []:
                toned = one_pole(toned, b0, b1, a1)
            # Quantised as ours, truncated toward zero: the cut tail shortens both decays alike.
            got = [measures(x, rate) for x in
                   (ours, np.trunc(toned), np.trunc(plain))]
            ref = np.trunc(toned)
            error_db = 10 * np.log10(max(np.sum((ours - ref) ** 2), 1e-30) / np.sum(ref ** 2))
            results.append({"name": case["name"], "onset": [g[0] for g in got],
                            "rt60": [g[1] for g in got], "energy_db": [g[2] for g in got],
                            "error_db": float(error_db)})
    json.dump(results, open(sys.argv[2], "w"), indent=1)


if __name__ == "__main__":
    main()
