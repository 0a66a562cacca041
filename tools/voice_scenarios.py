#!/usr/bin/python3
"""Builds speech test signals for the audio tests: 16-bit mono WAV files.

Speech comes from ffmpeg's `flite` source speaking fixed texts with one of the voices slt, rms,
awb and kal16, converted to the wanted rate (default 16000 Hz). Run with /usr/bin/python3 (numpy).

Subcommands:
  speech [--voice V] [--text I] [--copies N] [--lead S] [--gap S] [--noise-dbfs D] [--seed K]
         [--rate R] [--segments FILE] OUT.wav
      `lead` seconds of silence, then N copies of text I, each followed by `gap` seconds of
      silence. With --segments, the start and end sample of every copy (including the voice's own
      pauses at its edges) go to FILE as JSON: {"rate": R, "copies": [[start, end], ...]}.
  silence --seconds S [--noise-dbfs D] [--seed K] [--rate R] OUT.wav
      S seconds of silence (or of noise alone).
  texts
      Lists the fixed texts with their numbers.

Noise: with --noise-dbfs D, white Gaussian noise whose RMS is D dB relative to full scale
(32768) is added over the whole file, drawn from numpy's generator seeded with K (default 1), so
a scenario is the same file on every run. Samples are rounded and saturated to 16 bits.
Later tests extend this tool with further subcommands; keep each one small and seeded.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

VOICES = ("slt", "rms", "awb", "kal16")
# Text 0 is one sentence (about 3.5 s); the others add pauses at commas and full stops.
TEXTS = (
    "Seven bright kites danced above the old stone bridge while the band played a cheerful song.",
    "Please hold the camera steady for a moment, then turn slowly to the left and follow the "
    "children along the beach.",
    "The harbour wakes up early. Boats come in with the night's catch, and the market opens "
    "before the sun is over the hills.",
)


def flite(voice, text, rate):
    """The spoken text as int16 samples at `rate`."""
    with tempfile.TemporaryDirectory() as folder:
        # A text file spares the filter-graph quoting of punctuation.
        text_file = os.path.join(folder, "text.txt")
        with open(text_file, "w") as out:
            out.write(text)
        command = [
            "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
            "-f", "lavfi", "-i", f"flite=voice={voice}:textfile={text_file}",
            "-af", f"aresample={rate}", "-ac", "1", "-f", "s16le", "-acodec", "pcm_s16le", "-",
        ]
        out = subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout
    return np.frombuffer(out, dtype="<i2").astype(np.float64)


def add_noise(x, dbfs, seed):
    if dbfs is None:
        return x
    rms = 32768.0 * 10.0 ** (dbfs / 20.0)
    return x + np.random.default_rng(seed).normal(0.0, rms, len(x))


def write_wav(path, x, rate):
    samples = np.clip(np.round(x), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(samples.tobytes())


def speech(args):
    clip = flite(args.voice, TEXTS[args.text], args.rate)
    gap = np.zeros(int(round(args.gap * args.rate)))
    parts = [np.zeros(int(round(args.lead * args.rate)))]
    copies = []
    position = len(parts[0])
    for _ in range(args.copies):
        copies.append([position, position + len(clip)])
        parts += [clip, gap]
        position += len(clip) + len(gap)
    write_wav(args.out, add_noise(np.concatenate(parts), args.noise_dbfs, args.seed), args.rate)
    if args.segments:
        with open(args.segments, "w") as out:
            json.dump({"rate": args.rate, "copies": copies}, out)


def silence(args):
    x = np.zeros(int(round(args.seconds * args.rate)))
    write_wav(args.out, add_noise(x, args.noise_dbfs, args.seed), args.rate)


def texts(_):
    for number, text in enumerate(TEXTS):
        print(f"{number}: {text}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)

    def common(p):
        p.add_argument("--noise-dbfs", type=float, default=None)
        p.add_argument("--seed", type=int, default=1)
        p.add_argument("--rate", type=int, default=16000)
        p.add_argument("out")

    p = sub.add_parser("speech")
    p.add_argument("--voice", choices=VOICES, default="slt")
    p.add_argument("--text", type=int, choices=range(len(TEXTS)), default=0)
    p.add_argument("--copies", type=int, default=1)
    p.add_argument("--lead", type=float, default=0.0)
    p.add_argument("--gap", type=float, default=1.0)
    p.add_argument("--segments")
    common(p)
    p.set_defaults(run=speech)

    p = sub.add_parser("silence")
    p.add_argument("--seconds", type=float, required=True)
    common(p)
    p.set_defaults(run=silence)

    p = sub.add_parser("texts")
    p.set_defaults(run=texts)

    args = parser.parse_args()
    args.run(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
