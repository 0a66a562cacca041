#!/usr/bin/env python3
"""Checks zanfo_wav_tool against sox in a fresh folder.

    w72_wav_tool_check.py <zanfo_wav_tool executable>

Every command must give the samples of the sox command that does the same (read with Python's
wave module): cut = trim S 13, split = trim 0 N : newfile : restart (the last part up to 20 ms
shorter), left/right = remix 1/2, stereo = remix 1 1, pcm = -t raw, wav = a raw input read by sox;
lrsame prints 1, 0 and 2 for channels differing by 3, by 4, and a mono file; resample (mode 5) is
linear interpolation within 1 LSB and mode 0 keeps a tone's level; bandwidth finds 4000 to 4500
Hz in white noise through sox sinc -4000, mono and stereo, and refuses a rate the detector does
not take. Missing, garbage and
folder inputs must fail with exit status 1 and a message, leaving no file. Prints one line per
check and exits 1 when any failed.
"""
import os
import struct
import subprocess
import sys
import tempfile
import wave

failures = []


def check(ok, what):
    print(('ok: ' if ok else 'FAILED: ') + what)
    if not ok:
        failures.append(what)


def run(args):
    return subprocess.run(args, capture_output=True, text=True)


def sox(*args):
    subprocess.run(['sox', *args], check=True, capture_output=True)


def frames(path):
    with wave.open(path, 'rb') as w:
        return (w.getnchannels(), w.getframerate(), w.getsampwidth()), w.readframes(w.getnframes())


def same_samples(ours, reference, shorter_ok=0):
    """True when ours has the reference's format and samples (at most shorter_ok frames fewer)."""
    fmt, a = frames(ours)
    rfmt, b = frames(reference)
    frame = fmt[0] * fmt[2]
    return fmt == rfmt and len(a) <= len(b) and (len(b) - len(a)) // frame <= shorter_ok and \
        b[:len(a)] == a


def write_wav(path, channels, rate, samples):
    with wave.open(path, 'wb') as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack(f'<{len(samples)}h', *samples))


def main(tool):
    work = tempfile.mkdtemp(prefix='zanfo_wav_tool_check.')
    os.chdir(work)
    sox('-n', '-r', '44100', '-c', '2', '-b', '16', 's.wav', 'synth', '16', 'sine', '440', 'sine',
        '660', 'gain', '-2')
    sox('-n', '-r', '8000', '-c', '1', '-b', '16', 'm.wav', 'synth', '3.3', 'sine', '300', 'gain',
        '-2')
    sox('-n', '-r', '11025', '-c', '2', '-b', '16', 'o.wav', 'synth', '2.5', 'sine', '300', 'sine',
        '500', 'gain', '-2')

    for skip, out in ((2, 's.wavcut.wav'), (10, 'later.wav')):
        args = [tool, 'cut', 's.wav', 'skip', str(skip)] + (['out', out] if skip == 10 else [])
        result = run(args)
        sox('s.wav', f'ref_cut{skip}.wav', 'trim', str(skip), '13')
        check(result.returncode == 0 and result.stdout.strip() == out and
              same_samples(out, f'ref_cut{skip}.wav'), f'cut from {skip} s = sox trim {skip} 13')

    for src, seconds, rate, full in (('m.wav', 1, 8000, 3), ('o.wav', 1, 11025, 2)):
        result = run([tool, 'split', src, 'seconds', str(seconds)])
        sox(src, f'ref_{src}', 'trim', '0', str(seconds), ':', 'newfile', ':', 'restart')
        parts = result.stdout.split()
        ok = result.returncode == 0 and parts == [f'{src}{k}.wav' for k in range(full + 1)]
        for k, part in enumerate(parts):
            ok = ok and same_samples(part, f'ref_{src[:-4]}{k + 1:03d}.wav',
                                     rate // 50 if k == full else 0)
        check(ok, f'split {src} in {seconds} s parts = sox trim 0 {seconds} : newfile : restart')
    with open('outfile.txt') as f:
        listed = f.read().split()
    check(listed == ['m.wav0.wav', 'm.wav1.wav', 'm.wav2.wav', 'o.wav0.wav', 'o.wav1.wav'],
          'split lists the complete parts in outfile.txt')

    for command, out, effect, src in (('left', 's.wavL.wav', ['remix', '1'], 's.wav'),
                                      ('right', 's.wavR.wav', ['remix', '2'], 's.wav'),
                                      ('stereo', 'm.wav2stereo.wav', ['remix', '1', '1'], 'm.wav')):
        result = run([tool, command, src])
        sox(src, f'ref_{command}.wav', *effect)
        check(result.returncode == 0 and same_samples(out, f'ref_{command}.wav'),
              f'{command} = sox {" ".join(effect)}')

    result = run([tool, 'pcm', 'o.wav'])
    sox('o.wav', '-t', 'raw', 'ref_o.raw')
    with open('o.wav.pcm', 'rb') as a, open('ref_o.raw', 'rb') as b:
        check(result.returncode == 0 and a.read() == b.read(), 'pcm = sox -t raw')
    result = run([tool, 'wav', 'ref_o.raw', 'channels', '2', 'rate', '11025'])
    sox('-t', 'raw', '-r', '11025', '-c', '2', '-e', 'signed', '-b', '16', 'ref_o.raw', 'ref_w.wav')
    check(result.returncode == 0 and same_samples('ref_o.raw.wav', 'ref_w.wav'),
          'wav = sox reading the raw file')

    n = 4000
    left = [(i * 37) % 20000 - 10000 for i in range(n)]
    write_wav('three.wav', 2, 16000, [v for l in left for v in (l, l + (3 if l % 2 else -3))])
    write_wav('four.wav', 2, 16000,
              [v for i, l in enumerate(left) for v in (l, l + (4 if i == 2500 else 0))])
    write_wav('mono.wav', 1, 16000, left)
    for name, expected in (('three.wav', '1'), ('four.wav', '0'), ('mono.wav', '2')):
        result = run([tool, 'lrsame', name])
        check(result.returncode == 0 and result.stdout.strip() == expected,
              f'lrsame {name} prints {expected}')

    # resample: mode 5 is linear interpolation at input time k * M / L - 1 (the sample before the
    # first counts as 0), truncated, within 1 LSB; mode 0 keeps a 1 kHz tone's level.
    import math
    n = 16000
    tone = [int(10000 * math.sin(2 * math.pi * 1000 * i / 16000)) for i in range(n)]
    other = [int(6000 * math.sin(2 * math.pi * 700 * i / 16000)) for i in range(n)]
    write_wav('r16.wav', 1, 16000, tone)
    write_wav('r16s.wav', 2, 16000, [v for pair in zip(tone, other) for v in pair])
    for name, channels in (('r16.wav', 1), ('r16s.wav', 2)):
        result = run([tool, 'resample', name, 'r48_' + name, '48000'])
        fmt, data = frames('r48_' + name)
        got = struct.unpack(f'<{len(data) // 2}h', data)
        worst = 0
        for c, source in enumerate((tone, other)[:channels]):
            for k in range(3 * n - 3):
                t = k / 3 - 1
                i = math.floor(t)
                a = source[i] if i >= 0 else 0
                b = source[i + 1]
                expected = math.trunc(a + (b - a) * (t - i))
                worst = max(worst, abs(got[k * channels + c] - expected))
        check(result.returncode == 0 and fmt == (channels, 48000, 2) and
              len(got) == 3 * n * channels and worst <= 1,
              f'resample {name} to 48 kHz (mode 5) = linear interpolation within 1 LSB '
              f'(worst {worst})')
    result = run([tool, 'resample', 'r16.wav', 'r48_m0.wav', '48000', '0'])
    fmt, data = frames('r48_m0.wav')
    got = struct.unpack(f'<{len(data) // 2}h', data)[4800:]
    level = 20 * math.log10(math.sqrt(sum(v * v for v in got) / len(got)) / (10000 / math.sqrt(2)))
    check(result.returncode == 0 and fmt == (1, 48000, 2) and abs(level) <= 0.1,
          f'resample mode 0 keeps a 1 kHz tone within 0.1 dB ({level:+.3f} dB)')
    result = run([tool, 'resample', 'r16.wav', 'r_far.wav', '44101'])
    check(result.returncode == 1 and not os.path.exists('r_far.wav'),
          'resample to a ratio beyond the limits fails and writes nothing')

    # bandwidth: 12 s of loud white noise lowpassed at 4 kHz reads as voice throughout (-R: the
    # same noise on every run).
    sox('-R', '-n', '-r', '16000', '-c', '1', '-b', '16', 'bw.wav', 'synth', '12', 'whitenoise',
        'vol', '0.3', 'sinc', '-4000')
    sox('bw.wav', 'bw2.wav', 'remix', '1', '1')
    for name in ('bw.wav', 'bw2.wav'):
        result = run([tool, 'bandwidth', name])
        try:
            hz = float(result.stdout.strip())
        except ValueError:
            hz = None
        check(result.returncode == 0 and hz is not None and 4000 <= hz <= 4500,
              f'bandwidth of noise through sinc -4000 ({name}) is 4000 to 4500 Hz '
              f'({result.stdout.strip()})')
    sox('-R', '-n', '-r', '22050', '-c', '1', '-b', '16', 'bw22.wav', 'synth', '2', 'whitenoise')
    result = run([tool, 'bandwidth', 'bw22.wav'])
    check(result.returncode == 1 and 'zanfo_wav_tool: ' in result.stderr and not result.stdout,
          'bandwidth refuses 22050 Hz with exit 1 and a message')

    with open('garbage.wav', 'wb') as f:
        f.write(b'RIFF' + bytes(range(256)) * 2)
    os.mkdir('folder.wav')
    before = sorted(os.listdir('.'))
    bad_commands = [['cut'], ['split', 'seconds', '1'], ['left'], ['right'], ['stereo'], ['pcm'],
                    ['lrsame'], ['wav', 'channels', '1', 'rate', '8000'],
                    ['resample', 'resampled.wav', '48000'], ['bandwidth']]
    for path in ('missing.wav', 'garbage.wav', 'folder.wav'):
        for command in bad_commands:
            if command[0] == 'wav' and path == 'garbage.wav':
                continue  # any regular file is raw PCM
            result = run([tool, command[0], path, *command[1:]])
            check(result.returncode == 1 and 'zanfo_wav_tool: ' in result.stderr and
                  sorted(os.listdir('.')) == before,
                  f'{command[0]} on {path}: exit 1 with a message, no file left')
    check(run([tool]).returncode == 2, 'no arguments print the usage')
    check(run([tool, 'cut', 's.wav', 'skip', 'x']).returncode == 2, 'a bad number prints the usage')

    subprocess.run(['rm', '-rf', work])
    return 1 if failures else 0


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(os.path.abspath(sys.argv[1])))
