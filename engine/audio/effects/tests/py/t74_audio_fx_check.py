#!/usr/bin/python3
"""Checks zanfo_audio_fx end to end on small sox-made WAV files.

Usage: t74_audio_fx_check.py ZANFO_AUDIO_FX

For every stage: the output keeps the input's rate, channels and length (a last part block
included), carries sound in its second half, differs from the input, and a stereo file gives on
each channel what that channel alone gives as a mono file. Two stages in one run equal the two
runs in a row. Unit gains of the FFT equaliser return the input delayed by 2347 samples (10 ms
blocks). The sound-effect handle after the stages: voice preset 11 gives what the eq2 stage gives
(the same equaliser, mono and stereo), a preset after a stage equals the two runs in a row, and
a tempo change of 100 halves the length (within SoundTouch's 50 ms of latency) and keeps the
pitch. Unknown stages, refused arguments, presets, values, rates and inputs exit 1 with a message
and leave no output file; a wrong command line exits 2.
"""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 44100
FRAMES = 150 * 441 + 100  # a last part block

# Each stage as the tool names it.
STAGES = [
    "vcm:1.8",
    "vcm:1:1.2",
    "pitch_corrector",
    "pitch_corrector:0",
    "schroeder",
    "echo",
    "echo:100:0:0:0.5:0.5:1",
    "reverb",
    "reverb:2",
    "eq:0.1,0.1,0.1,0.1,0.3,2,2,0.03,0.1,0.3",
    "phaser",
    "eq2",
]

# Arguments the tool must refuse (exit 1, no output).
BAD_STAGES = [
    "nosuch",
    "vcm",
    "vcm:nan",
    "vcm:inf",
    "vcm:-1",
    "vcm:1.8:0",
    "vcm:abc",
    "vcm:1:1:1",
    "vcm:",
    "pitch_corrector:12",
    "pitch_corrector:1.5",
    "reverb:0",
    "reverb:9",
    "eq:1,1",
    "eq:1,1,1,1,1,1,1,1,1,inf",
    "echo:100000",
    "echo:13:11:2.461:nan:0:0",
    "phaser:0.001:0.01",
    "phaser:-1",
    "eq2:3",
    "schroeder:1",
]

# Handle settings the tool must refuse (exit 1, no output).
BAD_HANDLE = [
    ["--preset", "12"],
    ["--preset", "-1"],
    ["--preset", "1.5"],
    ["--preset", ""],
    ["--tempo", "nan"],
    ["--tempo", "inf"],
    ["--rate", "fast"],
    ["--pitch", "12x"],
    ["--timbre", "-inf"],
    ["--stage", "eq2", "--preset", "99"],
]


def peak_hz(x, rate):
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    return np.argmax(spectrum) * rate / len(x)


failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def read(path):
    with wave.open(path, "rb") as w:
        params = (w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes())
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return params, data.reshape(-1, params[0]).astype(np.float64)


def sox(*args):
    subprocess.run(["sox", "-V1"] + list(args), check=True)


def run(tool, *args):
    return subprocess.run([tool] + list(args), capture_output=True, text=True)


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        p = lambda name: os.path.join(tmp, name)
        seconds = "%ds" % FRAMES
        # Harmonic-rich tones, so that a pitch shift with kept envelope still carries sound.
        sox("-r", str(RATE), "-n", "-c", "1", "-b", "16", p("left.wav"), "synth", seconds,
            "sawtooth", "180", "vol", "0.4")
        sox("-r", str(RATE), "-n", "-c", "1", "-b", "16", p("right.wav"), "synth", seconds,
            "square", "260", "vol", "0.3")
        sox("-M", p("left.wav"), p("right.wav"), p("stereo.wav"))

        for stage in STAGES:
            outs = {}
            for name in ("left", "right", "stereo"):
                out = p("out_%s.wav" % name)
                if os.path.exists(out):
                    os.remove(out)
                r = run(tool, p(name + ".wav"), out, "--stage", stage)
                check(r.returncode == 0, "%s on %s: exit %d: %s" % (stage, name, r.returncode,
                                                                    r.stderr[-300:]))
                if r.returncode != 0:
                    break
                (ch, rate, width, frames), y = read(out)
                (_, _, _, _), x = read(p(name + ".wav"))
                check((rate, width, frames) == (RATE, 2, FRAMES) and ch == x.shape[1],
                      "%s on %s: format %s" % (stage, name, (ch, rate, width, frames)))
                for c in range(ch):
                    tail = y[FRAMES // 2:, c]
                    level = np.sqrt(np.mean(tail ** 2))
                    check(level > 0.01 * np.sqrt(np.mean(x[:, c] ** 2)),
                          "%s on %s channel %d: silent (rms %.1f)" % (stage, name, c, level))
                check(not np.array_equal(x, y), "%s on %s: output equals input" % (stage, name))
                outs[name] = y
            if len(outs) == 3:
                for c, name in enumerate(("left", "right")):
                    check(np.array_equal(outs["stereo"][:, c], outs[name][:, 0]),
                          "%s: stereo channel %d differs from the mono run" % (stage, c))

        # Two stages in one run equal two runs in a row.
        r1 = run(tool, p("left.wav"), p("chain1.wav"), "--stage", "eq2")
        r2 = run(tool, p("chain1.wav"), p("chain2.wav"), "--stage", "reverb:4")
        r3 = run(tool, p("left.wav"), p("chain.wav"), "--stage", "eq2", "--stage", "reverb:4")
        check(r1.returncode == r2.returncode == r3.returncode == 0, "chain runs failed")
        if r3.returncode == 0 and r2.returncode == 0:
            check(np.array_equal(read(p("chain.wav"))[1], read(p("chain2.wav"))[1]),
                  "eq2 then reverb:4 in one run differs from two runs")

        # Voice preset 11 is the eq2 stage's equaliser; a preset after a stage is a second run.
        for name in ("left", "stereo"):
            r1 = run(tool, p(name + ".wav"), p("p11.wav"), "--preset", "11")
            r2 = run(tool, p(name + ".wav"), p("eq2.wav"), "--stage", "eq2")
            check(r1.returncode == r2.returncode == 0,
                  "preset 11 on %s: %s" % (name, r1.stderr[-300:]))
            if r1.returncode == r2.returncode == 0:
                check(np.array_equal(read(p("p11.wav"))[1], read(p("eq2.wav"))[1]),
                      "preset 11 on %s differs from the eq2 stage" % name)
        r1 = run(tool, p("left.wav"), p("s1.wav"), "--stage", "reverb:4")
        r2 = run(tool, p("s1.wav"), p("s2.wav"), "--preset", "7")
        r3 = run(tool, p("left.wav"), p("s12.wav"), "--stage", "reverb:4", "--preset", "7")
        check(r1.returncode == r2.returncode == r3.returncode == 0, "stage then preset failed")
        if r1.returncode == r2.returncode == r3.returncode == 0:
            check(np.array_equal(read(p("s12.wav"))[1], read(p("s2.wav"))[1]),
                  "reverb:4 then preset 7 in one run differs from two runs")

        # Tempo 100: half the length, the pitch kept.
        sox("-r", str(RATE), "-n", "-c", "1", "-b", "16", p("a440.wav"), "synth", "3", "sine",
            "440", "vol", "0.4")
        r = run(tool, p("a440.wav"), p("fast.wav"), "--tempo", "100")
        check(r.returncode == 0, "tempo 100 failed: " + r.stderr[-300:])
        if r.returncode == 0:
            (ch, rate, width, frames), y = read(p("fast.wav"))
            check((ch, rate, width) == (1, RATE, 2), "tempo 100: format %s" % ((ch, rate, width),))
            check(abs(frames - 1.5 * RATE) <= 0.05 * RATE,
                  "tempo 100: %d frames for 1.5 s" % frames)
            hz = peak_hz(y[len(y) // 4:, 0], RATE)
            check(abs(hz - 440) < 2, "tempo 100: peak at %.1f Hz" % hz)

        # Unit gains of the FFT equaliser: the input delayed by ceil(1024 / 441) x 441 + 1024.
        r = run(tool, p("left.wav"), p("unit.wav"), "--stage", "eq:1,1,1,1,1,1,1,1,1,1")
        check(r.returncode == 0, "unit eq failed: " + r.stderr[-300:])
        if r.returncode == 0:
            x, y, delay = read(p("left.wav"))[1][:, 0], read(p("unit.wav"))[1][:, 0], 2347
            err = np.max(np.abs(y[delay:] - x[:FRAMES - delay]))
            check(err <= 1 and not y[:delay - 1024].any(), "unit eq: off by %d" % err)

        # Inputs the tool must refuse.
        sox("-n", "-r", "22050", "-c", "1", "-b", "16", p("r22050.wav"), "synth", "0.5", "sine",
            "440")
        sox("-n", "-r", str(RATE), "-c", "1", "-b", "8", p("u8.wav"), "synth", "0.5", "sine",
            "440")
        sox("-n", "-r", str(RATE), "-c", "3", "-b", "16", p("three.wav"), "synth", "0.5", "sine",
            "440")
        sox("-n", "-r", str(RATE), "-c", "1", "-b", "16", p("empty.wav"), "trim", "0", "0")
        with open(p("garbage.wav"), "wb") as f:
            f.write(b"RIFF\x10\x00\x00\x00WAVEjunkjunkjunk")
        bad_runs = [("bad stage " + s, p("left.wav"), ["--stage", s]) for s in BAD_STAGES]
        bad_runs += [
            ("vcm at 22050 Hz", p("r22050.wav"), ["--stage", "vcm:1.5"]),
            ("eq2 at 22050 Hz", p("r22050.wav"), ["--stage", "eq2"]),
            ("preset at 22050 Hz", p("r22050.wav"), ["--preset", "1"]),
            ("8-bit input", p("u8.wav"), ["--stage", "echo"]),
            ("three channels", p("three.wav"), ["--stage", "echo"]),
            ("empty input", p("empty.wav"), ["--stage", "echo"]),
            ("garbage input", p("garbage.wav"), ["--stage", "echo"]),
            ("missing input", p("missing.wav"), ["--stage", "echo"]),
            ("folder input", tmp, ["--stage", "echo"]),
            ("good then bad stage", p("left.wav"), ["--stage", "echo", "--stage", "reverb:9"]),
        ]
        bad_runs += [("handle " + " ".join(a), p("left.wav"), a) for a in BAD_HANDLE]
        for what, src, args in bad_runs:
            out = p("bad_out.wav")
            if os.path.exists(out):
                os.remove(out)
            r = run(tool, src, out, *args)
            check(r.returncode == 1 and "zanfo_audio_fx:" in r.stderr and not os.path.exists(out),
                  "%s: exit %d, output %s, stderr %r" % (what, r.returncode,
                                                         os.path.exists(out), r.stderr[-200:]))
        r = run(tool, p("left.wav"), p("left.wav"), "--stage", "echo")
        check(r.returncode == 1 and read(p("left.wav"))[0][3] == FRAMES,
              "output over input not refused")
        for args in ([], [p("left.wav"), p("x.wav")], [p("left.wav"), p("x.wav"), "--stage"],
                     [p("left.wav"), p("x.wav"), "--effect", "echo"],
                     [p("left.wav"), p("x.wav"), "--preset"],
                     [p("left.wav"), p("x.wav"), "--preset", "1", "--tempo"]):
            r = run(tool, *args)
            check(r.returncode == 2 and "usage" in r.stderr, "usage for %r: %d" % (args,
                                                                                  r.returncode))
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("zanfo_audio_fx: every stage and refusal as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
