#!/usr/bin/python3
"""Checks `zanfo_voice_tool aec` end to end on a generated echo scenario
(tools/voice_scenarios.py: 12 s of far speech at 16 kHz, direct path at 60 ms).

Usage: voice_tool_aec_check.py ZANFO_VOICE_TOOL

With the delay reported and with --delay-agnostic the output keeps the near end's length and
rate, one line per second carries the ERLE and the delay, and the echo drops by 15 dB or more
over seconds 6-12 (tools/voice_metrics.py); the delay-agnostic run ends with an estimate within
60 +- 30 ms (the room adds its spread to the direct path). --rate 48000 gives a 48 kHz output of
the same duration. A missing input, a stereo file and inputs of different rates exit 1 with a
message and leave no output; a wrong command line exits 2.
"""
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), *[".."] * 6))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import voice_metrics as vm  # noqa: E402
import voice_scenarios as vs  # noqa: E402

TOOL = os.path.abspath(sys.argv[1])
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(args):
    return subprocess.run([TOOL, "aec"] + args, capture_output=True, text=True)


def lines(stdout):
    return [tuple(float(v) for v in m.groups()) for m in
            re.finditer(r"second (\d+) erle_db (\S+) delay_ms (\S+)", stdout)]


with tempfile.TemporaryDirectory(prefix="zanfo_voice_tool_aec_") as tmp:
    made = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "voice_scenarios.py"),
                           "echo", "--seconds", "12", "--delay-ms", "60", "--noise-dbfs", "-60",
                           tmp], capture_output=True, text=True)
    if made.returncode != 0:
        print(made.stdout, made.stderr)
        sys.exit(1)
    far, near = os.path.join(tmp, "far.wav"), os.path.join(tmp, "near.wav")
    mic, rate = vm.read_wav(near)

    for name, extra in (("reported", ["--delay", "60"]), ("agnostic", ["--delay-agnostic"])):
        out = os.path.join(tmp, f"out_{name}.wav")
        done = run([far, near, out] + extra)
        check(done.returncode == 0, f"{name}: exit {done.returncode}: {done.stderr}")
        if done.returncode != 0:
            continue
        y, out_rate = vm.read_wav(out)
        check(out_rate == rate and len(y) == len(mic), f"{name}: {len(y)} samples at {out_rate}")
        seconds = lines(done.stdout)
        check(len(seconds) == 12, f"{name}: {len(seconds)} per-second lines")
        erle, _ = vm.mean_erle(mic, y, rate, first=6, last=12, far=vm.read_wav(far)[0])
        check(erle >= 15.0, f"{name}: ERLE {erle:.1f} dB over seconds 6-12")
        if name == "reported":
            check(all(s[2] == 60.0 for s in seconds), f"{name}: delays {seconds}")
        elif seconds:
            check(30.0 <= seconds[-1][2] <= 90.0, f"{name}: last delay {seconds[-1][2]}")
        print(f"{name}: ERLE {erle:.1f} dB, last line {seconds[-1] if seconds else None}")

    out48 = os.path.join(tmp, "out48.wav")
    done = run([far, near, out48, "--rate", "48000", "--delay", "60"])
    check(done.returncode == 0, f"48 kHz: exit {done.returncode}: {done.stderr}")
    if done.returncode == 0:
        y, out_rate = vm.read_wav(out48)
        check(out_rate == 48000 and abs(len(y) - 3 * len(mic)) <= 480,
              f"48 kHz: {len(y)} samples at {out_rate}")

    stereo = os.path.join(tmp, "stereo.wav")
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "2", "-b", "16", stereo, "trim", "0", "1"],
                   check=True)
    other_rate = os.path.join(tmp, "far8k.wav")
    vs.write_wav(other_rate, np.zeros(8000, dtype=np.int16), 8000)
    for what, args in (("missing", [os.path.join(tmp, "none.wav"), near]),
                       ("stereo", [stereo, near]),
                       ("rates", [other_rate, near])):
        out = os.path.join(tmp, f"refused_{what}.wav")
        done = run(args + [out])
        check(done.returncode == 1 and done.stderr and not os.path.exists(out),
              f"{what}: exit {done.returncode}, output left {os.path.exists(out)}")
    for args in ([far, near], [far, near, "o.wav", "--delay", "600"],
                 [far, near, "o.wav", "--rate", "44100"], [far, near, "o.wav", "--loud"]):
        done = run(args)
        check(done.returncode == 2 and "usage" in done.stderr, f"{args}: exit {done.returncode}")

print("FAILED" if failures else "OK")
sys.exit(1 if failures else 0)
