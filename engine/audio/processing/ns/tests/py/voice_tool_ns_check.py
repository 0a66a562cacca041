#!/usr/bin/python3
"""Checks `zanfo_voice_tool ns` on small sox-made WAV files (argument: the tool).

3 s of pink noise at -40 dBFS with a 440 Hz tone at -20 dBFS from 1.5 s to 2.5 s, at 8, 16 and
48 kHz, in both frame modes: the output keeps rate and length, the noise before the tone falls by
10 dB or more while the tone keeps its level within 3 dB over its first 0.4 s (a steady tone
later turns into noise for the estimate), and one line per second reports the
active share (the tone second more active than the first) and the music flag. A missing, stereo
or 44.1 kHz input fails with status 1 and leaves no output; bad options fail with status 2.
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


def level(x):
    return 10 * np.log10(np.mean(np.square(x)) / 32768.0 ** 2 + 1e-20)


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for rate in (8000, 16000, 48000):
            noise = os.path.join(folder, f"noise{rate}.wav")
            tone = os.path.join(folder, f"tone{rate}.wav")
            src = os.path.join(folder, f"in{rate}.wav")
            sox(["-n", "-r", str(rate), "-b", "16", "-c", "1", noise, "synth", "3", "pinknoise",
                 "gain", "-n", "-37"])
            sox(["-n", "-r", str(rate), "-b", "16", "-c", "1", tone, "synth", "1", "sine", "440",
                 "gain", "-n", "-17", "pad", "1.5", "0.5"])
            sox(["-m", noise, tone, src])
            rate_in, x = read(src)
            for frame in ("10", "20"):
                out = os.path.join(folder, f"out{rate}_{frame}.wav")
                run = subprocess.run([tool, "ns", src, out, "--policy", "3", "--frame", frame],
                                     capture_output=True, text=True)
                name = f"{rate} Hz {frame} ms"
                if run.returncode != 0:
                    failures.append(f"{name}: status {run.returncode}: {run.stderr}")
                    continue
                rate_out, y = read(out)
                if rate_out != rate_in or len(y) != len(x):
                    failures.append(f"{name}: {rate_out} Hz, {len(y)} samples")
                    continue
                head = slice(int(0.8 * rate), int(1.4 * rate))
                body = slice(int(1.6 * rate), int(2.0 * rate))
                drop = level(x[head]) - level(y[head])
                keep = level(x[body]) - level(y[body])
                if drop < 10 or abs(keep) > 3:
                    failures.append(f"{name}: noise down {drop:.1f} dB, tone changed {keep:.1f} dB")
                lines = re.findall(r"^second (\d+) active ([0-9.]+) music_flag (\S+)$", run.stdout,
                                   re.M)
                if len(lines) != 3 or float(lines[0][1]) >= float(lines[2][1]) - 0.3:
                    failures.append(f"{name}: per-second lines {lines}")
        stereo = os.path.join(folder, "stereo.wav")
        sox(["-n", "-r", "16000", "-b", "16", "-c", "2", stereo, "synth", "1", "pinknoise"])
        odd = os.path.join(folder, "odd.wav")
        sox(["-n", "-r", "44100", "-b", "16", "-c", "1", odd, "synth", "1", "pinknoise"])
        src = os.path.join(folder, "in16000.wav")
        cases = [
            ([os.path.join(folder, "missing.wav")], 1),
            ([stereo], 1),
            ([odd], 1),
            ([src, "--policy", "4"], 2),
            ([src, "--frame", "15"], 2),
            ([src, "--policy"], 2),
            ([src, "--loud"], 2),
        ]
        for args, status in cases:
            out = os.path.join(folder, "refused.wav")
            run = subprocess.run([tool, "ns", args[0], out] + args[1:], capture_output=True,
                                 text=True)
            if run.returncode != status or os.path.exists(out) or not run.stderr:
                failures.append(f"{args}: status {run.returncode}, file {os.path.exists(out)}")
    for failure in failures:
        print(failure)
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
