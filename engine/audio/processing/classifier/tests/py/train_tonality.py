#!/usr/bin/python3
"""Trains the music and the speech network of the classifier and writes TonalityWeights.cpp.

  train_tonality.py --dump BUILD/engine/audio/processing/classifier/zanfo_tonality_feature_dump
                    [--out engine/audio/processing/classifier/TonalityWeights.cpp] [--seed 1]

Material (tonality_material.py), synthetic only: flite speech of the voices slt, rms and kal16
speaking the texts below (none of them used by the tests), each varied by sox tempo (0.8-1.25)
and pitch (+-300 cents), in scenes with pauses, clean or in sox synth white, pink or brown noise
at 0-30 dB SNR; sox synth music (chords, arpeggios, plucked tones, tremolo, chorus for a slight
vibrato, percussive bursts), clean or in noise; noise alone. The split is by source: the last two
texts, the last six music pieces and the last three noise scenes are validation only.
Features come from the library itself through the dumper (16 kHz, 10 ms frames), so training and
run time agree bit for bit. Normalisation: the training set's mean and standard deviation.
Network: dense 25 -> 32 (tanh), a gated recurrent layer of 24 states trained as a leaky
integrator (update gates fixed by their biases at 127 and 64, reset unused, recurrent weights 0,
candidate weights trained), dense 24 -> 1 (sigmoid). Weights are kept in [-1, 127/128] while
training and stored as round(128 w). Adam on the whole set, balanced cross-entropy.
Labels: music scenes are music, everything else is not; speech blocks within 12 dB of the
clip's active level are speech, blocks 40 dB or more below it (pauses) and all noise and music
blocks are not; blocks between are left out.
Run time: about five minutes on four cores; the output is the same on every run (sox -R, seeded
numpy). /usr/bin/python3 with numpy and scipy; clang-format-14 lays out the file when present.
"""
import argparse
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from scipy.signal import lfilter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tonality_material as tm  # noqa: E402

VOICES = ("slt", "rms", "kal16")
TEXTS = (
    "The little red boat drifted slowly toward the sandy shore.",
    "Could you bring two cups of tea and a plate of biscuits?",
    "Every winter the village lights a large fire in the square.",
    "My brother painted the fence green, but it looked terrible.",
    "Turn right at the bakery and you will see the library.",
    "Numbers like seven, forty two and ninety nine are easy to read.",
    "She whispered the answer, and nobody in the room heard it.",
    "Fresh snow covered the mountain road early this morning.",
    "We should finish the report before the meeting on Thursday.",
    "The old clock in the hallway stopped at a quarter past three.",
    "Bright yellow flowers grow along the edge of the garden path.",
    "Listen carefully, because I will only say this one time.",
)
VALIDATION_TEXTS = 2
MUSIC_PIECES = 40
VALIDATION_MUSIC = 6
NOISE_SCENES = 14
VALIDATION_NOISE = 3
GATE_BIASES = np.array([127] * 12 + [64] * 12)


def make_clip(job):
    voice, text_index, variant, seed = job
    rng = np.random.default_rng(seed)
    tempo = 1.0 if variant == 0 else float(rng.uniform(0.8, 1.25))
    pitch = 0.0 if variant == 0 else float(rng.uniform(-300, 300))
    return tm.speech_clip(voice, TEXTS[text_index], tempo, pitch)


def speech_scene(clips, seed):
    """Clips with pauses, at a random level, clean or in noise. Returns (mix, clean, active dB)."""
    rng = np.random.default_rng(seed)
    parts = [np.zeros(int(tm.RATE * rng.uniform(0.3, 0.8)))]
    for clip in clips:
        parts += [clip, np.zeros(int(tm.RATE * rng.uniform(0.3, 1.2)))]
    clean = np.concatenate(parts)
    active = np.concatenate(clips)
    level = float(rng.uniform(-32, -16))
    clean = tm.scale_to(clean, level, active)
    mix = clean.copy()
    if rng.random() < 0.8:
        kind = tm.NOISES[int(rng.integers(0, 3))]
        snr = float(rng.uniform(0, 30))
        mix = mix + tm.noise(kind, len(mix), seed) * 32768.0 * 10 ** ((level - snr) / 20)
    return mix, clean, level


def music_scene(index):
    rng = np.random.default_rng(1000 + index)
    x = tm.music_piece(8.0, 1000 + index)
    x = tm.scale_to(x, float(rng.uniform(-35, -14)))
    if rng.random() < 0.35:
        kind = tm.NOISES[int(rng.integers(0, 3))]
        snr = float(rng.uniform(10, 30))
        x = x + tm.noise(kind, len(x), 2000 + index) * tm.rms(x) * 10 ** (-snr / 20)
    return x


def noise_scene(index):
    rng = np.random.default_rng(3000 + index)
    kind = tm.NOISES[index % 3]
    n = int(tm.RATE * 6)
    return tm.noise(kind, n, 3000 + index) * 32768.0 * 10 ** (float(rng.uniform(-65, -25)) / 20)


def dump(job):
    binary, folder, name, x = job
    raw = os.path.join(folder, name + ".raw")
    out = os.path.join(folder, name + ".f32")
    tm.write_raw(raw, x)
    subprocess.run([binary, raw, out], check=True)
    return tm.read_features(out)[0]


class Sequences:
    """Padded sequences: x [S, T, 25], music and speech targets and weights [S, T]."""

    def __init__(self, items):
        length = max(len(f) for f, *_ in items)
        s = len(items)
        self.x = np.zeros((s, length, 25))
        self.y = {"music": np.zeros((s, length)), "speech": np.zeros((s, length))}
        self.w = {"music": np.zeros((s, length)), "speech": np.zeros((s, length))}
        for i, (f, ym, wm, ys, ws) in enumerate(items):
            n = len(f)
            self.x[i, :n] = f
            self.y["music"][i, :n], self.w["music"][i, :n] = ym, wm
            self.y["speech"][i, :n], self.w["speech"][i, :n] = ys, ws


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


GATES = sigmoid(GATE_BIASES / 128.0)


def forward(p, x):
    a0 = np.tanh(x @ p["w0"] + p["b0"])
    c = np.tanh(a0 @ p["wc"] + p["bc"])
    h = np.empty_like(c)
    for i, z in enumerate(GATES):
        h[:, :, i] = lfilter([1 - z], [1, -z], c[:, :, i], axis=1)
    y = sigmoid(h @ p["w2"] + p["b2"])[:, :, 0]
    return a0, c, h, y


def loss_and_grads(p, x, target, weight):
    a0, c, h, y = forward(p, x)
    eps = 1e-7
    total = np.sum(weight)
    loss = -np.sum(weight * (target * np.log(y + eps) + (1 - target) * np.log(1 - y + eps))) / total
    dz = (weight * (y - target) / total)[:, :, None]
    g = {"w2": np.einsum("sti,stj->ij", h, dz), "b2": dz.sum(axis=(0, 1))}
    dh = dz @ p["w2"].T
    dc = np.empty_like(dh)
    for i, z in enumerate(GATES):
        back = lfilter([1], [1, -z], dh[:, ::-1, i], axis=1)[:, ::-1]
        dc[:, :, i] = (1 - z) * back
    dc *= 1 - c * c
    g["wc"] = np.einsum("sti,stj->ij", a0, dc)
    g["bc"] = dc.sum(axis=(0, 1))
    da = (dc @ p["wc"].T) * (1 - a0 * a0)
    g["w0"] = np.einsum("sti,stj->ij", x, da)
    g["b0"] = da.sum(axis=(0, 1))
    return loss, g


def quantize(p):
    return {k: np.clip(np.round(v * 128), -128, 127) / 128 for k, v in p.items()}


def train(data, task, seed, steps):
    rng = np.random.default_rng(seed)
    p = {"w0": rng.normal(0, 0.3, (25, 32)), "b0": np.zeros(32),
         "wc": rng.normal(0, 0.3, (32, 24)), "bc": np.zeros(24),
         "w2": rng.normal(0, 0.3, (24, 1)), "b2": np.zeros(1)}
    y, w = data.y[task], data.w[task].copy()
    positive = np.sum(w * y)
    negative = np.sum(w * (1 - y))
    w = w * np.where(y > 0.5, 0.5 / max(positive, 1), 0.5 / max(negative, 1)) * np.sum(w)
    m = {k: np.zeros_like(v) for k, v in p.items()}
    v2 = {k: np.zeros_like(v) for k, v in p.items()}
    for step in range(1, steps + 1):
        # Quantisation-aware in the last quarter: gradients at the rounded weights.
        at = quantize(p) if step > 3 * steps // 4 else p
        loss, g = loss_and_grads(at, data.x, y, w)
        rate = 0.01 if step < steps // 2 else 0.003
        for k in p:
            m[k] = 0.9 * m[k] + 0.1 * g[k]
            v2[k] = 0.999 * v2[k] + 0.001 * g[k] ** 2
            p[k] -= rate * (m[k] / (1 - 0.9 ** step)) / (np.sqrt(v2[k] / (1 - 0.999 ** step)) + 1e-8)
            np.clip(p[k], -1.0, 127 / 128, out=p[k])
        if step % 200 == 0:
            print(f"{task} step {step} loss {loss:.4f}", flush=True)
    return quantize(p)


def report(p, data, task, name):
    y = forward(p, data.x)[3]
    t, w = data.y[task], data.w[task]
    pos = (w > 0) & (t > 0.5)
    neg = (w > 0) & (t < 0.5)
    print(f"{name} {task}: positives >= 0.85: {np.mean(y[pos] >= 0.85):.3f}, "
          f"negatives < 0.35: {np.mean(y[neg] < 0.35):.3f}", flush=True)


def c_array(kind, name, values, per_line):
    lines = [f"const {kind} {name}[{len(values)}] = {{"]
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(values[i:i + per_line]) + ",")
    return "\n".join(lines + ["};", ""])


def emit(path, nets, mean, scale):
    out = ["// Generated by engine/audio/processing/classifier/tests/py/train_tonality.py (seeded);",
           "// do not edit. Int8 weights and biases scaled by 1/128; feature means and scales of the",
           "// training set.",
           '#include "engine/audio/processing/classifier/TonalityNetwork.h"', "",
           "namespace zanfo_apm {", "", "namespace tonality_weights {", ""]
    floats = [f"{v:.9g}f" for v in mean]
    out.append(c_array("float", "kFeatureMean", floats, 5))
    out.append(c_array("float", "kFeatureScale", [f"{v:.9g}f" for v in scale], 5))
    for task, p in nets.items():
        q = {k: np.round(v * 128).astype(int) for k, v in p.items()}
        w1 = np.zeros((32, 72), dtype=int)
        w1[:, 48:] = q["wc"]
        b1 = np.concatenate([GATE_BIASES, np.zeros(24, dtype=int), q["bc"]])
        arrays = {"B0": q["b0"], "W0": q["w0"].reshape(-1), "B1": b1, "W1": w1.reshape(-1),
                  "U1": np.zeros(24 * 72, dtype=int), "B2": q["b2"], "W2": q["w2"].reshape(-1)}
        for key, values in arrays.items():
            out.append(c_array("int8_t", f"k{task.capitalize()}{key}", [str(int(v)) for v in values], 16))
    out += ["}  // namespace tonality_weights", ""]
    for task in nets:
        t = f"tonality_weights::k{task.capitalize()}"
        out += [f"const TonalityNetworkWeights kTonality{task.capitalize()}Network = {{",
                "    tonality_weights::kFeatureMean,",
                "    tonality_weights::kFeatureScale,",
                f"    {{{t}B0, {t}W0, 25, 32, 0}},",
                f"    {{{t}B1, {t}W1, {t}U1, 32, 24}},",
                f"    {{{t}B2, {t}W2, 24, 1, 1}},",
                "};", ""]
    out.append("}  // namespace zanfo_apm")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
    style = os.path.join(os.path.dirname(os.path.abspath(__file__)), *[".."] * 6, ".clang-format")
    if shutil.which("clang-format-14"):
        subprocess.run(["clang-format-14", f"-style=file:{style}", "-i", path], check=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--dump", required=True)
    parser.add_argument("--out", default=os.path.join(here, "..", "..", "TonalityWeights.cpp"))
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--steps", type=int, default=400)
    args = parser.parse_args()

    with multiprocessing.Pool(4) as pool:
        jobs = [(v, t, k, args.seed * 100000 + 100 * i + 10 * t + k)
                for i, v in enumerate(VOICES) for t in range(len(TEXTS)) for k in range(3)]
        clips = dict(zip([(v, t, k) for v, t, k, _ in jobs], pool.map(make_clip, jobs)))
        musics = pool.map(music_scene, range(MUSIC_PIECES))
        noises = pool.map(noise_scene, range(NOISE_SCENES))
        print(f"material: {len(clips)} clips, {len(musics)} pieces, {len(noises)} noise scenes",
              flush=True)

        rng = np.random.default_rng(args.seed)
        scenes = []  # (name, mix, clean, level, kind, validation)
        for split, texts in (("train", range(len(TEXTS) - VALIDATION_TEXTS)),
                             ("valid", range(len(TEXTS) - VALIDATION_TEXTS, len(TEXTS)))):
            keys = [(v, t, k) for v in VOICES for t in texts for k in range(3)]
            rng.shuffle(keys)
            for s in range(0, len(keys), 3):
                group = [clips[tuple(key)] for key in keys[s:s + 3]]
                mix, clean, level = speech_scene(group, int(rng.integers(1 << 30)))
                scenes.append((f"speech_{split}_{s}", mix, clean, level, "speech", split == "valid"))
        for i, x in enumerate(musics):
            scenes.append((f"music_{i}", x, None, 0, "music", i >= MUSIC_PIECES - VALIDATION_MUSIC))
        for i, x in enumerate(noises):
            scenes.append((f"noise_{i}", x, None, 0, "noise", i >= NOISE_SCENES - VALIDATION_NOISE))

        with tempfile.TemporaryDirectory() as folder:
            feats = pool.map(dump, [(args.dump, folder, s[0], s[1]) for s in scenes])

    items = {False: [], True: []}
    for (name, mix, clean, level, kind, valid), f in zip(scenes, feats):
        n = len(f)
        ym, wm = np.zeros(n), np.ones(n)
        ys, ws = np.zeros(n), np.ones(n)
        if kind == "music":
            ym[:] = 1
            wm[:8] = 0  # the first blocks see the start-up silence
        elif kind == "speech":
            act = tm.block_energy_db(clean, n) - level
            ys[act > -12] = 1
            ws[(act <= -12) & (act > -40)] = 0
            ws[:8] = 0
        items[valid].append((f, ym, wm, ys, ws))
    train_all = np.concatenate([f for f, *_ in items[False]])
    mean = train_all.mean(axis=0)
    scale = np.maximum(train_all.std(axis=0), 1e-3)
    for split in (False, True):
        items[split] = [((f - mean) / scale, *rest) for f, *rest in items[split]]
    train_set, valid_set = Sequences(items[False]), Sequences(items[True])
    print(f"blocks: train {sum(len(i[0]) for i in items[False])}, "
          f"validation {sum(len(i[0]) for i in items[True])}", flush=True)

    nets = {}
    for index, task in enumerate(("music", "speech")):
        nets[task] = train(train_set, task, args.seed + index, args.steps)
        report(nets[task], train_set, task, "train")
        report(nets[task], valid_set, task, "validation")
    emit(args.out, nets, mean, scale)
    print("wrote", os.path.abspath(args.out))


if __name__ == "__main__":
    main()
