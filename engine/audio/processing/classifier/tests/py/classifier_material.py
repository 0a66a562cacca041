#!/usr/bin/python3
"""Held-out material for the classifier tests, none of it used in training: the flite voice awb
speaking the texts of tools/voice_scenarios.py, and sox synth music from seeds the training
never drew.

  classifier_material.py speech --noise KIND --snr DB --seconds S --seed K OUT.raw OUT.json
      S seconds: 2 s of noise alone, then the texts in turn with 1.0-1.6 s pauses, active speech
      at -26 dBFS, KIND noise (whitenoise, pinknoise, brownnoise) at DB dB below it. OUT.json
      lists, per analysed 20 ms block, 1 for voiced (the clean speech within 12 dB of its active
      level), 0 for noise only (clean speech 40 dB or more below it, or none), -1 otherwise.
  classifier_material.py music --seconds S --seed K OUT.raw
      S seconds of synth music at -24 dBFS.
Raw files: 16-bit little-endian mono at 16 kHz. /usr/bin/python3 with numpy.
"""
import argparse
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tonality_material as tm  # noqa: E402


def speech(args):
    rng = np.random.default_rng(args.seed)
    total = int(args.seconds * tm.RATE)
    clips = [tm.speech_clip("awb", text) for text in tm.voice_scenarios.TEXTS]
    parts = [np.zeros(2 * tm.RATE)]
    active = []
    length = len(parts[0])
    turn = 0
    while length < total:
        clip = clips[turn % len(clips)]
        gap = np.zeros(int(tm.RATE * rng.uniform(1.0, 1.6)))
        parts += [clip, gap]
        active.append(clip)
        length += len(clip) + len(gap)
        turn += 1
    clean = np.concatenate(parts)[:total]
    level = -26.0
    clean = tm.scale_to(clean, level, np.concatenate(active))
    noise = tm.noise(args.noise, total, args.seed) * 32768.0 * 10 ** ((level - args.snr) / 20)
    tm.write_raw(args.out, clean + noise)
    blocks = total // 320
    act = tm.block_energy_db(clean, blocks) - level
    labels = np.where(act > -12, 1, np.where(act <= -40, 0, -1))
    with open(args.labels, "w") as out:
        json.dump([int(v) for v in labels], out)


def music(args):
    x = tm.music_piece(args.seconds, args.seed)
    tm.write_raw(args.out, tm.scale_to(x, -24.0))


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("speech")
    s.add_argument("--noise", default="pinknoise")
    s.add_argument("--snr", type=float, default=10.0)
    s.add_argument("--seconds", type=float, default=60.0)
    s.add_argument("--seed", type=int, default=1)
    s.add_argument("out")
    s.add_argument("labels")
    m = sub.add_parser("music")
    m.add_argument("--seconds", type=float, default=6.0)
    m.add_argument("--seed", type=int, default=1)
    m.add_argument("out")
    args = parser.parse_args()
    {"speech": speech, "music": music}[args.command](args)


if __name__ == "__main__":
    main()
