#!/usr/bin/env python3
"""Compares the samples of two 16-bit WAV files read with Python's wave module.

    w72_wav_compare.py <ours.wav> <reference.wav> [<shorter_ok_frames>]

Prints "equal C R N" (channels, rate, frames of ours) when both have the same channels and rate
and the same frames; with shorter_ok_frames, ours may be up to that many frames shorter than the
reference when it equals the reference's start. Otherwise prints what differs and exits 1.
"""
import sys
import wave


def read(path):
    with wave.open(path, 'rb') as w:
        return w.getnchannels(), w.getframerate(), w.getsampwidth(), w.readframes(w.getnframes())


def main(args):
    if len(args) not in (2, 3):
        sys.exit(__doc__)
    shorter_ok = int(args[2]) if len(args) == 3 else 0
    ch, rate, width, ours = read(args[0])
    rch, rrate, rwidth, ref = read(args[1])
    frame = ch * width
    if (ch, rate, width) != (rch, rrate, rwidth):
        print(f'format differs: {ch} {rate} {width} against {rch} {rrate} {rwidth}')
        return 1
    missing = (len(ref) - len(ours)) // frame
    if len(ours) > len(ref) or missing > shorter_ok or ref[:len(ours)] != ours:
        at = next((i for i, (a, b) in enumerate(zip(ours, ref)) if a != b), None)
        print(f'samples differ: {len(ours) // frame} frames against {len(ref) // frame}, '
              f'first differing byte {at}')
        return 1
    print(f'equal {ch} {rate} {len(ours) // frame}')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
