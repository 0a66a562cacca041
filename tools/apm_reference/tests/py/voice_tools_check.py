#!/usr/bin/python3
"""Checks tools/voice_scenarios.py (the echo scenarios) and tools/voice_metrics.py.

Usage: voice_tools_check.py

Scenarios, for a table of rates, delays and double talk: every file is 16-bit mono at the rate
and of the asked length; far and echo sit at -20 dBFS; near.wav is echo + voice + white noise
at -60 dBFS; the echo is far.wav through room.wav, whose response is silent before the direct
path and decays 60 dB in 250 ms; the double-talk voice covers 30 % of the file in the segments
scenario.json names, at -20 dBFS over them, all in the last two thirds. The same seed gives the
same files, another seed another room and noise. Refused settings exit 2.

Metrics, on made signals with known answers: ERLE of attenuated copies, the seconds of far single
talk it counts, a lag; the near voice's drop, SNR and the lag found; refused inputs exit 2.
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import voice_metrics as vm  # noqa: E402
import voice_scenarios as vs  # noqa: E402

PYTHON = "/usr/bin/python3"
SCENARIOS = os.path.join(ROOT, "tools", "voice_scenarios.py")
METRICS = os.path.join(ROOT, "tools", "voice_metrics.py")

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def rms_dbfs(x):
    return 20 * np.log10(np.sqrt(np.mean(np.square(x))) / 32768.0)


def run(args):
    return subprocess.run([PYTHON] + args, capture_output=True, text=True)


def decay_time(h, rate):
    """RT60 from the Schroeder curve of h: the -5 to -25 dB slope, extended to 60 dB."""
    curve = np.cumsum(np.square(h)[::-1])[::-1]
    curve_db = 10 * np.log10(curve / curve[0] + 1e-30)
    a = np.argmax(curve_db <= -5)
    b = np.argmax(curve_db <= -25)
    return 60.0 * (b - a) / 20.0 / rate


# (rate, delay ms, double talk, seconds)
SCENARIO_CASES = [
    (16000, 40, True, 12),
    (32000, 180, False, 6),
    (8000, 400, True, 6),
]


def check_scenario(folder, rate, delay_ms, double_talk, seconds):
    name = f"{rate} Hz, {delay_ms} ms, double talk {double_talk}"
    with open(os.path.join(folder, "scenario.json")) as f:
        record = json.load(f)
    check(record["rate"] == rate and record["delay_ms"] == delay_ms and record["rt60_ms"] == 250,
          f"{name}: scenario.json {record}")
    signals = {}
    names = ["far", "echo", "near", "room"] + (["voice"] if double_talk else [])
    for part in names:
        x, r = vm.read_wav(os.path.join(folder, part + ".wav"))
        check(r == rate, f"{name}: {part}.wav rate {r}")
        signals[part] = x
    check(not os.path.exists(os.path.join(folder, "voice.wav")) or double_talk,
          f"{name}: voice.wav without double talk")
    for part in ["far", "echo", "near"] + (["voice"] if double_talk else []):
        check(len(signals[part]) == seconds * rate,
              f"{name}: {part}.wav length {len(signals[part])}")
    far, echo, near, room = signals["far"], signals["echo"], signals["near"], signals["room"]
    check(abs(rms_dbfs(far) + 20) < 0.1, f"{name}: far at {rms_dbfs(far):.2f} dBFS")
    check(abs(rms_dbfs(echo) + 20) < 0.1, f"{name}: echo at {rms_dbfs(echo):.2f} dBFS")
    voice = signals.get("voice", np.zeros_like(near))
    noise = near - echo - voice
    check(abs(rms_dbfs(noise) + 60) < 0.5, f"{name}: noise at {rms_dbfs(noise):.2f} dBFS")
    check(abs(np.mean(noise)) < 5, f"{name}: noise mean {np.mean(noise):.2f}")

    # The room: silent before the direct path, decaying 60 dB in 250 ms.
    delay = int(round(delay_ms * rate / 1000))
    first = int(np.argmax(np.abs(room) > 0))
    check(first == delay, f"{name}: room response starts at sample {first}, not {delay}")
    t60 = decay_time(room[delay:], rate)
    check(abs(t60 - 0.25) < 0.03, f"{name}: room decays 60 dB in {t60:.3f} s")
    # The echo is far.wav through room.wav (both as stored).
    made = vs.convolve(far, room)
    gain = np.dot(made, echo) / np.dot(made, made)
    error = echo - gain * made
    apart = rms_dbfs(error) - rms_dbfs(echo)
    check(apart < -60, f"{name}: echo differs from far through the room by {apart:.1f} dB")

    if double_talk:
        segments = record["voice_segments"]
        inside = np.zeros(len(voice), bool)
        for a, b in segments:
            inside[a:b] = True
        check(not np.any(voice[~inside]), f"{name}: voice outside its segments")
        share = np.sum(inside) / len(voice)
        check(abs(share - 0.3) < 0.01, f"{name}: voice covers {share:.3f} of the file")
        check(min(a for a, _ in segments) >= len(voice) // 3, f"{name}: voice in the first third")
        level = rms_dbfs(voice[inside])
        check(abs(level + 20) < 0.1, f"{name}: voice at {level:.2f} dBFS over its segments")
    else:
        check(record["voice_segments"] == [], f"{name}: voice segments without double talk")


def read_bytes(folder):
    return {f: open(os.path.join(folder, f), "rb").read() for f in sorted(os.listdir(folder))}


def check_scenarios(work):
    for rate, delay_ms, double_talk, seconds in SCENARIO_CASES:
        folder = os.path.join(work, f"s{rate}_{delay_ms}")
        args = [SCENARIOS, "echo", "--rate", str(rate), "--delay-ms", str(delay_ms),
                "--seconds", str(seconds), folder] + (["--double-talk"] if double_talk else [])
        made = run(args)
        check(made.returncode == 0, f"echo {args}: {made.stderr}")
        if made.returncode == 0:
            check_scenario(folder, rate, delay_ms, double_talk, seconds)

    # Seeding: the same seed gives the same files, another seed another room and noise.
    base = ["echo", "--seconds", "6", "--double-talk"]
    for folder, seed in (("a", 1), ("b", 1), ("c", 2)):
        made = run([SCENARIOS] + base + ["--seed", str(seed), os.path.join(work, folder)])
        check(made.returncode == 0, f"seed {seed}: {made.stderr}")
    a, b, c = (read_bytes(os.path.join(work, f)) for f in "abc")
    check(a == b, "the same seed gave different files")
    check(a["far.wav"] == c["far.wav"] and a["voice.wav"] == c["voice.wav"],
          "another seed changed the speech")
    check(a["room.wav"] != c["room.wav"] and a["near.wav"] != c["near.wav"],
          "another seed kept the room and noise")

    # The existing speech subcommand still answers as before.
    speech = os.path.join(work, "speech.wav")
    made = run([SCENARIOS, "speech", "--copies", "2", "--gap", "0.5", speech])
    check(made.returncode == 0 and vm.read_wav(speech)[1] == 16000, f"speech: {made.stderr}")

    for bad in (["--rt60", "0"], ["--delay-ms", "-5"], ["--seconds", "0"], ["--rate", "0"]):
        made = run([SCENARIOS, "echo"] + bad + [os.path.join(work, "bad")])
        check(made.returncode == 2 and not os.path.exists(os.path.join(work, "bad")),
              f"echo {bad}: exit {made.returncode}")


def write(path, x, rate=16000):
    vs.write_wav(path, x, rate)
    return path


def check_metrics(work):
    rate = 8000
    rng = np.random.default_rng(5)
    mic = rng.normal(0, 3000, 10 * rate)
    # ERLE of attenuated copies: (attenuation dB, lag samples)
    for db, lag in ((0.0, 0), (20.0, 0), (35.5, 0), (20.0, 37)):
        out = np.concatenate([np.zeros(lag), mic * 10 ** (-db / 20)])[: len(mic)]
        mean, count = vm.mean_erle(mic, out, rate, lag=lag)
        expected = 10 if lag == 0 else 9  # a lag leaves the last second short
        check(abs(mean - db) < 0.01 and count == expected,
              f"ERLE of a copy {db} dB down, lag {lag}: {mean:.3f} over {count} s")

    # Which seconds count: far silent in second 2, voice in second 3, output silent in second 4.
    far = rng.normal(0, 3000, len(mic))
    far[2 * rate:3 * rate] = 0
    voice = np.zeros(len(mic))
    voice[3 * rate + 100:3 * rate + 200] = 1000
    out = mic * 0.1
    out[4 * rate:5 * rate] = 0
    seconds = vm.erle_per_second(mic, out, rate, far, voice)
    check(sorted(seconds) == [0, 1, 5, 6, 7, 8, 9], f"far single-talk seconds {sorted(seconds)}")
    mean, count = vm.mean_erle(mic, out, rate, 5, 8, far, voice)
    check(count == 3 and abs(mean - 20) < 0.01, f"ERLE over seconds 5..7: {mean} over {count}")

    # The near voice: g times the voice, L samples late, plus noise uncorrelated with it.
    clean = np.zeros(len(mic))
    clean[rate:6 * rate] = rng.normal(0, 3000, 5 * rate)
    near = clean + mic
    for gain, lag in ((1.0, 0), (0.5, 64), (0.1, 160)):
        out = np.concatenate([np.zeros(lag), gain * clean + 0.01 * mic])[: len(mic)]
        found = vm.estimate_lag(out, clean, rate)
        check(found == lag, f"lag found {found}, made {lag}")
        _, _, drop = vm.voice_drop_db(near, out, clean, rate, found)
        check(abs(drop + 20 * np.log10(gain)) < 0.1, f"voice drop {drop:.2f} for gain {gain}")
    # SNR: the voice plus an error 12 dB below it.
    error = rng.normal(0, 3000 * 10 ** (-12 / 20), len(mic))
    snr = vm.snr_db(clean + error, clean, rate)
    check(abs(snr - 12) < 0.2, f"SNR {snr:.2f} for an error 12 dB down")

    # The command line.
    mic_path = write(os.path.join(work, "mic.wav"), mic, rate)
    out_path = write(os.path.join(work, "out.wav"), mic * 0.01, rate)
    voice_path = write(os.path.join(work, "voice.wav"), clean, rate)
    near_path = write(os.path.join(work, "near.wav"), near, rate)
    vout_path = write(os.path.join(work, "vout.wav"), 0.5 * clean + 0.01 * mic, rate)
    made = run([METRICS, "erle", "--mic", mic_path, "--out", out_path, "--from", "2", "--to", "6"])
    check(made.returncode == 0 and "mean_erle_db 40.0" in made.stdout
          and "seconds 4" in made.stdout,
          f"erle command: {made.stdout} {made.stderr}")
    made = run([METRICS, "voice", "--mic", near_path, "--out", vout_path, "--voice", voice_path,
                "--json"])
    values = json.loads(made.stdout) if made.returncode == 0 else {}
    check(abs(values.get("voice_drop_db", 0) - 6.02) < 0.1 and values.get("lag") == 0,
          f"voice command: {made.stdout} {made.stderr}")
    stereo = os.path.join(work, "stereo.wav")
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "2", "-b", "16", stereo, "trim", "0", "1"],
                   check=True)
    other_rate = write(os.path.join(work, "r16.wav"), mic, 16000)
    for args in (["--mic", mic_path, "--out", other_rate],
                 ["--mic", mic_path, "--out", stereo],
                 ["--mic", mic_path, "--out", os.path.join(work, "missing.wav")],
                 ["--mic", mic_path, "--out", SCENARIOS]):
        made = run([METRICS, "erle"] + args)
        check(made.returncode == 2 and "voice_metrics:" in made.stderr,
              f"erle {args}: exit {made.returncode} {made.stderr}")


def main():
    with tempfile.TemporaryDirectory() as work:
        check_scenarios(work)
        check_metrics(work)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
