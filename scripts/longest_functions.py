#!/usr/bin/env python3
"""Lists the longest function bodies (in lines, signature line to closing
brace) in the C++ sources under the given directories.

    scripts/longest_functions.py core [-n 10]
"""
import os
import re
import sys

SCOPE_WORDS = re.compile(r'\b(namespace|class|struct|union|enum)\b')
CONTROL = re.compile(r'^\s*(if|for|while|switch|catch|do|else)\b')


def strip(text):
    """Blanks out comments, string and character literals, keeping newlines."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i)); i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(''.join(ch if ch == '\n' else ' ' for ch in text[i:j])); i = j
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(')' + m.group(1) + '"', i)
                j = n if end < 0 else end + len(m.group(1)) + 2
                out.append(''.join(ch if ch == '\n' else ' ' for ch in text[i:j])); i = j
            else:
                out.append(c); i += 1
        elif c in '"\'':
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            out.append(c + ' ' * (j - i - 1) + c); i = j + 1
        else:
            out.append(c); i += 1
    return ''.join(out)


def functions(path):
    text = strip(open(path, encoding='utf-8', errors='replace').read())
    # Preprocessor lines (with their continuations) are not code.
    text = re.sub(r'^[ \t]*#(?:[^\n]*\\\n)*[^\n]*', lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text, flags=re.M)
    stack = []  # (kind, start_line, name)
    header_start = 0
    line = 1
    for i, c in enumerate(text):
        if c == '\n':
            line += 1
        elif c == '{':
            header = text[header_start:i]
            in_function = any(k == 'fn' for k, _, _ in stack)
            if in_function:
                kind = 'block'
            elif '(' in header and not SCOPE_WORDS.search(header.split('(')[0]) and not CONTROL.match(header) \
                    and not header.rstrip().endswith('='):
                kind = 'fn'
            else:
                kind = 'scope'
            name_m = re.search(r'([~\w:]+)\s*\(', header)
            start = line - header.strip().count('\n') if kind == 'fn' else line
            stack.append((kind, start, name_m.group(1) if name_m else '?'))
            header_start = i + 1
        elif c == '}':
            if stack:
                kind, start, name = stack.pop()
                if kind == 'fn':
                    yield (line - start + 1, path, start, name)
            header_start = i + 1
        elif c == ';':
            header_start = i + 1


def main():
    args = sys.argv[1:]
    count = 10
    if '-n' in args:
        k = args.index('-n'); count = int(args[k + 1]); del args[k:k + 2]
    found = []
    for root in args or ['core']:
        for d, _, files in os.walk(root):
            for f in files:
                if f.endswith(('.cpp', '.hpp', '.h', '.cc')):
                    found.extend(functions(os.path.join(d, f)))
    for length, path, start, name in sorted(found, reverse=True)[:count]:
        print(f'{length:5d}  {path}:{start}  {name}')


if __name__ == '__main__':
    main()
