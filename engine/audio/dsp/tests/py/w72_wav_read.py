#!/usr/bin/env python3
"""Reads WAV files with Python's wave module and with soxi, and compares the samples wave reads
with the raw 16-bit file that holds what was written.

    w72_wav_read.py <expected.raw> <file.wav> [<expected.raw> <file.wav> ...]

Prints one line per file: "wave C R N | soxi C R N | samples same" (channels, rate, frames;
"samples differ at byte K" when they do not). Exits 1 when a reader fails.
"""
import subprocess
import sys
import wave


def soxi(path):
    values = []
    for flag in ('-c', '-r', '-s'):
        out = subprocess.run(['soxi', flag, path], capture_output=True, text=True, check=True)
        values.append(out.stdout.strip())
    return ' '.join(values)


def main(args):
    if len(args) % 2:
        sys.exit(__doc__)
    for raw_path, wav_path in zip(args[0::2], args[1::2]):
        with wave.open(wav_path, 'rb') as w:
            frames = w.readframes(w.getnframes())
            seen = f'{w.getnchannels()} {w.getframerate()} {w.getnframes()}'
        with open(raw_path, 'rb') as f:
            expected = f.read()
        if frames == expected:
            same = 'samples same'
        else:
            at = next((i for i, (a, b) in enumerate(zip(frames, expected)) if a != b),
                      min(len(frames), len(expected)))
            same = f'samples differ at byte {at}'
        print(f'wave {seen} | soxi {soxi(wav_path)} | {same}')


if __name__ == '__main__':
    main(sys.argv[1:])
