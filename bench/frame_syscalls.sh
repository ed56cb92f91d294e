#!/usr/bin/env bash
# System calls a `run` node makes per served frame, counted with `strace -c -f`
# attached to the node while one established session sends it FRAMES kivskill
# frames (skill 1, action 2: dispatched and observed, nothing else written).
# The sender is the independent Noise initiator of the interop test; the
# handshake happens before strace attaches, so only served frames are counted.
# Receives that timed out while the node waited (recvfrom with EAGAIN) are
# idle time, not frames, and are left out of the figure.
# Usage: bench/frame_syscalls.sh [path to kiv-node] [frames]  (defaults
# build/kiv-node/kiv-node, 1000). Exits 1 when a frame costs more than 5.
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/node.sh
bin=$(kiv_node_binary "${1:-}")
frames=${2:-1000}
limit=5
require_command strace
interop=$(realpath kiv-node/tests/interop)

work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-node-syscalls.XXXXXX")
node_pid=""
sender_pid=""
strace_pid=""
cleanup() {
  for p in "$strace_pid" "$sender_pid" "$node_pid"; do
    if [ -n "$p" ] && kill -0 "$p" 2>/dev/null; then
      kill "$p" 2>/dev/null || true
      wait "$p" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

home=$work/home
"$bin" init --kiv-home "$home" >/dev/null
start_run_node "$bin" "$home" "$work"
port=${node_addr##*:}

# The sender completes the handshake, says "ready", waits for a line on its
# input, then sends the frames in bursts that the node, slowed by strace,
# takes in before the next (a datagram the receive buffer cannot hold is lost).
cat >"$work/sender.py" <<'PY'
import os, socket, struct, sys, time
sys.path.insert(0, sys.argv[1])
from noise_interop import Symmetric, X25519PrivateKey, ChaCha20Poly1305, dh, frame, header, pub_bytes, transport_nonce

port, frames = int(sys.argv[2]), int(sys.argv[3])
sock = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
sock.bind(("::1", 0))
sock.settimeout(5)
target = ("::1", port)
sid = int.from_bytes(os.urandom(8), "big")
s, e, sym = X25519PrivateKey.generate(), X25519PrivateKey.generate(), Symmetric()
sym.mix_hash(pub_bytes(e))
sock.sendto(header(0, sid, 0, 0) + pub_bytes(e) + sym.encrypt_and_hash(b""), target)
msg2 = sock.recvfrom(2048)[0][18:]
re = msg2[:32]
sym.mix_hash(re)
sym.mix_key(dh(e, re))
rs = sym.decrypt_and_hash(msg2[32:80])
sym.mix_key(dh(e, rs))
sym.decrypt_and_hash(msg2[80:])
msg3 = sym.encrypt_and_hash(pub_bytes(s))
sym.mix_key(dh(s, re))
msg3 += sym.encrypt_and_hash(b"")
sock.sendto(header(0, sid, 0, 0) + msg3, target)
key = ChaCha20Poly1305(sym.split()[0])
data = frame(1, 2, b"bench.topic", b"small body")
datagrams = [header(1, sid, 0, seq) + key.encrypt(transport_nonce(0, seq), data, b"") for seq in range(frames)]
print("ready", flush=True)
sys.stdin.readline()
for i, d in enumerate(datagrams):
    sock.sendto(d, target)
    if i % 10 == 9:
        time.sleep(0.01)
print("sent", flush=True)
PY

mkfifo "$work/go"
python3 "$work/sender.py" "$interop" "$port" "$frames" <"$work/go" >"$work/sender.out" &
sender_pid=$!
exec 3>"$work/go"
for _ in $(seq 1 100); do
  grep -q '^ready' "$work/sender.out" 2>/dev/null && break
  sleep 0.05
done
grep -q '^ready' "$work/sender.out" || { echo "the handshake did not complete" >&2; exit 1; }
sleep 0.3  # the node has taken message 3

strace -c -f -p "$node_pid" -o "$work/strace.txt" 2>/dev/null &
strace_pid=$!
sleep 0.5  # attached
echo go >&3
wait "$sender_pid"
sender_pid=""
sleep 0.3  # the last frames are served
kill -INT "$strace_pid"
wait "$strace_pid" 2>/dev/null || true
strace_pid=""

# The summary table: calls in column 4, errors (when any) in column 5.
awk -v frames="$frames" -v limit="$limit" '
  $1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" {
    name = $NF; calls[name] = $4; errs[name] = (NF == 6 ? $5 : 0); total += $4
  }
  END {
    served = calls["rename"] + 0
    idle = errs["recvfrom"] + 0
    printf "frames_sent = %d\nframes_served = %d\n", frames, served
    for (n in calls) printf "  %-12s %7d calls %7d errors\n", n, calls[n], errs[n]
    printf "idle_receives = %d\n", idle
    if (served == 0) { print "no frame was served"; exit 1 }
    per = (total - idle) / served
    printf "syscalls_per_frame = %.2f (limit %d)\n", per, limit
    exit (per > limit || served != frames) ? 1 : 0
  }' "$work/strace.txt"
