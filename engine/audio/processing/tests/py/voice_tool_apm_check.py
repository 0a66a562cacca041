#!/usr/bin/python3
"""Checks `zanfo_voice_tool apm` end to end on a generated double-talk scenario
(tools/voice_scenarios.py: 12 s of far speech, direct path at 60 ms, near voice over the last
two thirds) at 16000 and 22050 Hz (22050 Hz calls of 220 samples are re-framed into 441).

Usage: voice_tool_apm_check.py ZANFO_VOICE_TOOL

With noise suppression the output keeps the near end's length and rate, one line per second
carries the ERLE, and the echo drops by 15 dB or more over seconds 6-12 (tools/voice_metrics.py,
far single talk only). A missing input, a stereo file and inputs of different rates exit 1 with
a message and leave no output; a wrong command line exits 2.
"""
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), *[".."] * 5))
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
    return subprocess.run([TOOL, "apm"] + args, capture_output=True, text=True)


with tempfile.TemporaryDirectory(prefix="zanfo_voice_tool_apm_") as tmp:
    for rate in (16000, 22050):
        folder = os.path.join(tmp, str(rate))
        made = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "voice_scenarios.py"),
                               "echo", "--seconds", "12", "--delay-ms", "60", "--double-talk",
                               "--rate", str(rate), folder], capture_output=True, text=True)
        if made.returncode != 0:
            print(made.stdout, made.stderr)
            sys.exit(1)
        far, near = os.path.join(folder, "far.wav"), os.path.join(folder, "near.wav")
        voice = os.path.join(folder, "voice.wav")
        mic, mic_rate = vm.read_wav(near)
        out = os.path.join(folder, "out.wav")
        done = run([far, near, out, "--rate", str(rate), "--ns"])
        check(done.returncode == 0, f"{rate}: exit {done.returncode}: {done.stderr}")
        if done.returncode != 0:
            continue
        y, out_rate = vm.read_wav(out)
        check(out_rate == rate and len(y) == len(mic), f"{rate}: {len(y)} samples at {out_rate}")
        seconds = re.findall(r"second (\d+) erle_db (\S+)", done.stdout)
        check(len(seconds) == 12, f"{rate}: {len(seconds)} per-second lines")
        erle, _ = vm.mean_erle(mic, y, rate, first=6, last=12, far=vm.read_wav(far)[0],
                               voice=vm.read_wav(voice)[0])
        check(erle >= 15.0, f"{rate}: ERLE {erle:.1f} dB over seconds 6-12")
        print(f"{rate}: ERLE {erle:.1f} dB")

    folder = os.path.join(tmp, "16000")
    far, near = os.path.join(folder, "far.wav"), os.path.join(folder, "near.wav")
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
    for args in ([far, near], [far, near, "o.wav", "--rate", "11025"],
                 [far, near, "o.wav", "--loud"]):
        done = run(args)
        check(done.returncode == 2 and "usage" in done.stderr, f"{args}: exit {done.returncode}")

print("FAILED" if failures else "OK")
sys.exit(1 if failures else 0)
