#!/usr/bin/python3
"""Noisy-speech scenarios for the noise suppressor and their measures. Run with numpy and scipy.

  make --noise white|pink|brown|babble --snr DB [--rate R] FOLDER
      FOLDER/clean.wav: 1.5 s of silence, then two sentences of the flite voice awb (texts of
      this script, not of tools/voice_scenarios.py) 1.2 s apart, 1 s of silence; speech RMS over
      its active 100 ms blocks -26 dBFS. FOLDER/noisy.wav: clean.wav plus the noise, scaled so that
      the speech-active level is DB above the noise's RMS. White, pink and brown noise come from
      `sox -R synth`; babble is four flite voices (slt, rms, kal16, awb at a tempo of 1.1) speaking
      the texts of tools/voice_scenarios.py over each other, looped.
  measure --clean C --noisy N --out O [--lag L]
      JSON on stdout, `out` taken L samples late (default: where its correlation with the
      clean speech peaks, 0 to 250 ms):
        lag              the lag used;
        segsnr_in_db, segsnr_out_db, segsnr_gain_db
                         segmental SNR of noisy and out against clean: the mean over the 20 ms
                         frames of active speech (within 40 dB of the loudest frame, above
                         -60 dBFS) of 10 log10(sum clean^2 / sum (x - clean)^2), each frame
                         held to -10..35 dB;
        pause_reduction_db
                         10 log10(sum noisy^2 / sum out^2) over the frames from 1 s on in which
                         the clean signal is digital silence (speech pauses: noise alone);
        speech_level_db, clean_level_db
                         the RMS levels of out and of the clean speech over the clean speech's
                         active 100 ms blocks (tools/voice_metrics.py).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "..", "..", "tools"))
import voice_metrics  # noqa: E402
import voice_scenarios  # noqa: E402

TEXTS = (
    "A quiet river runs past the mill, where two old friends meet every evening to talk about "
    "the weather.",
    "Nobody expected the parcel to arrive on a Sunday, yet there it was, wet from the rain and "
    "tied with green string.",
)
SPEECH_DBFS = -26.0
FRAME_SECONDS = 0.02


def active_scale(x, rate, dbfs):
    blocks = voice_metrics.voice_blocks(x, rate)
    energy = sum(np.sum(np.square(x[a:b])) for a, b in blocks)
    count = sum(b - a for a, b in blocks)
    return 32768.0 * 10.0 ** (dbfs / 20.0) / np.sqrt(energy / count)


def clean_speech(rate):
    parts = [np.zeros(int(1.5 * rate))]
    for i, text in enumerate(TEXTS):
        parts.append(voice_scenarios.flite("awb", text, rate))
        parts.append(np.zeros(int((1.2 if i == 0 else 1.0) * rate)))
    x = np.concatenate(parts)
    return x * active_scale(x, rate, SPEECH_DBFS)


def sox_noise(kind, seconds, rate):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "noise.wav")
        subprocess.run(["sox", "-R", "-n", "-r", str(rate), "-b", "16", "-c", "1", path, "synth",
                        f"{seconds:.3f}", f"{kind}noise"], check=True)
        return voice_metrics.read_wav(path)[0]


def babble(length, rate):
    voices = ("slt", "rms", "kal16", "awb")
    total = np.zeros(length)
    rng = np.random.default_rng(5)
    for k, voice in enumerate(voices):
        talk = np.concatenate([voice_scenarios.flite(voice, voice_scenarios.TEXTS[(k + j) % 3], rate)
                               for j in range(3)])
        if voice == "awb":
            talk = np.interp(np.arange(0, len(talk), 1.1), np.arange(len(talk)), talk)
        talk = np.roll(np.resize(talk, length), int(rng.integers(0, length)))
        total += talk / np.sqrt(np.mean(np.square(talk)))
    return total


def make(args):
    os.makedirs(args.folder, exist_ok=True)
    clean = clean_speech(args.rate)
    if args.noise == "babble":
        noise = babble(len(clean), args.rate)
    else:
        noise = sox_noise(args.noise, len(clean) / args.rate + 0.1, args.rate)[: len(clean)]
    noise_rms = 32768.0 * 10.0 ** ((SPEECH_DBFS - args.snr) / 20.0)
    noise = noise * noise_rms / np.sqrt(np.mean(np.square(noise)))
    voice_scenarios.write_wav(os.path.join(args.folder, "clean.wav"), clean, args.rate)
    voice_scenarios.write_wav(os.path.join(args.folder, "noisy.wav"), clean + noise, args.rate)
    return 0


def frames(n, rate):
    size = int(FRAME_SECONDS * rate)
    return [(a, a + size) for a in range(0, n - size + 1, size)]


def segsnr(x, clean, spans):
    values = []
    for a, b in spans:
        signal = np.sum(np.square(clean[a:b]))
        error = np.sum(np.square(x[a:b] - clean[a:b]))
        snr = 35.0 if error <= 0 else 10.0 * np.log10(signal / error)
        values.append(min(35.0, max(-10.0, snr)))
    return float(np.mean(values))


def active_level(x, blocks):
    energy = sum(np.sum(np.square(x[a:b])) for a, b in blocks)
    return float(voice_metrics.dbfs(energy, sum(b - a for a, b in blocks)))


def measure(args):
    (clean, noisy, out), rate = voice_metrics.load([args.clean, args.noisy, args.out])
    lag = voice_metrics.estimate_lag(out, clean, rate, 0.0) if args.lag is None else args.lag
    out = out[lag:]
    n = min(len(clean), len(noisy), len(out))
    clean, noisy, out = clean[:n], noisy[:n], out[:n]
    spans = frames(n, rate)
    levels = np.array([voice_metrics.dbfs(np.sum(np.square(clean[a:b])), b - a) for a, b in spans])
    floor = max(-60.0, np.max(levels) - 40.0)
    active = [s for s, level in zip(spans, levels) if level > floor]
    pauses = [(a, b) for a, b in spans if a >= rate and not np.any(clean[a:b])]
    pause_noisy = sum(np.sum(np.square(noisy[a:b])) for a, b in pauses)
    pause_out = sum(np.sum(np.square(out[a:b])) for a, b in pauses)
    blocks = voice_metrics.voice_blocks(clean, rate)
    result = {
        "lag": int(lag),
        "segsnr_in_db": segsnr(noisy, clean, active),
        "segsnr_out_db": segsnr(out, clean, active),
        "pause_reduction_db": float(10.0 * np.log10(pause_noisy / max(pause_out, 1e-9))),
        "speech_level_db": active_level(out, blocks),
        "clean_level_db": active_level(clean, blocks),
    }
    result["segsnr_gain_db"] = result["segsnr_out_db"] - result["segsnr_in_db"]
    print(json.dumps(result))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("make")
    p.add_argument("--noise", choices=("white", "pink", "brown", "babble"), required=True)
    p.add_argument("--snr", type=float, required=True)
    p.add_argument("--rate", type=int, default=16000)
    p.add_argument("folder")
    p = sub.add_parser("measure")
    p.add_argument("--clean", required=True)
    p.add_argument("--noisy", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--lag", type=int)
    args = parser.parse_args()
    try:
        return make(args) if args.command == "make" else measure(args)
    except voice_metrics.InputError as error:
        print(f"ns_scenario: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
