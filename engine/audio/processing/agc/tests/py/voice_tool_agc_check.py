#!/usr/bin/python3
"""Checks `zanfo_voice_tool agc` on small sox-made WAV files (argument: the tool).

6 s of a 200 Hz tone at -30 dBFS peak, pulsed on and off every half second, at 8, 16 and 48 kHz: in
fixed-gain mode (adaptive 0, gain 12) the output keeps rate and length and its on-parts come out
louder by 4 dB or more; one line per second carries the gain. A missing, stereo or 44.1 kHz input
fails with status 1 and leaves no output; bad options fail with status 2.
"""
import os
import re
import subprocess
import sys
import tempfile
import wave

import numpy as np


def sox(args):
    subprocess.run(["sox", "-R"] + args, check=True)


def read(path):
    with wave.open(path, "rb") as f:
        return f.getframerate(), np.frombuffer(f.readframes(f.getnframes()), "<i2").astype(float)


def write(path, rate, x):
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(x.astype("<i2").tobytes())


def level(x):
    return 10 * np.log10(np.mean(np.square(x)) / 32768.0 ** 2 + 1e-20)


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for rate in (8000, 16000, 48000):
            src = os.path.join(folder, f"in{rate}.wav")
            t = np.arange(6 * rate) / rate
            x = np.round(1037 * np.sin(2 * np.pi * 200 * t) * (np.floor(2 * t) % 2 == 0))
            write(src, rate, x)
            out = os.path.join(folder, f"out{rate}.wav")
            run = subprocess.run([tool, "agc", src, out, "--adaptive", "0", "--gain", "12",
                                  "--target", "3"], capture_output=True, text=True)
            if run.returncode != 0:
                failures.append(f"{rate}: status {run.returncode}: {run.stderr}")
                continue
            rate_out, y = read(out)
            if rate_out != rate or len(y) != len(x):
                failures.append(f"{rate}: {rate_out} Hz, {len(y)} samples")
                continue
            on = np.abs(x) > 0.5 * np.max(np.abs(x))
            gain = level(y[on]) - level(x[on])
            if gain < 4:
                failures.append(f"{rate}: gain {gain:.1f} dB")
            seconds = re.findall(r"^second (\d+) gain (\d+)", run.stdout, re.M)
            if len(seconds) != 6:
                failures.append(f"{rate}: {len(seconds)} second lines: {run.stdout}")
        stereo = os.path.join(folder, "stereo.wav")
        odd = os.path.join(folder, "odd.wav")
        sox(["-n", "-r", "16000", "-b", "16", "-c", "2", stereo, "synth", "0.5", "sine", "300"])
        sox(["-n", "-r", "44100", "-b", "16", "-c", "1", odd, "synth", "0.5", "sine", "300"])
        mono = os.path.join(folder, "in16000.wav")
        for args, status in (([os.path.join(folder, "missing.wav")], 1), ([stereo], 1),
                             ([odd], 1), ([mono, "--mode", "3"], 2), ([mono, "--target", "32"], 2),
                             ([mono, "--adaptive", "6"], 2), ([mono, "--bogus"], 2)):
            target = os.path.join(folder, "refused.wav")
            run = subprocess.run([tool, "agc", args[0], target] + args[1:], capture_output=True,
                                 text=True)
            if run.returncode != status or os.path.exists(target) or not run.stderr:
                failures.append(f"{args}: status {run.returncode}, want {status}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
