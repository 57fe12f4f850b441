#!/usr/bin/env python3
"""Cold start of the desktop window to a painted lock screen, against a
minimal WebKitGTK window (python3-gi, WebKit2 4.1) that loads a one-line page.

The wallet starts on a data directory holding a vault of 5 wallets (made with
pellacor-cli) and the matching stored wallet list, so its first screen is the
lock screen. Runs alternate (wallet, baseline, wallet, ...) after one warm-up
of each; each run is a fresh process, timed from its start to its "ready"
line (the page is final and a frame has been painted since). Prints medians
and the median of the per-round ratios. Goal: ratio <= 1.3.

    xvfb-run -a -s '-screen 0 1280x1024x24' python3 ui/bench/cold-start.py \
        [--bin DIR] [--rounds N] [--screenshot FILE]

DIR holds pellacor and pellacor-cli (default: build/bin of the repository).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, '..', '..'))
PASSWORD = 'bench-password-1'
WALLETS = 5

BASELINE = r'''
import os, sys, time
if not os.path.isdir('/dev/dri') and 'WEBKIT_DISABLE_COMPOSITING_MODE' not in os.environ:
    os.environ['WEBKIT_DISABLE_COMPOSITING_MODE'] = '1'
import gi
gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import Gtk, WebKit2

win = Gtk.Window()
win.set_default_size(1120, 780)
view = WebKit2.WebView()
win.add(view)

def done(v, result):
    try:
        v.evaluate_javascript_finish(result)
    except Exception:
        pass
    print('baseline: page ready', flush=True)
    win.close()

def on_load(v, event):
    if event == WebKit2.LoadEvent.FINISHED:
        v.evaluate_javascript(
            'new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))',
            -1, None, None, None, done)

view.connect('load-changed', on_load)
win.connect('destroy', Gtk.main_quit)
view.load_html('<p>Pellacor</p>', 'about:blank')
win.show_all()
Gtk.main()
'''


def cli(bin_dir, data_dir, args, stdin):
    r = subprocess.run([os.path.join(bin_dir, 'pellacor-cli'), '--data-dir', data_dir, '--json', '--password-fd', '0', *args],
                       input=stdin, capture_output=True, text=True, check=True)
    return json.loads(r.stdout.strip().splitlines()[0])


def make_data_dir(bin_dir):
    data = tempfile.mkdtemp(prefix='pellacor-cold-start-')
    cli(bin_dir, data, ['init'], f'{PASSWORD}\n{PASSWORD}\n')
    summaries = [cli(bin_dir, data, ['new-wallet', f'Wallet {i + 1}'], f'{PASSWORD}\n') for i in range(WALLETS)]
    # The stored wallet list the interface keeps beside the vault.
    path = os.path.join(data, 'wallet.json')
    with open(path) as f:
        stored = json.load(f)
    now = int(time.time() * 1000)
    wallets = [{
        'id': f"vault-{s['nickname']}", 'name': s['nickname'], 'addresses': [s['publicKey']],
        'masterPublicKey': s['extendedPublicKey'], 'currentAddressIndex': 0, 'balance': 0,
        'createdAt': now, 'lastUsed': now,
    } for s in summaries]
    stored['walletState'] = {'wallets': wallets, 'activeWallet': wallets[0], 'lastActivityTime': now}
    with open(path + '.tmp', 'w') as f:
        json.dump(stored, f)
    os.replace(path + '.tmp', path)
    return data


def one_run(cmd):
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    elapsed = (time.monotonic() - start) * 1000
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    if 'ready' not in line:
        raise RuntimeError(f'{cmd[0]} did not report ready: {line!r}')
    return elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--bin', default=os.path.join(REPO, 'build', 'bin'))
    ap.add_argument('--rounds', type=int, default=9)
    ap.add_argument('--screenshot', help='also save the wallet window once, to check it shows the lock screen')
    opt = ap.parse_args()
    if not os.environ.get('DISPLAY') and not os.environ.get('WAYLAND_DISPLAY'):
        sys.exit('needs a display: run it under xvfb-run -a')

    data = make_data_dir(opt.bin)
    wallet = [os.path.join(opt.bin, 'pellacor'), '--data-dir', data, '--exit-when-ready']
    # Debian's interpreter carries python3-gi; a private one on PATH may not.
    python = '/usr/bin/python3' if os.path.exists('/usr/bin/python3') else sys.executable
    baseline = [python, '-c', BASELINE]
    if opt.screenshot:
        subprocess.run([*wallet, '--screenshot', opt.screenshot], check=True, stdout=subprocess.DEVNULL, timeout=60)

    one_run(wallet), one_run(baseline)  # warm-up: libraries into the page cache
    a, b = [], []
    for _ in range(opt.rounds):
        a.append(one_run(wallet))
        b.append(one_run(baseline))
    ratio = statistics.median(x / y for x, y in zip(a, b))
    print(f'cold start to a painted lock screen, vault of {WALLETS} wallets, medians of {opt.rounds} alternating runs')
    print(f'  pellacor  {statistics.median(a):8.0f} ms   (min {min(a):.0f}, max {max(a):.0f})')
    print(f'  baseline  {statistics.median(b):8.0f} ms   (min {min(b):.0f}, max {max(b):.0f})')
    print(f'  ratio     {ratio:8.2f}      goal <= 1.30 -> {"met" if ratio <= 1.3 else "MISSED"}')


if __name__ == '__main__':
    main()
