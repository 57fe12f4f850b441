#!/usr/bin/env python3
"""Start-up time and memory of the desktop program against a minimal
WebKitGTK window that loads a one-line page, measured side by side.

Run under a display, for example:
    xvfb-run -a -s '-screen 0 1280x1024x24' python3 bench/bench_shell_startup.py build 7

For each round, in turn A (pellacor) then B (baseline): the time from
starting the process to its "page ready" line (first screen painted), then
the resident memory (RSS, and PSS) of the process and all its descendants
(the web and network processes), after which it is ended. Prints medians and
the A/B ratios."""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def descendants(pid):
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as f:
                ppid = int(f.read().rsplit(')', 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def memory_kib(pid):
    rss = pss = 0
    for p in descendants(pid):
        try:
            with open(f'/proc/{p}/smaps_rollup') as f:
                for line in f:
                    if line.startswith('Rss:'):
                        rss += int(line.split()[1])
                    elif line.startswith('Pss:'):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def one_run(cmd):
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    ready = time.monotonic() - start
    if 'ready' not in line:
        proc.kill()
        proc.wait()
        raise RuntimeError(f'{cmd[0]} did not report ready: {line!r}')
    time.sleep(0.3)  # let the first screen settle before reading memory
    rss, pss = memory_kib(proc.pid)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return ready * 1000, rss, pss


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else 'build'
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    if not os.environ.get('DISPLAY') and not os.environ.get('WAYLAND_DISPLAY'):
        sys.exit('needs a display: run it under xvfb-run -a')
    data = tempfile.mkdtemp(prefix='pellacor-bench-')
    a = [f'{build}/bin/pellacor', '--data-dir', data, '--report-ready']
    b = [f'{build}/bench-tools/bench_shell_baseline', '--report-ready']
    one_run(a), one_run(b)  # warm-up
    ra, rb = [], []
    for _ in range(rounds):
        ra.append(one_run(a))
        rb.append(one_run(b))
    names = ('ready ms', 'RSS KiB', 'PSS KiB')
    print(f'{"figure":10} {"pellacor":>10} {"baseline":>10} {"ratio":>7}   (medians of {rounds})')
    for i, name in enumerate(names):
        ma = statistics.median(r[i] for r in ra)
        mb = statistics.median(r[i] for r in rb)
        pair = statistics.median(x[i] / y[i] for x, y in zip(ra, rb))
        print(f'{name:10} {ma:10.0f} {mb:10.0f} {pair:7.2f}')


if __name__ == '__main__':
    main()
