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
  labelled [--snr-db S] [--seed K] [--rate R] [--labels FILE] OUT.wav
      Labelled speech for voice activity detection: texts 0 and 1 spoken by each of the four
      voices in turn, each utterance trimmed to its first and last sample within 50 dB of its
      peak, brought to RMS -20 dBFS (so every voice meets the noise at the same SNR) and
      followed by a gap drawn uniformly from 2 to 4 s (seeded with K), after a 3 s lead; pink
      noise (seeded with K + 1) whose RMS
      lies S dB (default 20) below the speech. With --labels, FILE receives JSON: {"rate": R,
      "snr_db": S, "segments": [[start, end], ...]} in samples, one per utterance.
  texts
      Lists the fixed texts with their numbers.
  room [--delay-ms D] [--rt60 T] [--seed K] [--rate R] OUT.wav
      The room response alone (see echo), its peak at -1 dBFS.
  echo [--seconds S] [--delay-ms D] [--rt60 T] [--echo-dbfs E] [--noise-dbfs D]
       [--double-talk] [--voice-dbfs V] [--seed K] [--rate R] FOLDER
      An echo scenario in FOLDER:
        far.wav      far speech: sentences of the voices slt and rms in turn, 0.25 s apart,
                     S seconds (default 30), RMS -20 dBFS over the whole file;
        echo.wav     far.wav through the room response, scaled to RMS E dBFS (default -20) over
                     the whole file: the clean echo;
        near.wav     the microphone: echo.wav plus white noise at D dBFS (default -60), plus,
                     with --double-talk, voice.wav;
        voice.wav    (--double-talk) the clean near voice as near.wav holds it: chunks of the
                     voice awb, 30 % of the file in all, spread evenly over its last two thirds
                     (10 ms fades), RMS V dBFS (default -20) over the chunks;
        room.wav     the room response (peak at -1 dBFS);
        scenario.json  rate, seconds, delay_ms, rt60_ms, echo_dbfs, noise_dbfs, seed, and
                     voice_segments: [[start, end], ...] in samples ([] without double talk).
      The room response is Gaussian noise (seeded with K) under an exponential envelope that
      falls 60 dB in T seconds (default 0.25), starting at the direct path D ms (default 40)
      and ending after T seconds; it is zero before the direct path. The microphone noise is
      drawn with seed K + 1.

Noise: with --noise-dbfs D, white Gaussian noise whose RMS is D dB relative to full scale
(32768) is added over the whole file, drawn from numpy's generator seeded with K (default 1), so
a scenario is the same file on every run. Samples are rounded and saturated to 16 bits.
Later tests extend this tool with further subcommands; keep each one small and seeded. The
functions (room_response, echo_scenario, flite, write_wav) may also be imported.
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


def dbfs_scale(x, dbfs):
    """The factor that brings the RMS of `x` to `dbfs` (1 for silence)."""
    rms = np.sqrt(np.mean(np.square(x))) if len(x) else 0.0
    return 32768.0 * 10.0 ** (dbfs / 20.0) / rms if rms > 0 else 1.0


def quantize(x):
    """`x` as the 16-bit file holds it."""
    return np.clip(np.round(x), -32768, 32767)


def room_response(rate, delay_ms=40.0, rt60=0.25, seed=1):
    """Decaying Gaussian noise: zero up to the direct path at `delay_ms`, then an envelope that
    falls 60 dB in `rt60` seconds, ending after `rt60` seconds. Unit energy."""
    delay = int(round(delay_ms * rate / 1000.0))
    length = max(1, int(round(rt60 * rate)))
    t = np.arange(length) / rate
    tail = np.random.default_rng(seed).normal(0.0, 1.0, length) * 10.0 ** (-3.0 * t / rt60)
    h = np.concatenate([np.zeros(delay), tail])
    return h / np.sqrt(np.sum(np.square(h)))


def convolve(x, h):
    """The linear convolution of x and h cut to len(x) (through numpy's real FFT)."""
    size = 1 << int(np.ceil(np.log2(len(x) + len(h))))
    y = np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(h, size), size)
    return y[: len(x)]


def far_speech(seconds, rate):
    """Sentences of slt and rms in turn, 0.25 s apart, cut to `seconds`, RMS -20 dBFS."""
    total = int(round(seconds * rate))
    gap = np.zeros(int(round(0.25 * rate)))
    clips = {}
    parts, length, turn = [], 0, 0
    while length < total:
        key = (("slt", "rms")[turn % 2], turn % len(TEXTS))
        if key not in clips:
            clips[key] = flite(key[0], TEXTS[key[1]], rate)
        parts += [clips[key], gap]
        length += len(clips[key]) + len(gap)
        turn += 1
    x = np.concatenate(parts)[:total]
    return quantize(x * dbfs_scale(x, -20.0))


def near_voice(seconds, rate, dbfs):
    """The double-talk voice (awb): chunks covering 30 % of `seconds`, spread evenly over the
    last two thirds, 10 ms fades; RMS `dbfs` over the chunks. Returns (signal, segments)."""
    total = int(round(seconds * rate))
    speech = np.concatenate([flite("awb", text, rate) for text in TEXTS])
    count = max(1, int(round(0.3 * seconds / 3.0)))
    chunk = int(round(0.3 * total / count))
    first = total // 3
    spacing = (total - first) // count
    fade = min(int(round(0.01 * rate)), chunk // 2)
    ramp = np.ones(chunk)
    ramp[:fade] = np.linspace(0.0, 1.0, fade, endpoint=False)
    ramp[chunk - fade:] = ramp[:fade][::-1]
    x = np.zeros(total)
    segments = []
    for index in range(count):
        start = first + index * spacing + max(0, (spacing - chunk) // 2)
        source = speech[(index * chunk) % max(1, len(speech) - chunk):][:chunk]
        x[start:start + len(source)] = source * ramp[: len(source)]
        segments.append([start, start + len(source)])
    active = np.concatenate([x[a:b] for a, b in segments])
    return quantize(x * dbfs_scale(active, dbfs)), segments


def echo_scenario(folder, seconds=30.0, rate=16000, delay_ms=40.0, rt60=0.25, echo_dbfs=-20.0,
                  noise_dbfs=-60.0, double_talk=False, voice_dbfs=-20.0, seed=1):
    """Writes the files of the `echo` subcommand into `folder`; returns the scenario record."""
    os.makedirs(folder, exist_ok=True)
    far = far_speech(seconds, rate)
    h = room_response(rate, delay_ms, rt60, seed)
    echo = convolve(far, h)
    echo = quantize(echo * dbfs_scale(echo, echo_dbfs))
    near = add_noise(echo, noise_dbfs, seed + 1)
    segments = []
    if double_talk:
        voice, segments = near_voice(seconds, rate, voice_dbfs)
        near = near + voice
        write_wav(os.path.join(folder, "voice.wav"), voice, rate)
    write_wav(os.path.join(folder, "far.wav"), far, rate)
    write_wav(os.path.join(folder, "echo.wav"), echo, rate)
    write_wav(os.path.join(folder, "near.wav"), near, rate)
    write_wav(os.path.join(folder, "room.wav"), h * (32767.0 * 10 ** (-1 / 20) / np.max(np.abs(h))),
              rate)
    record = {
        "rate": rate, "seconds": seconds, "delay_ms": delay_ms, "rt60_ms": rt60 * 1000.0,
        "echo_dbfs": echo_dbfs, "noise_dbfs": noise_dbfs, "seed": seed,
        "voice_segments": segments,
    }
    with open(os.path.join(folder, "scenario.json"), "w") as out:
        json.dump(record, out)
    return record


def pink_noise(count, seed):
    """Gaussian noise with a 1/f power spectrum (flat below 20 Hz at 16 kHz), unit RMS."""
    size = 1 << int(np.ceil(np.log2(max(count, 2))))
    spectrum = np.fft.rfft(np.random.default_rng(seed).normal(0.0, 1.0, size))
    f = np.arange(len(spectrum), dtype=np.float64)
    spectrum /= np.sqrt(np.maximum(f, size / 800.0))
    x = np.fft.irfft(spectrum, size)[:count]
    return x / np.sqrt(np.mean(np.square(x)))


def trim(clip):
    """`clip` cut to its first and last sample within 50 dB of its peak."""
    loud = np.flatnonzero(np.abs(clip) >= np.max(np.abs(clip)) * 10.0 ** (-50.0 / 20.0))
    return clip[loud[0]:loud[-1] + 1] if len(loud) else clip


def labelled_speech(rate, snr_db, seed):
    """The `labelled` signal: (samples, segments)."""
    gaps = np.random.default_rng(seed)
    parts = [np.zeros(int(round(3.0 * rate)))]
    position = len(parts[0])
    segments = []
    for text in (0, 1):
        for voice in VOICES:
            clip = trim(flite(voice, TEXTS[text], rate))
            clip = clip * dbfs_scale(clip, -20.0)
            segments.append([position, position + len(clip)])
            gap = np.zeros(int(round(gaps.uniform(2.0, 4.0) * rate)))
            parts += [clip, gap]
            position += len(clip) + len(gap)
    x = np.concatenate(parts)
    noise_rms = 32768.0 * 10.0 ** ((-20.0 - snr_db) / 20.0)
    return x + noise_rms * pink_noise(len(x), seed + 1), segments


def labelled(args):
    x, segments = labelled_speech(args.rate, args.snr_db, args.seed)
    write_wav(args.out, x, args.rate)
    if args.labels:
        with open(args.labels, "w") as out:
            json.dump({"rate": args.rate, "snr_db": args.snr_db, "segments": segments}, out)


def room(args):
    h = room_response(args.rate, args.delay_ms, args.rt60, args.seed)
    write_wav(args.out, h * (32767.0 * 10 ** (-1 / 20) / np.max(np.abs(h))), args.rate)


def echo(args):
    echo_scenario(args.out, args.seconds, args.rate, args.delay_ms, args.rt60, args.echo_dbfs,
                  args.noise_dbfs, args.double_talk, args.voice_dbfs, args.seed)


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

    def room_shape(p):
        p.add_argument("--delay-ms", type=float, default=40.0)
        p.add_argument("--rt60", type=float, default=0.25)

    p = sub.add_parser("room")
    room_shape(p)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--rate", type=int, default=16000)
    p.add_argument("out")
    p.set_defaults(run=room)

    p = sub.add_parser("echo")
    room_shape(p)
    p.add_argument("--seconds", type=float, default=30.0)
    p.add_argument("--echo-dbfs", type=float, default=-20.0)
    p.add_argument("--double-talk", action="store_true")
    p.add_argument("--voice-dbfs", type=float, default=-20.0)
    common(p)
    p.set_defaults(run=echo, noise_dbfs=-60.0)

    p = sub.add_parser("labelled")
    p.add_argument("--snr-db", type=float, default=20.0)
    p.add_argument("--labels")
    common(p)
    p.set_defaults(run=labelled)

    p = sub.add_parser("texts")
    p.set_defaults(run=texts)

    args = parser.parse_args()
    if getattr(args, "rate", 1) <= 0:
        parser.error("--rate must be positive")
    if getattr(args, "rt60", 1.0) <= 0 or getattr(args, "delay_ms", 0.0) < 0:
        parser.error("--rt60 must be positive and --delay-ms not negative")
    if getattr(args, "seconds", 1.0) <= 0:
        parser.error("--seconds must be positive")
    args.run(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
