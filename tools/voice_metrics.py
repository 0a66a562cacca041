#!/usr/bin/python3
"""Measures an echo canceller's output against the scenarios of tools/voice_scenarios.py.

Run with /usr/bin/python3 (numpy, scipy). Every signal is a 16-bit mono WAV file; `out` is the
canceller's output for the microphone signal `mic` (near.wav), `lag` samples late (default 0).

Subcommands:
  erle --mic MIC --out OUT [--far FAR] [--voice VOICE] [--from S] [--to S] [--lag N] [--json]
      ERLE = 10 log10(sum mic^2 / sum out^2) over each whole second of far single talk: seconds
      in which FAR (when given) has an RMS above -50 dBFS and VOICE (when given) is silent (RMS
      below -70 dBFS). Prints one line per such second from S (default 0) up to S (default: the
      end), then "mean_erle_db X" (the mean of the per-second values) and "seconds N".
  voice --mic MIC --out OUT --voice VOICE [--lag N|auto] [--json]
      The near voice in MIC and OUT over the blocks (100 ms) in which VOICE is active (RMS above
      -60 dBFS and within 30 dB of its loudest block): "mic_voice_dbfs" and "out_voice_dbfs", the
      level of each signal's projection on the clean voice, block by block; "voice_drop_db", the
      difference; "snr_db" = 10 log10(sum voice^2 / sum (out - voice)^2) over those blocks;
      "lag" the lag used. With --lag auto (the default) the lag is where the cross-correlation
      of OUT with the active voice peaks, from -10 ms to 250 ms (cancellers delay their output
      by a block or so).

With --json the results go to stdout as one JSON object instead. The functions (read_wav,
erle_per_second, mean_erle, voice_blocks, voice_level_dbfs, voice_drop_db, snr_db,
estimate_lag) may be
imported; they take float sample arrays in 16-bit units. Exit status 2 on refused input (a
missing or unreadable file, rates that differ, a file that is not mono).
"""
import argparse
import json
import sys

import numpy as np
from scipy.io import wavfile

FULL_SCALE = 32768.0
FAR_ACTIVE_DBFS = -50.0
VOICE_SILENT_DBFS = -70.0
VOICE_ACTIVE_DBFS = -60.0
VOICE_RANGE_DB = 30.0
BLOCK_SECONDS = 0.1


class InputError(Exception):
    pass


def read_wav(path):
    """(samples as float64 in 16-bit units, rate) of a 16-bit mono WAV file."""
    try:
        rate, x = wavfile.read(path)
    except (OSError, ValueError) as error:
        raise InputError(f"{path}: {error}") from error
    if x.ndim != 1:
        raise InputError(f"{path}: {x.shape[1]} channels, mono expected")
    if x.dtype != np.int16:
        raise InputError(f"{path}: {x.dtype} samples, 16-bit expected")
    return x.astype(np.float64), rate


def dbfs(energy, count):
    """The RMS level, in dB full scale, of `count` samples holding `energy` (-inf for none)."""
    if count <= 0 or energy <= 0:
        return float("-inf")
    return 10.0 * np.log10(energy / count / FULL_SCALE ** 2)


def aligned(mic, out, lag):
    """mic and out cut to their common length, out moved `lag` samples earlier."""
    out = out[lag:] if lag >= 0 else np.concatenate([np.zeros(-lag), out])
    n = min(len(mic), len(out))
    return mic[:n], out[:n]


def erle_per_second(mic, out, rate, far=None, voice=None, lag=0):
    """{second: ERLE in dB} over the whole seconds of far single talk (see the module text).
    A second whose output is all zero is left out (no finite value)."""
    mic, out = aligned(mic, out, lag)
    result = {}
    for second in range(len(mic) // rate):
        span = slice(second * rate, (second + 1) * rate)
        if far is not None and dbfs(np.sum(np.square(far[span])), rate) < FAR_ACTIVE_DBFS:
            continue
        if voice is not None and dbfs(np.sum(np.square(voice[span])), rate) >= VOICE_SILENT_DBFS:
            continue
        mic_energy = np.sum(np.square(mic[span]))
        out_energy = np.sum(np.square(out[span]))
        if mic_energy > 0 and out_energy > 0:
            result[second] = 10.0 * np.log10(mic_energy / out_energy)
    return result


def mean_erle(mic, out, rate, first=0, last=None, far=None, voice=None, lag=0):
    """(mean ERLE in dB, seconds counted) over the seconds `first` <= s < `last` of
    erle_per_second; (nan, 0) when none counts."""
    values = [v for s, v in erle_per_second(mic, out, rate, far, voice, lag).items()
              if s >= first and (last is None or s < last)]
    return (float(np.mean(values)) if values else float("nan")), len(values)


def voice_blocks(voice, rate):
    """The (start, end) sample spans of the 100 ms blocks in which `voice` is active."""
    size = max(1, int(round(BLOCK_SECONDS * rate)))
    spans = [(a, min(a + size, len(voice))) for a in range(0, len(voice), size)]
    levels = np.array([dbfs(np.sum(np.square(voice[a:b])), b - a) for a, b in spans])
    if not len(spans) or not np.isfinite(levels).any():
        return []
    floor = max(VOICE_ACTIVE_DBFS, np.max(levels) - VOICE_RANGE_DB)
    return [span for span, level in zip(spans, levels) if level > floor]


def voice_level_dbfs(signal, voice, blocks):
    """The level of `signal`'s projection on `voice`, block by block, over `blocks`."""
    energy, count = 0.0, 0
    for a, b in blocks:
        v, s = voice[a:b], signal[a:b]
        vv = np.dot(v, v)
        if vv > 0:
            energy += np.dot(s, v) ** 2 / vv
        count += b - a
    return dbfs(energy, count)


def voice_drop_db(mic, out, voice, rate, lag=0):
    """(mic voice level, out voice level, drop) in dB: see voice_level_dbfs."""
    mic, out = aligned(mic, out, lag)
    voice = voice[: len(mic)]
    blocks = voice_blocks(voice, rate)
    at_mic = voice_level_dbfs(mic, voice, blocks)
    at_out = voice_level_dbfs(out, voice, blocks)
    return at_mic, at_out, at_mic - at_out


def snr_db(out, voice, rate, lag=0):
    """10 log10(sum voice^2 / sum (out - voice)^2) over the voice's active blocks."""
    voice, out = aligned(voice, out, lag)
    blocks = voice_blocks(voice, rate)
    signal = sum(np.sum(np.square(voice[a:b])) for a, b in blocks)
    error = sum(np.sum(np.square(out[a:b] - voice[a:b])) for a, b in blocks)
    if signal <= 0:
        return float("nan")
    return float("inf") if error <= 0 else 10.0 * np.log10(signal / error)


def estimate_lag(out, voice, rate, earliest_s=-0.01, latest_s=0.25):
    """The lag (samples, out late when positive) at which out correlates best with the voice
    over its active blocks; 0 when the voice has none."""
    blocks = voice_blocks(voice, rate)
    if not blocks:
        return 0
    active = np.zeros(len(voice))
    for a, b in blocks:
        active[a:b] = voice[a:b]
    n = min(len(out), len(active))
    size = 1 << int(np.ceil(np.log2(2 * n)))
    corr = np.fft.irfft(np.fft.rfft(out[:n], size) * np.conj(np.fft.rfft(active[:n], size)), size)
    lags = np.arange(int(np.floor(earliest_s * rate)), int(np.ceil(latest_s * rate)) + 1)
    return int(lags[np.argmax(np.abs(corr[lags % size]))])


def load(paths):
    """The signals of `paths` (None stays None) and their common rate."""
    signals, rates = [], set()
    for path in paths:
        if path is None:
            signals.append(None)
            continue
        x, rate = read_wav(path)
        signals.append(x)
        rates.add(rate)
    if len(rates) != 1:
        raise InputError(f"sample rates differ: {sorted(rates)}")
    return signals, rates.pop()


def report(values, as_json, lines):
    if as_json:
        print(json.dumps(values))
    else:
        for line in lines:
            print(line)


def erle_command(args):
    (mic, out, far, voice), rate = load([args.mic, args.out, args.far, args.voice])
    seconds = erle_per_second(mic, out, rate, far, voice, args.lag)
    chosen = {s: v for s, v in seconds.items()
              if s >= args.first and (args.last is None or s < args.last)}
    mean = float(np.mean(list(chosen.values()))) if chosen else float("nan")
    lines = [f"second {s} erle_db {v:.2f}" for s, v in chosen.items()]
    lines += [f"mean_erle_db {mean:.2f}", f"seconds {len(chosen)}"]
    report({"per_second": {str(s): v for s, v in chosen.items()}, "mean_erle_db": mean,
            "seconds": len(chosen)}, args.json, lines)
    return 0


def voice_command(args):
    (mic, out, voice), rate = load([args.mic, args.out, args.voice])
    lag = estimate_lag(out, voice, rate) if args.lag == "auto" else int(args.lag)
    at_mic, at_out, drop = voice_drop_db(mic, out, voice, rate, lag)
    snr = snr_db(out, voice, rate, lag)
    values = {"mic_voice_dbfs": at_mic, "out_voice_dbfs": at_out, "voice_drop_db": drop,
              "snr_db": snr, "lag": lag}
    report(values, args.json, [f"{k} {v:.2f}" if isinstance(v, float) else f"{k} {v}"
                               for k, v in values.items()])
    return 0


def lag_argument(text):
    if text == "auto":
        return text
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number or auto: {text}") from None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)

    def common(p):
        p.add_argument("--mic", required=True)
        p.add_argument("--out", required=True)
        p.add_argument("--json", action="store_true")

    p = sub.add_parser("erle")
    common(p)
    p.add_argument("--lag", type=int, default=0)
    p.add_argument("--far")
    p.add_argument("--voice")
    p.add_argument("--from", dest="first", type=int, default=0)
    p.add_argument("--to", dest="last", type=int, default=None)
    p.set_defaults(run=erle_command)

    p = sub.add_parser("voice")
    common(p)
    p.add_argument("--lag", type=lag_argument, default="auto")
    p.add_argument("--voice", required=True)
    p.set_defaults(run=voice_command)

    args = parser.parse_args()
    try:
        return args.run(args)
    except InputError as error:
        print(f"voice_metrics: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
