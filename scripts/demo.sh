#!/usr/bin/env bash
# make demo: a local devnet with a funded wallet, the hardware-signer
# simulator, and the wallet window connected to both. Everything runs on
# 127.0.0.1 in a scratch directory that is removed when the demo stops.
# The recovery phrases are made fresh on every start and hold demo money on
# this devnet only. Ctrl+C (or closing the window) stops everything.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
bin=$BUILD/bin

NOCK=65536
WALLET_NOCK=1000
SIGNER_NOCK=500

for p in pellacor pellacor-cli pellacor-devnet pellacor-signer-sim; do
  if [ ! -x "$bin/$p" ]; then
    echo "$bin/$p is missing: build first ('make demo' does)." >&2
    exit 1
  fi
done
if ! command -v node >/dev/null 2>&1; then
  echo "node is needed to read the wallet tool's answers ('make deps' installs it)." >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "The demo opens a window and needs a graphical session (or run it under xvfb-run)." >&2
  exit 1
fi

# mktemp makes the directory readable by this user only.
dir=$(mktemp -d "${TMPDIR:-/tmp}/pellacor-demo.XXXXXX")
pids=()

stop_all() {
  trap - INT TERM EXIT
  local pid
  # Each child leads a process group of its own (setsid below): stop the groups.
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    local alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
  wait "${pids[@]}" 2>/dev/null || true
  if [ "${PELLACOR_DEMO_KEEP:-}" = 1 ]; then
    echo "Demo stopped; its files are kept in $dir"
  else
    rm -rf "$dir"
    echo "Demo stopped; $dir removed."
  fi
}
trap 'stop_all; exit 0' INT TERM
trap 'stop_all' EXIT

cli() { "$bin/pellacor-cli" --json "$@"; }
# Reads one JSON answer of pellacor-cli on stdin and prints the value at a
# dotted path below "data"; a failed answer is printed on stderr (exit 1).
field() {
  node -e '
    let s = "";
    process.stdin.on("data", (d) => (s += d)).on("end", () => {
      const a = JSON.parse(s.trim().split("\n").pop());
      if (!a.success) { console.error("pellacor-cli: " + a.error); process.exit(1); }
      let v = a.data;
      for (const k of process.argv[1].split(".").filter(Boolean)) v = v[k];
      console.log(Array.isArray(v) ? v.join(" ") : String(v));
    });' "$1"
}
# The first address of a phrase. The phrase goes through the environment and
# standard input, not a command line.
address_of() {
  PHRASE="$1" node -e 'console.log(JSON.stringify({ key: process.env.PHRASE }))' | cli call dev.walletFromKey - | field publicKey
}

wallet_phrase=$(cli call generateKey '{}' | field '')
signer_phrase=$(cli call generateKey '{}' | field '')
wallet_address=$(address_of "$wallet_phrase")
signer_address=$(address_of "$signer_phrase")

fund=(--fund "$wallet_address:$((WALLET_NOCK * NOCK))" --fund "$signer_address:$((SIGNER_NOCK * NOCK))")

# setsid: a process group of its own for each program, so Ctrl+C reaches only
# this script, which then stops each group in turn.
setsid "$bin/pellacor-devnet" --port 0 --block-ms 2000 "${fund[@]}" >"$dir/devnet.log" 2>&1 &
pids+=($!)
devnet_pid=$!
url=""
for _ in $(seq 100); do
  url=$(grep -m1 -o 'http://127\.0\.0\.1:[0-9]*' "$dir/devnet.log" || true)
  [ -n "$url" ] && break
  kill -0 "$devnet_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "pellacor-devnet did not start:" >&2
  cat "$dir/devnet.log" >&2
  exit 1
fi

# The simulator takes its seed on the command line, where other local users
# can read it: acceptable for demo money only.
setsid "$bin/pellacor-signer-sim" --socket "$dir/signer.sock" --phrase "$signer_phrase" --label "0=Demo signer" \
  >"$dir/signer.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -S "$dir/signer.sock" ] && break
  sleep 0.1
done
if [ ! -S "$dir/signer.sock" ]; then
  echo "pellacor-signer-sim did not start:" >&2
  cat "$dir/signer.log" >&2
  exit 1
fi

setsid "$bin/pellacor" --data-dir "$dir/data" --devnet --service-origin "$url" --signer-socket "$dir/signer.sock" \
  --report-ready >"$dir/wallet.log" 2>&1 &
pids+=($!)
window_pid=$!

cat <<EOF

  Pellacor demo: DEMO MONEY on a local devnet, nothing here touches the real network.
  The phrase below, like the simulator's, was made for this run. Never use it, or
  send real NOCK to these addresses, anywhere else.

  Local explorer stand-in (devnet)  $url  (a block every 2 s)
  Scratch data directory            $dir/data
  Logs                              $dir/*.log

  Funded wallet: $WALLET_NOCK NOCK
    address  $wallet_address
    phrase   $wallet_phrase

    In the window: Import Wallet, paste the phrase, choose a password (8 or more
    characters); the balance shows after the first sync.

  Signer simulator "Demo signer": $SIGNER_NOCK NOCK, no PIN, approves every request by itself
    address  $signer_address
    socket   $dir/signer.sock

    In the window: Connect Hardware Wallet on the first screen, or later
    + (Manage wallets) > Add Wallet > Connect Pellacor device.
    Its address is also a handy recipient for a test send.

  Ctrl+C here (or closing the window) stops the devnet, the simulator and the window.

EOF

ready=0
for _ in $(seq 600); do
  if grep -q 'page ready' "$dir/wallet.log" 2>/dev/null; then
    ready=1
    echo "  The wallet window is open."
    break
  fi
  if ! kill -0 "$window_pid" 2>/dev/null; then
    echo "The wallet window did not open:" >&2
    cat "$dir/wallet.log" >&2
    exit 1
  fi
  sleep 0.1
done
[ $ready = 1 ] || echo "  The wallet window has not reported ready after a minute; see $dir/wallet.log."

# Until Ctrl+C, or until one of the three ends (the window closed).
wait -n "${pids[@]}" || true
echo "  One of the demo's programs ended; stopping the others."
stop_all
exit 0
