#!/usr/bin/env python3
"""Checks a JPEG's quantisation tables against the standard ones scaled for a quality.

    jpeg_quant_tables.py <file.jpg> <quality 1..100>

Reads every DQT segment before the first scan and compares table 0 with the standard luminance
table and table 1 with the standard chrominance table (ITU-T T.81, Annex K.1), each scaled the
published way: scale = 5000 / q below 50, else 200 - 2q; entry = (base * scale + 50) // 100,
kept within 1..255 for a baseline file. Prints "ok" and exits 0, or prints each difference and
exits 1.
"""
import struct
import sys

LUMINANCE = [
    16, 11, 10, 16, 24, 40, 51, 61,
    12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56,
    14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77,
    24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101,
    72, 92, 95, 98, 112, 100, 103, 99,
]
CHROMINANCE = [
    17, 18, 24, 47, 99, 99, 99, 99,
    18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99,
    47, 66, 99, 99, 99, 99, 99, 99,
] + [99] * 32


def zigzag_order():
    """Natural (row-major) index of each position of the zig-zag scan."""
    order = []
    for s in range(15):
        cells = [(r, s - r) for r in range(8) if 0 <= s - r < 8]
        if s % 2 == 0:
            cells.reverse()  # even diagonals run upwards
        order += [r * 8 + c for r, c in cells]
    return order


def scaled(base, quality):
    scale = 5000 // quality if quality < 50 else 200 - 2 * quality
    return [min(max((b * scale + 50) // 100, 1), 255) for b in base]


def read_tables(data):
    """Tables by id, entries in zig-zag order as stored, and their precision bits."""
    if data[:2] != b'\xff\xd8':
        raise ValueError('no SOI marker')
    tables = {}
    pos = 2
    while pos + 4 <= len(data):
        if data[pos] != 0xFF:
            raise ValueError(f'no marker at {pos}')
        marker = data[pos + 1]
        if marker == 0xFF:
            pos += 1
            continue
        (length,) = struct.unpack('>H', data[pos + 2:pos + 4])
        body = data[pos + 4:pos + 2 + length]
        if marker == 0xDA:  # start of scan: no tables after the headers
            break
        if marker == 0xDB:
            i = 0
            while i < len(body):
                precision, table_id = body[i] >> 4, body[i] & 15
                size = 2 if precision else 1
                raw = body[i + 1:i + 1 + 64 * size]
                values = list(struct.unpack(f'>{64}H', raw)) if size == 2 else list(raw)
                tables[table_id] = (values, 16 if precision else 8)
                i += 1 + 64 * size
        pos += 2 + length
    return tables


def main():
    path, quality = sys.argv[1], int(sys.argv[2])
    with open(path, 'rb') as f:
        tables = read_tables(f.read())
    order = zigzag_order()
    problems = []
    for table_id, base, name in ((0, LUMINANCE, 'luminance'), (1, CHROMINANCE, 'chrominance')):
        if table_id not in tables:
            problems.append(f'{name}: table {table_id} missing')
            continue
        values, bits = tables[table_id]
        if bits != 8:
            problems.append(f'{name}: {bits}-bit entries in a baseline file')
        expected = scaled(base, quality)
        for k, natural in enumerate(order):
            if values[k] != expected[natural]:
                problems.append(f'{name}: row {natural // 8} column {natural % 8}: '
                                f'{values[k]}, expected {expected[natural]}')
    extra = sorted(set(tables) - {0, 1})
    if extra:
        problems.append(f'unexpected tables {extra}')
    print('\n'.join(problems) if problems else 'ok')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
