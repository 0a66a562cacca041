#!/usr/bin/env python3
"""Compares a migrated project file with its golden file by meaning.

usage: project_migration_compare.py PRODUCED GOLDEN ROOT [--update]

Both files are read strictly (NaN and Infinity refused). In the produced file ROOT (the test's
temporary folder) becomes "@ROOT@"; keys whose values change from run to run (times of creation
and change, the resource size that follows the media files' sizes) are dropped; every number is compared in single precision. --update
writes the produced file's normalised form as the golden file.
"""
import json
import struct
import sys

VOLATILE = {"CreateTime", "ModifiedTime", "ResourceSize"}


def strict_load(path):
    def refuse(name):
        raise ValueError("non-finite number " + name)
    with open(path, encoding="utf-8") as handle:
        return json.load(handle, parse_constant=refuse)


def normalised(value, root):
    if isinstance(value, dict):
        return {k: normalised(v, root) for k, v in value.items() if k not in VOLATILE}
    if isinstance(value, list):
        return [normalised(v, root) for v in value]
    if isinstance(value, str):
        return value.replace(root, "@ROOT@")
    if isinstance(value, bool) or value is None:
        return value
    if isinstance(value, int) and abs(value) >= 1 << 24:
        return value
    return struct.unpack("f", struct.pack("f", float(value)))[0]


def differences(got, want, path, out):
    if isinstance(want, dict) and isinstance(got, dict):
        for key in sorted(set(got) | set(want)):
            if key not in got:
                out.append(f"{path}/{key}: missing")
            elif key not in want:
                out.append(f"{path}/{key}: unexpected {json.dumps(got[key])[:80]}")
            else:
                differences(got[key], want[key], f"{path}/{key}", out)
    elif isinstance(want, list) and isinstance(got, list):
        if len(got) != len(want):
            out.append(f"{path}: {len(got)} entries, {len(want)} wanted")
        for index, (g, w) in enumerate(zip(got, want)):
            differences(g, w, f"{path}[{index}]", out)
    elif got != want:
        out.append(f"{path}: {json.dumps(got)[:80]} != {json.dumps(want)[:80]}")


def main(argv):
    if len(argv) < 4:
        print(__doc__)
        return 2
    produced = normalised(strict_load(argv[1]), argv[3])
    if "--update" in argv[4:]:
        with open(argv[2], "w", encoding="utf-8") as handle:
            json.dump(produced, handle, indent=4, ensure_ascii=False, sort_keys=True)
            handle.write("\n")
        return 0
    out = []
    differences(produced, normalised(strict_load(argv[2]), "\0"), "", out)
    for line in out:
        print(line)
    return 1 if out else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
