#!/usr/bin/env bash
# What the start-of-command sweep does to a folder that was not a node home
# before `init` made it one: the folder holds a user's own files whose names
# look like leftover temporary files, and many unrelated directories. Runs
# `init` and then `serve-once` on it under strace and prints, for each, the
# directory reads (getdents64), the unlink calls and which of the user's files
# are still there (each file is planted again before serve-once).
# Usage: bench/adopt_scan.sh [path to kiv-node]  (default build/kiv-node/kiv-node,
# built as Release if missing). No target: exits 0 unless a command fails.
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/node.sh
bin=$(kiv_node_binary "${1:-}")
require_command strace

work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-node-adopt-scan.XXXXXX")
trap 'rm -rf "$work"' EXIT

dir=$work/dir
user_files=(projects/a/.notes.2023.11.tmp .cache.99999.1.tmp tmp/.backup.20240601.1.tmp)
# The names are only a fair test while the process ids they seem to carry
# belong to no process.
for pid in 2023 99999 20240601; do
  [ ! -e "/proc/$pid" ] || echo "warning: process $pid exists, so its file may be kept for that reason" >&2
done

plant() {
  local f
  for f in "${user_files[@]}"; do
    mkdir -p "$(dirname "$dir/$f")"
    echo "the user's own $f" >"$dir/$f"
  done
}
plant
mkdir -p "$dir/junk"
(cd "$dir/junk" && mkdir d{0000..2999})

# scan <label> <kiv-node arguments>...: runs the command under strace and
# prints its counts and the user's files that survived.
scan() {
  local label=$1 trace=$work/$1.strace status=0 f kept=()
  shift
  strace -f -c -o "$trace" -e trace=getdents64,unlink,unlinkat "$bin" "$@" >"$work/$label.out" 2>"$work/$label.err" ||
    status=$?
  # serve-once with a time-out of 0 ends with status 1 once it has bound.
  if ((status != 0)) && ! grep -q '^udp_bind = ' "$work/$label.out"; then
    echo "$label failed:" >&2
    cat "$work/$label.err" >&2
    exit 1
  fi
  for f in "${user_files[@]}"; do [ -f "$dir/$f" ] && kept+=("$f"); done
  # strace -c columns: % time, seconds, usecs/call, calls, [errors,] syscall.
  awk -v label="$label" '$NF == "getdents64" { g = $4 } $NF == "unlink" || $NF == "unlinkat" { u += $4 }
    END { printf "%-10s getdents64 %d   unlink(at) %d\n", label, g, u }' "$trace"
  printf '%-10s user files kept (%d of %d): %s\n' "$label" "${#kept[@]}" "${#user_files[@]}" "${kept[*]:-none}"
}

echo "== a folder with ${#user_files[@]} user files named like temporary files and 3000 directories"
scan init init --kiv-home "$dir"
plant
scan serve-once serve-once --kiv-home "$dir" --bind '[::1]:0' --timeout-ms 0
