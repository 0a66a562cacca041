#!/usr/bin/python3
"""Scenario padding and measures for the voice-processing module's tests, over an echo scenario
of tools/voice_scenarios.py (far.wav, near.wav and, with double talk, voice.wav in FOLDER).

  pad FOLDER SECONDS NOISE_DBFS
      Writes far_pad.wav and near_pad.wav: the scenario followed by SECONDS of a pause, the far
      end silent and the microphone holding white noise at NOISE_DBFS alone (seeded).
  measure FOLDER OUT.wav [--from S] [--to S]
      OUT.wav: the processed near_pad.wav. Prints "erle_db X" (the mean ERLE over the seconds of
      far single talk from S, default 8, to the scenario's end; tools/voice_metrics.py),
      "erle_seconds N", and "pause_drop_db Y": 10 log10(near energy / output energy) over the
      pause, its first second left out (the echo tail and the stages' delay).
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), *[".."] * 5, "tools"))
import voice_metrics as vm  # noqa: E402
import voice_scenarios as vs  # noqa: E402


def pad(folder, seconds, noise_dbfs):
    far, rate = vm.read_wav(os.path.join(folder, "far.wav"))
    near, _ = vm.read_wav(os.path.join(folder, "near.wav"))
    n = int(seconds * rate)
    tail = vs.add_noise(np.zeros(n), noise_dbfs, 77)
    vs.write_wav(os.path.join(folder, "far_pad.wav"), np.concatenate([far, np.zeros(n)]), rate)
    vs.write_wav(os.path.join(folder, "near_pad.wav"), np.concatenate([near, tail]), rate)
    return 0


def measure(folder, out_path, first, last):
    mic, rate = vm.read_wav(os.path.join(folder, "near_pad.wav"))
    far, _ = vm.read_wav(os.path.join(folder, "far_pad.wav"))
    scenario = len(vm.read_wav(os.path.join(folder, "near.wav"))[0])
    out, out_rate = vm.read_wav(out_path)
    if out_rate != rate or len(out) != len(mic):
        print(f"output: {len(out)} samples at {out_rate} Hz, {len(mic)} at {rate} expected",
              file=sys.stderr)
        return 2
    voice_path = os.path.join(folder, "voice.wav")
    voice = None
    if os.path.exists(voice_path):
        voice = np.concatenate([vm.read_wav(voice_path)[0], np.zeros(len(mic) - scenario)])
    end = scenario // rate if last is None else last
    erle, seconds = vm.mean_erle(mic, out, rate, first=first, last=end, far=far, voice=voice)
    pause = slice(scenario + rate, len(mic))
    drop = 10.0 * np.log10(np.sum(np.square(mic[pause])) / max(np.sum(np.square(out[pause])), 1.0))
    print(f"erle_db {erle:.2f}\nerle_seconds {seconds}\npause_drop_db {drop:.2f}")
    return 0


def main(argv):
    if len(argv) == 4 and argv[0] == "pad":
        return pad(argv[1], float(argv[2]), float(argv[3]))
    if len(argv) >= 3 and argv[0] == "measure":
        first, last = 8, None
        rest = argv[3:]
        while rest:
            if rest[0] == "--from" and len(rest) > 1:
                first = int(rest[1])
            elif rest[0] == "--to" and len(rest) > 1:
                last = int(rest[1])
            else:
                break
            rest = rest[2:]
        if not rest:
            return measure(argv[1], argv[2], first, last)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
