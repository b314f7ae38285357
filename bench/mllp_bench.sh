#!/bin/sh
# MLLP benchmark: messages per second through morvrx into a folder (each
# message synced, renamed and its folder synced before its AA) and through
# morvtx from a folder to a local receiver, each against the same traffic
# through a peer built on python3-hl7's MLLP streams:
#   receive: the same python3-hl7 client sends COUNT messages to morvrx, then
#            to a python3-hl7 server that writes each message the same
#            durable way (temporary name, fsync, rename, fsync of the folder)
#            before its AA;
#   send:    morvtx --once drains COUNT files to a python3-hl7 server, then a
#            python3-hl7 client does the same (send, wait for AA, delete).
# Each measurement runs ROUNDS times, ours and the peer's taking turns, and
# the best time of each counts (the disk is shared, fsync times vary a lot).
# Prints messages per second of each and the ratios ours / peer.
# Usage: bench/mllp_bench.sh [COUNT] [CONNECTIONS] [ROUNDS]   (defaults 1000, 1, 3)
set -e
cd "$(dirname "$0")/.."
count=${1:-1000}
connections=${2:-1}
rounds=${3:-3}
build=${MORV_BENCH_BUILD:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORV_TESTS=OFF >/dev/null
cmake --build "$build" --target morvrx morvtx >/dev/null
peer="/usr/bin/python3 tests/tools/peers/mllp_peer.py"
work=$(mktemp -d "${TMPDIR:-/tmp}/morv_mllp_bench.XXXXXX")
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export MORV_HOME="$work/home"
mkdir -p "$work/home" "$work/peer-in" "$work/out"

wait_line() {  # FILE TEXT: waits until FILE holds TEXT
  i=0
  while ! grep -q "$2" "$1" 2>/dev/null; do
    i=$((i + 1)); [ $i -gt 200 ] && { echo "timed out waiting for $2 in $1" >&2; exit 1; }
    sleep 0.05
  done
}
seconds_of() { sed -n 's/.*seconds \([0-9.]*\).*/\1/p' "$1"; }
rate() { awk -v n="$count" -v s="$1" 'BEGIN { printf "%.0f", n / s }'; }

best() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b + 0 < a + 0) print b; else print a }'; }
rx_s=""; peer_rx_s=""; tx_s=""; peer_tx_s=""

"$build/morvrx" --listen 127.0.0.1:0 --folder "$work/in" --quiet > "$work/rx.out" 2>&1 &
pids="$pids $!"
wait_line "$work/rx.out" "listening on"
port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$work/rx.out")
$peer serve --port 0 --record /dev/null --folder "$work/peer-in" > "$work/peer.out" 2>&1 &
pids="$pids $!"
wait_line "$work/peer.out" "listening"
pport=$(awk '/listening/ { print $2 }' "$work/peer.out")
$peer serve --port 0 --record "$work/sink.rec" > "$work/sink.out" 2>&1 &
pids="$pids $!"
wait_line "$work/sink.out" "listening"
sport=$(awk '/listening/ { print $2 }' "$work/sink.out")

round=0
while [ $round -lt "$rounds" ]; do
  round=$((round + 1))
  # Receiving.
  rm -rf "$work/in"/MLLP* "$work/peer-in"/*
  $peer send --port "$port" --count "$count" --connections "$connections" --tag "R$round" > "$work/send-rx.txt"
  grep -q "accepted $count wrong 0" "$work/send-rx.txt" || { cat "$work/send-rx.txt"; exit 1; }
  rx_s=$(best "$rx_s" "$(seconds_of "$work/send-rx.txt")")
  $peer send --port "$pport" --count "$count" --connections "$connections" --tag "R$round" > "$work/send-peer.txt"
  grep -q "accepted $count wrong 0" "$work/send-peer.txt" || { cat "$work/send-peer.txt"; exit 1; }
  peer_rx_s=$(best "$peer_rx_s" "$(seconds_of "$work/send-peer.txt")")

  # Sending: the messages morvrx stored are the files to send.
  cp "$work/in"/MLLP* "$work/out/"
  : > "$work/sink.rec"
  start=$(date +%s.%N)
  "$build/morvtx" --folder "$work/out" --to "127.0.0.1:$sport" --once --quiet
  end=$(date +%s.%N)
  tx_s=$(best "$tx_s" "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')")
  [ -z "$(ls "$work/out" | grep -v '^error$')" ] || { echo "morvtx left files behind" >&2; exit 1; }
  # Every file arrived once, in name order.
  /usr/bin/python3 - "$work/in" "$work/sink.rec" <<'PY' || exit 1
import os, sys
folder, record = sys.argv[1], sys.argv[2]
def msh10(text):
    return text.split("|")[9]
sent = [msh10(open(os.path.join(folder, n), newline="").read()) for n in sorted(os.listdir(folder))
        if n.startswith("MLLP")]
got = [msh10(m) for m in open(record, newline="").read().split("\0\n") if m]
if got != sent:
    sys.exit("morvtx: %d messages received for %d files, or out of order" % (len(got), len(sent)))
PY
  cp "$work/in"/MLLP* "$work/out/"
  $peer pump --port "$sport" --folder "$work/out" > "$work/pump.txt"
  peer_tx_s=$(best "$peer_tx_s" "$(seconds_of "$work/pump.txt")")
done

echo "messages: $count, connections: $connections (receive), best of $rounds rounds"
echo "receive  morvrx $(rate "$rx_s")/s ($rx_s s)   python3-hl7 server $(rate "$peer_rx_s")/s ($peer_rx_s s)   ratio $(awk -v a="$rx_s" -v b="$peer_rx_s" 'BEGIN { printf "%.2f", b / a }')"
echo "send     morvtx $(rate "$tx_s")/s ($tx_s s)   python3-hl7 client $(rate "$peer_tx_s")/s ($peer_tx_s s)   ratio $(awk -v a="$tx_s" -v b="$peer_tx_s" 'BEGIN { printf "%.2f", b / a }')"
