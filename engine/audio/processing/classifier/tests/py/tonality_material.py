#!/usr/bin/python3
"""Synthetic material for the music/speech classifier: flite speech varied by sox tempo and pitch,
sox synth noise (white, pink, brown) and sox synth music (chords, arpeggios, plucked tones with
chorus and tremolo, percussive bursts). 16 kHz mono float arrays at the 16-bit scale; every
function is seeded. Imported by train_tonality.py and classifier_material.py; /usr/bin/python3
with numpy.
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), *[".."] * 6, "tools"))
import voice_scenarios  # noqa: E402

RATE = 16000
NOISES = ("whitenoise", "pinknoise", "brownnoise")


def sox_raw(args, channels=1, inputs=None):
    """Runs sox with `args` writing raw 16-bit mono (channels averaged) to stdout."""
    command = ["sox", "-R"] + (inputs or ["-n"]) + ["-r", str(RATE), "-c", str(channels), "-b", "16",
                                             "-e", "signed-integer", "-t", "raw", "-"] + args
    out = subprocess.run(command, check=True, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout
    x = np.frombuffer(out, dtype="<i2").astype(np.float64)
    return x.reshape(-1, channels).mean(axis=1)


def speech_clip(voice, text, tempo=1.0, pitch=0.0):
    """flite speech at 16 kHz, optionally through sox tempo and pitch (cents)."""
    x = voice_scenarios.flite(voice, text, RATE)
    if tempo == 1.0 and pitch == 0.0:
        return x
    raw = np.clip(np.round(x), -32768, 32767).astype("<i2").tobytes()
    command = ["sox", "-R", "-t", "raw", "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer",
               "-", "-t", "raw", "-"]
    if tempo != 1.0:
        command += ["tempo", "-s", f"{tempo:.3f}"]
    if pitch != 0.0:
        command += ["pitch", f"{pitch:.0f}"]
    out = subprocess.run(command, input=raw, check=True, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout
    return np.frombuffer(out, dtype="<i2").astype(np.float64)


def noise(kind, samples, seed):
    """sox synth noise, unit RMS."""
    x = sox_raw(["synth", f"{samples / RATE + 0.01:.4f}", kind, "vol", "0.5"])
    # sox's generator is not seeded per call: a seeded circular shift and sign keep runs distinct.
    rng = np.random.default_rng(seed)
    x = np.roll(x[:samples], int(rng.integers(0, samples))) * rng.choice([-1.0, 1.0])
    x = x - np.mean(x)
    return x / max(np.sqrt(np.mean(x * x)), 1e-9)


def rms(x):
    return float(np.sqrt(np.mean(x * x))) if len(x) else 0.0


def scale_to(x, dbfs, reference=None):
    ref = rms(x if reference is None else reference)
    return x * (32768.0 * 10.0 ** (dbfs / 20.0) / ref) if ref > 0 else x


NOTE_NAMES = 12


def note_hz(semitone):
    return 220.0 * 2.0 ** (semitone / 12.0)


def music_piece(seconds, seed):
    """One piece of sox synth music: a sequence of chords, arpeggios or plucked melodies with
    optional chorus or tremolo, over optional percussive bursts."""
    rng = np.random.default_rng(seed)
    style = ("chords", "arpeggio", "pluck", "mixed")[int(rng.integers(0, 4))]
    waves = ("sine", "triangle", "square", "sawtooth", "pluck")
    total = int(seconds * RATE)
    parts = []
    length = 0
    root = int(rng.integers(-9, 10))
    while length < total:
        kind = style if style != "mixed" else ("chords", "arpeggio", "pluck")[int(rng.integers(0, 3))]
        wave = waves[int(rng.integers(0, len(waves)))] if kind != "pluck" else "pluck"
        shape = [0, 4, 7] if rng.random() < 0.5 else [0, 3, 7]
        if rng.random() < 0.4:
            shape = shape + [10 if rng.random() < 0.5 else 12]
        base = root + int(rng.choice([0, 5, 7, -5, 2, 9]))
        if kind == "chords":
            dur = float(rng.uniform(0.4, 1.6))
            tones = []
            for s in shape:
                tones += [wave, f"{note_hz(base + s):.2f}"]
            args = ["synth", f"{dur:.3f}"] + tones + ["fade", "0.01", f"{dur:.3f}", "0.05"]
            channels = len(shape)
        else:
            step = float(rng.uniform(0.08, 0.3))
            count = int(rng.integers(4, 12))
            x = []
            for i in range(count):
                s = shape[i % len(shape)] + (12 if (i // len(shape)) % 2 else 0)
                if kind == "pluck":
                    s = int(rng.choice(shape)) + int(rng.choice([0, 12, -12, 2, 5]))
                x.append(sox_raw(["synth", f"{step:.3f}", wave, f"{note_hz(base + s):.2f}",
                                  "fade", "0.005", f"{step:.3f}", f"{step / 3:.3f}"]))
            piece = np.concatenate(x)
            parts.append(piece)
            length += len(piece)
            continue
        effects = []
        fx = rng.random()
        if fx < 0.3:
            effects = ["tremolo", f"{rng.uniform(3, 8):.1f}", f"{rng.uniform(20, 60):.0f}"]
        elif fx < 0.55:
            effects = ["chorus", "0.7", "0.9", "55", "0.4", "0.25", "2", "-t"]
        piece = sox_raw(args + effects, channels=channels)
        parts.append(piece)
        length += len(piece)
    x = np.concatenate(parts)[:total]
    if rng.random() < 0.5:
        # Percussive bursts: short decaying noise on a beat.
        beat = int(RATE * rng.uniform(0.25, 0.6))
        burst = sox_raw(["synth", "0.08", "whitenoise", "fade", "0", "0.08", "0.07"])
        drums = np.zeros(total)
        for start in range(0, total - len(burst), beat):
            drums[start:start + len(burst)] += burst
        x = x + drums * (rms(x) / max(rms(drums), 1e-9)) * rng.uniform(0.3, 1.0)
    return x


def block_energy_db(x, blocks):
    """dBFS of x over each analysed block k: samples [320k - 160, 320k + 160)."""
    out = np.full(blocks, -200.0)
    for k in range(blocks):
        a, b = max(0, 320 * k - 160), min(len(x), 320 * k + 160)
        if b > a:
            out[k] = 10 * np.log10(np.mean(x[a:b] ** 2) / 32768.0 ** 2 + 1e-20)
    return out


def write_raw(path, x):
    np.clip(np.round(x), -32768, 32767).astype("<i2").tofile(path)


def read_features(path):
    """The dumper's rows: (features [n, 25], valid [n], music [n], speech [n])."""
    rows = np.fromfile(path, dtype="<f4").reshape(-1, 28).astype(np.float64)
    return rows[:, :25], rows[:, 25], rows[:, 26], rows[:, 27]
