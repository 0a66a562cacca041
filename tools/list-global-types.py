#!/usr/bin/env python3
"""Lists class, struct, enum and union definitions at global scope in the tree's headers.

Every tracked .h outside tests/ and fuzz/ folders is read; comments, string literals and
preprocessor lines are dropped, then braces are followed so that a definition counts as global
when no enclosing scope is a namespace (extern "C" blocks are transparent). Prints one
file:line: kind name per finding and nothing when the tree is clean; exits 1 when it printed.
Arguments, when given, are the files to check instead of the tracked headers.
"""
import os
import re
import subprocess
import sys

TOKEN = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|'
    r"'(?:\\.|[^'\\\n])*'|^[ \t]*#(?:[^\n]*\\\n)*[^\n]*",
    re.S | re.M,
)
KEYWORD = re.compile(r'\b(class|struct|union|enum(?:\s+(?:class|struct))?)\b')
NAME = re.compile(r'\s*(?:alignas\s*\([^)]*\)\s*)?(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)?')


def blank(match):
    # Keep line numbers: replace the text by as many newlines as it held.
    return '\n' * match.group(0).count('\n')


def header_files(root):
    out = subprocess.run(['git', '-C', root, 'ls-files', '*.h'], check=True,
                         capture_output=True, text=True).stdout.split()
    return [f for f in out if not re.search(r'(^|/)(tests|fuzz)/', f)]


def global_types(text):
    code = TOKEN.sub(blank, text)
    scopes = []  # 'ns', 'extern' or 'other' per open brace
    found = []
    i = 0
    n = len(code)
    while i < n:
        c = code[i]
        if c == '{':
            head = code[max(code.rfind(';', 0, i), code.rfind('}', 0, i), code.rfind('{', 0, i)) + 1:i]
            head = head.replace('\n', ' ').strip()
            if re.search(r'(^|\s)namespace(\s+[\w:]+)?(\s+__attribute__\S*)?\s*$', head) or \
                    re.fullmatch(r'(inline\s+)?namespace(\s+[\w:]+)?', head):
                scopes.append('ns')
            elif re.fullmatch(r'extern\s*(""|\s*)', head) or head == 'extern':
                scopes.append('extern')
            else:
                scopes.append('other')
            i += 1
            continue
        if c == '}':
            if scopes:
                scopes.pop()
            i += 1
            continue
        if c.isalpha() or c == '_':
            m = re.compile(r'\w+').match(code, i)
            word = m.group(0)
            if all(s == 'extern' for s in scopes):
                k = KEYWORD.match(code, i)
                before = code[:i].rstrip()[-1:]
                if k and k.end() >= m.end() and before not in ('<', ','):
                    rest_at = k.end()
                    stop = re.compile(r'[;{()=]').search(code, rest_at)
                    if stop and stop.group(0) == '{':
                        between = code[rest_at:stop.start()]
                        if not re.search(r'\bfriend\b', code[max(0, i - 40):i]):
                            nm = NAME.match(between).group(1) or '(anonymous)'
                            line = code.count('\n', 0, i) + 1
                            found.append((line, re.sub(r'\s+', ' ', k.group(1)), nm))
                        i = stop.start()
                        continue
            i = m.end()
            continue
        i += 1
    return found


def main():
    root = subprocess.run(['git', 'rev-parse', '--show-toplevel'], check=True,
                          capture_output=True, text=True,
                          cwd=os.path.dirname(os.path.abspath(__file__))).stdout.strip()
    files = sys.argv[1:] or header_files(root)
    printed = False
    for rel in files:
        path = rel if sys.argv[1:] else os.path.join(root, rel)
        with open(path, encoding='utf-8', errors='replace') as f:
            text = f.read()
        for line, kind, name in global_types(text):
            print(f'{rel}:{line}: {kind} {name}')
            printed = True
    return 1 if printed else 0


if __name__ == '__main__':
    sys.exit(main())
