#!/usr/bin/python3
"""zanfo_voice_tool detect on generated speech: two copies of a flite sentence in quiet noise
(tools/voice_scenarios.py speech) give voice segments covering each copy and none in the lead;
one ratio line per second, each within 0..1, and no howling; a steady 1 kHz tone at -20 dBFS is
reported as howling within 3 s; bad input exits 1 (2 for a wrong command line).

Usage: voice_tool_detect_check.py ZANFO_VOICE_TOOL
"""
import json
import math
import os
import subprocess
import sys
import tempfile
import wave

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), *[".."] * 6))


def run(tool, *args):
    return subprocess.run([tool, "detect", *args], capture_output=True, text=True)


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        wav = os.path.join(folder, "speech.wav")
        labels = os.path.join(folder, "segments.json")
        subprocess.run([sys.executable, os.path.join(ROOT, "tools/voice_scenarios.py"), "speech",
                        "--copies", "2", "--lead", "2", "--gap", "3", "--noise-dbfs", "-60",
                        "--segments", labels, wav], check=True)
        result = run(tool, wav)
        assert result.returncode == 0, result.stderr
        lines = [line.split() for line in result.stdout.splitlines()]
        voices = [(float(l[1]), float(l[2])) for l in lines if l[0] == "voice"]
        ratios = [float(l[2]) for l in lines if l[0] == "ratio"]
        meta = json.load(open(labels))
        rate = meta["rate"]
        with wave.open(wav) as w:
            seconds = w.getnframes() / w.getframerate()
        assert ["voice_segments", str(len(voices))] in lines, result.stdout
        assert ["howling_events", "0"] in lines, result.stdout
        assert not [l for l in lines if l[0] == "howling"], result.stdout
        for start, end in meta["copies"]:
            a, b = start / rate, end / rate
            covered = sum(max(0.0, min(b, y) - max(a, x)) for x, y in voices)
            assert covered >= 0.8 * (b - a), (a, b, voices)
        assert all(x >= 1.5 for x, _ in voices), voices
        assert len(ratios) == int(seconds), (len(ratios), seconds)
        assert all(0.0 <= r <= 1.0 for r in ratios), ratios

        tone = os.path.join(folder, "tone.wav")
        with wave.open(tone, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(16000)
            amp = 0.1 * math.sqrt(2.0) * 32768.0
            w.writeframes(b"".join(
                int(amp * math.sin(2.0 * math.pi * 1000.0 * i / 16000)).to_bytes(2, "little",
                                                                                 signed=True)
                for i in range(4 * 16000)))
        result = run(tool, tone)
        assert result.returncode == 0, result.stderr
        howls = [l for l in (line.split() for line in result.stdout.splitlines())
                 if l[0] == "howling"]
        assert howls and float(howls[0][1]) <= 3.0, result.stdout

        odd = os.path.join(folder, "odd.wav")
        with wave.open(odd, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(22050)
            w.writeframes(b"\0\0" * 22050)
        for args, code in (([odd], 1), ([os.path.join(folder, "missing.wav")], 1), ([], 2),
                           ([wav, wav], 2)):
            result = run(tool, *args)
            assert result.returncode == code, (args, result.returncode, result.stderr)
            assert "voice " not in result.stdout, result.stdout
    print("voice tool detect: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
