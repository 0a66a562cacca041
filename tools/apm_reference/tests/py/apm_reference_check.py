#!/usr/bin/python3
"""Checks zanfo_apm_reference on generated scenarios (tools/voice_scenarios.py), measured with
tools/voice_metrics.py.

Usage: apm_reference_check.py ZANFO_APM_REFERENCE

Echo cancellation, the default scenario (30 s at 16 kHz, direct path at 40 ms), delay 40 ms
given: the mean ERLE over seconds 5-30 of far single talk reaches 30 dB for `aec` and 22 dB for
`speex` (they reach about 38 and 29 dB); with double talk the near voice drops at most 8 dB
(about 5 and 1.5 dB) at an SNR above 0 dB against the clean voice (about 2.7 and 7 dB).

The 32 kHz scenario with the direct path at 180 ms, seconds 8-30: `aec` with the delay given,
and delay-agnostic with none, both above 20 dB (about 42 and 30 dB); `speex` with the delay
given above 20 dB (about 28 dB), with none below 10 dB (about 3 dB: the echo outruns its tail).

`agc` raises quiet speech by 8 dB or more within 10 s (less for a lower target) without
clipping; `ns` takes 10 dB or more off noise alone and keeps speech within 4 dB; `vad` prints
one decision per 20 ms, raised for most of speech and for little of quiet noise. Every output
keeps the input's rate and length. Refused inputs and settings exit 1 with a message and no
output; command-line errors exit 2.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import voice_metrics as vm  # noqa: E402
import voice_scenarios as vs  # noqa: E402

TOOL = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def rms_dbfs(x):
    return 20 * np.log10(np.sqrt(np.mean(np.square(x))) / 32768.0 + 1e-12)


def reference(args):
    return subprocess.run([TOOL] + args, capture_output=True, text=True)


def processed(name, args, out, like):
    """Runs the tool; the output samples when it succeeded and kept the rate and length of the
    file `like`, else None."""
    made = reference(args)
    check(made.returncode == 0, f"{name}: exit {made.returncode}: {made.stderr}")
    if made.returncode != 0:
        return None, made.stdout
    x, rate = vm.read_wav(out)
    y, like_rate = vm.read_wav(like)
    check(rate == like_rate and len(x) == len(y), f"{name}: {len(x)} samples at {rate} Hz")
    return x, made.stdout


def check_echo(work):
    single = os.path.join(work, "single")
    double = os.path.join(work, "double")
    vs.echo_scenario(single)
    vs.echo_scenario(double, double_talk=True)
    # (mode, ERLE floor dB)
    for mode, floor in (("aec", 30.0), ("speex", 22.0)):
        out = os.path.join(single, f"{mode}.wav")
        x, stdout = processed(mode, [mode, f"{single}/far.wav", f"{single}/near.wav", out, "40"],
                              out, f"{single}/near.wav")
        if x is None:
            continue
        mic, rate = vm.read_wav(f"{single}/near.wav")
        far, _ = vm.read_wav(f"{single}/far.wav")
        erle, seconds = vm.mean_erle(mic, x, rate, 5, 30, far)
        print(f"{mode}: ERLE {erle:.1f} dB over {seconds} s")
        check(erle >= floor and seconds == 25, f"{mode}: ERLE {erle:.1f} dB over {seconds} s")
        if mode == "aec":
            check("library_erle_db" in stdout, f"aec prints no library metrics: {stdout}")

        out = os.path.join(double, f"{mode}.wav")
        x, _ = processed(f"{mode} double talk",
                         [mode, f"{double}/far.wav", f"{double}/near.wav", out, "40"], out,
                         f"{double}/near.wav")
        if x is None:
            continue
        mic, _ = vm.read_wav(f"{double}/near.wav")
        voice, _ = vm.read_wav(f"{double}/voice.wav")
        lag = vm.estimate_lag(x, voice, rate)
        _, _, drop = vm.voice_drop_db(mic, x, voice, rate, lag)
        snr = vm.snr_db(x, voice, rate, lag)
        print(f"{mode} double talk: voice drop {drop:.1f} dB, SNR {snr:.1f} dB, lag {lag}")
        check(drop <= 8.0 and snr > 0.0,
              f"{mode} double talk: drop {drop:.1f} dB, SNR {snr:.1f} dB")

    # A long direct path at 32 kHz: the delay given, or the library's own estimate; speexdsp's
    # tail (168 ms at 32 kHz) holds the echo only with the far end held back.
    far_path = os.path.join(work, "far180")
    vs.echo_scenario(far_path, rate=32000, delay_ms=180)
    # (name, arguments before the files, arguments after, ERLE floor, ERLE ceiling)
    cases = [
        ("aec, 180 ms given", ["aec"], ["180"], 20.0, None),
        ("aec, delay-agnostic", ["aec", "--delay-agnostic"], [], 20.0, None),
        ("speex, 180 ms given", ["speex"], ["180"], 20.0, None),
        ("speex, no delay", ["speex"], [], None, 10.0),
    ]
    for name, before, after, floor, ceiling in cases:
        out = os.path.join(far_path, "out.wav")
        files = [f"{far_path}/far.wav", f"{far_path}/near.wav", out]
        x, _ = processed(name, before + files + after, out, f"{far_path}/near.wav")
        if x is None:
            continue
        mic, rate = vm.read_wav(f"{far_path}/near.wav")
        erle, seconds = vm.mean_erle(mic, x, rate, 8, 30)
        print(f"{name}: ERLE {erle:.1f} dB over {seconds} s")
        check((floor is None or erle >= floor) and (ceiling is None or erle < ceiling),
              f"{name}: ERLE {erle:.1f} dB")


def check_gain_and_noise(work):
    rate = 16000
    speech = vs.far_speech(6, rate)
    noise = np.random.default_rng(3).normal(0, 32768 * 10 ** (-45 / 20), 8 * rate)

    # Quiet speech (-40 dBFS): the gain grows to 8 dB or more over its last 2 s with the
    # defaults (target 3 dB below full scale); a lower target raises less.
    quiet = os.path.join(work, "quiet.wav")
    vs.write_wav(quiet, vs.far_speech(10, rate) * 10 ** (-20 / 20), rate)
    rises = {}
    for target in ("3", "10"):
        out = os.path.join(work, f"agc{target}.wav")
        x, _ = processed(f"agc {target}", ["agc", quiet, out, target], out, quiet)
        if x is not None:
            rises[target] = rms_dbfs(x[8 * rate:]) - rms_dbfs(vm.read_wav(quiet)[0][8 * rate:])
            check(np.max(np.abs(x)) < 32767, f"agc {target}: clipped")
    print("agc rises:", rises)
    check(rises.get("3", 0) >= 8.0 and rises.get("10", 99) <= rises.get("3", 0) - 2.0,
          f"agc: rises {rises}")

    noisy = os.path.join(work, "noisy.wav")
    # Speech in noise, then 2 s of noise alone.
    vs.write_wav(noisy, np.concatenate([speech, np.zeros(2 * rate)]) + noise, rate)
    out = os.path.join(work, "ns.wav")
    x, _ = processed("ns", ["ns", noisy, out, "2"], out, noisy)
    if x is not None:
        y = vm.read_wav(noisy)[0]
        cut = rms_dbfs(y[-rate:]) - rms_dbfs(x[-rate:])
        kept = rms_dbfs(x[rate:6 * rate]) - rms_dbfs(y[rate:6 * rate])
        print(f"ns: noise down {cut:.1f} dB, speech {kept:+.1f} dB")
        check(cut >= 10.0 and abs(kept) <= 4.0,
              f"ns: noise down {cut:.1f} dB, speech {kept:+.1f} dB")


def check_vad(work):
    rate = 16000
    # 4 s of speech, then 4 s of noise alone at -60 dBFS.
    x = np.concatenate([vs.far_speech(4, rate), np.zeros(4 * rate)])
    x = x + np.random.default_rng(5).normal(0, 32768 * 10 ** (-60 / 20), len(x))
    wav = os.path.join(work, "vad.wav")
    vs.write_wav(wav, x, rate)
    made = reference(["vad", wav])
    check(made.returncode == 0, f"vad: exit {made.returncode}: {made.stderr}")
    lines = dict(line.split(" ", 1) for line in made.stdout.splitlines())
    decisions = lines.get("decisions", "")
    check(len(decisions) == 400 and set(decisions) <= {"0", "1"}, f"vad: {len(decisions)} frames")
    speech = decisions[:200].count("1") / 200
    quiet = decisions[250:].count("1") / 150
    print(f"vad: speech {speech:.2f} raised, quiet noise {quiet:.2f}")
    check(speech >= 0.6 and quiet <= 0.1, f"vad: speech {speech:.2f}, quiet noise {quiet:.2f}")
    check(lines.get("vad_voiced") == str(decisions.count("1")), "vad: voiced count")


def check_refusals(work):
    rate = 16000
    tone = np.sin(np.arange(rate) * 0.1) * 8000
    mono = os.path.join(work, "mono.wav")
    vs.write_wav(mono, tone, rate)
    other = os.path.join(work, "r32.wav")
    vs.write_wav(other, np.repeat(tone, 2), 32000)
    odd_rate = os.path.join(work, "r44.wav")
    vs.write_wav(odd_rate, tone, 44100)
    stereo = os.path.join(work, "stereo.wav")
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "2", "-b", "16", stereo, "synth", "1", "sine",
                    "440"], check=True)
    floats = os.path.join(work, "float.wav")
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32",
                    floats, "synth", "1", "sine", "440"], check=True)
    text = os.path.join(work, "text.wav")
    with open(text, "w") as f:
        f.write("not a sound file")
    short = os.path.join(work, "short.wav")
    with open(mono, "rb") as f:
        head = f.read(30)
    with open(short, "wb") as f:
        f.write(head)
    missing = os.path.join(work, "missing.wav")
    out = os.path.join(work, "refused.wav")
    # (arguments, exit status)
    cases = [
        (["aec", missing, mono, out], 1),
        (["aec", mono, stereo, out], 1),
        (["aec", mono, other, out], 1),
        (["aec", odd_rate, odd_rate, out], 1),
        (["aec", mono, mono, out, "600"], 1),
        (["aec", mono, mono, out, "-1"], 1),
        (["speex", mono, other, out], 1),
        (["speex", text, mono, out], 1),
        (["speex", mono, short, out], 1),
        (["speex", floats, mono, out], 1),
        (["agc", mono, out, "40"], 1),
        (["agc", mono, out, "3", "91"], 1),
        (["ns", mono, out, "4"], 1),
        (["ns", mono, os.path.join(work, "no", "such", "folder.wav")], 1),
        (["vad", mono, "4"], 1),
        (["vad", odd_rate], 1),
        (["vad", missing], 1),
        (["vad"], 2),
        (["vad", mono, "1", "2"], 2),
        ([], 2),
        (["echo", mono, mono, out], 2),
        (["aec", mono, mono], 2),
        (["aec", mono, mono, out, "40", "1"], 2),
        (["aec", mono, mono, out, "forty"], 2),
        (["speex", "--delay-agnostic", mono, mono, out], 2),
        (["ns", mono, out, "1", "2"], 2),
    ]
    for args, status in cases:
        made = reference(args)
        check(made.returncode == status and "zanfo_apm_reference:" in made.stderr,
              f"{args}: exit {made.returncode}, wanted {status}: {made.stderr}")
        check(not os.path.exists(out), f"{args}: left an output file")
        if os.path.exists(out):
            os.remove(out)


def main():
    if not TOOL:
        print(__doc__)
        return 2
    with tempfile.TemporaryDirectory() as work:
        check_echo(work)
        check_gain_and_noise(work)
        check_vad(work)
        check_refusals(work)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
