#!/usr/bin/env python3
"""Lists includes that reach a higher floor of the tree.

The floors are the folders of ZANFO_FOLDERS in the top-level CMakeLists.txt, lowest first; a file
belongs to the longest listed folder its path starts with, its tests/ and fuzz/ folders included.
A file may include project headers of its own floor and the floors below it; code under a tests/
or fuzz/ folder may also include the test kit (testing/). Includes that name no file of the tree
(system and third-party headers, generated files) are not checked. Prints one
file:line: includes X (floor N above M) per finding, floors counted from 1, and exits 1 when it
printed. Arguments, when given, are the files to check instead of the tree's C and C++ files.
"""
import os
import re
import subprocess
import sys

SOURCE = re.compile(r'\.(c|cc|cpp|h|hpp|inc|inl)$')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
TEST_CODE = re.compile(r'(^|/)(tests|fuzz)/')
TEST_KIT = 'testing'


def folder_list(root):
    """The ZANFO_FOLDERS entries of the top-level CMakeLists.txt, in their order."""
    with open(os.path.join(root, 'CMakeLists.txt'), encoding='utf-8') as f:
        text = f.read()
    match = re.search(r'set\(\s*ZANFO_FOLDERS\b(.*?)\)', re.sub(r'#[^\n]*', '', text), re.S)
    if not match:
        sys.exit('check-includes: no set(ZANFO_FOLDERS ...) in CMakeLists.txt')
    return match.group(1).split()


def floor_of(path, floors):
    """1-based floor of a tree path: its longest listed folder, or None."""
    best = None
    for index, folder in enumerate(floors, 1):
        if path.startswith(folder + '/') and (best is None or len(folder) > len(floors[best - 1])):
            best = index
    return best


def resolve(root, rel, kind, name):
    """The tree path an include names, as the compiler finds it (quotes: the including file's
    folder first), or None when it is not a file of the tree."""
    candidates = [os.path.join(os.path.dirname(rel), name)] if kind == '"' else []
    candidates.append(name)
    for candidate in candidates:
        path = os.path.normpath(candidate)
        if not path.startswith('..') and os.path.isfile(os.path.join(root, path)):
            return path
    return None


def tree_files(root):
    out = subprocess.run(['git', '-C', root, 'ls-files', '--cached', '--others', '--exclude-standard'],
                         check=True, capture_output=True, text=True).stdout.split('\n')
    return [f for f in out if SOURCE.search(f) and os.path.isfile(os.path.join(root, f))]


def violations(root, rel, floors):
    own = floor_of(rel, floors)
    if own is None:
        return
    test_code = bool(TEST_CODE.search(rel))
    with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = resolve(root, rel, match.group(1), match.group(2))
            if target is None:
                continue
            floor = floor_of(target, floors)
            if floor is None or floor <= own:
                continue
            if test_code and target.startswith(TEST_KIT + '/'):
                continue
            yield number, target, floor, own


def main():
    root = subprocess.run(['git', 'rev-parse', '--show-toplevel'], check=True,
                          capture_output=True, text=True,
                          cwd=os.path.dirname(os.path.abspath(__file__))).stdout.strip()
    floors = folder_list(root)
    files = [os.path.relpath(os.path.abspath(f), root) for f in sys.argv[1:]] or tree_files(root)
    printed = False
    for rel in files:
        for number, target, floor, own in violations(root, rel, floors):
            print(f'{rel}:{number}: includes {target} (floor {floor} above {own})')
            printed = True
    if printed:
        print('check-includes: a folder includes only itself and the folders listed before it in '
              'ZANFO_FOLDERS (CMakeLists.txt)', file=sys.stderr)
    return 1 if printed else 0


if __name__ == '__main__':
    sys.exit(main())
