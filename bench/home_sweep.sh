#!/usr/bin/env bash
# Cost of the start-of-command sweep of leftover temporary files over a home
# that holds many governance records: `init` (re-init of an existing home) and
# `serve-once` (bind, then return at once) timed with hyperfine on a home with
# N development-device records, against the same command on an empty home
# measured in the same run.
# Usage: bench/home_sweep.sh [path to kiv-node] [records]  (default
# build/kiv-node/kiv-node, built as Release if missing; 10000 records).
# Prints the medians and their ratio (full / empty); no target.
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/node.sh
bin=$(kiv_node_binary "${1:-}")
records=${2:-10000}
((records >= 1)) || { echo "records must be at least 1" >&2; exit 1; }
require_command hyperfine

work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-node-home-sweep.XXXXXX")
trap 'rm -rf "$work"' EXIT

empty=$work/empty
full=$work/full
"$bin" init --kiv-home "$empty" >/dev/null
"$bin" init --kiv-home "$full" >/dev/null

# One record written by the program itself, so that its name, place and text
# are the real ones; the rest are copies under other node uuids.
founder=0190f5a27c3e7abc8def0123456789ab
prefix=0190f5a27c3e7abc8def
first=${prefix}000000000000
declared=$("$bin" dev-device-declare --kiv-home "$full" --founder-node-uuid "$founder" --node-uuid "$first" \
  --declared-at-unix-ms 5 --device-public-key dk --capabilities runtime-signing --founder-signature fs)
record=$(sed -n 's/^declaration = //p' <<<"$declared")
[ -f "$record" ] || { echo "dev-device-declare wrote no record: $declared" >&2; exit 1; }
dir=$(dirname "$record")
text=$(<"$record")
# Written by the shell's own printf: one fork per file would cost more than the
# benchmark itself at 10000 records.
for ((i = 1; i < records; i++)); do
  uuid=$prefix$(printf '%012x' "$i")
  printf '%s\n' "${text//$first/$uuid}" >"$dir/$uuid.json"
done
count=$(find "$dir" -maxdepth 1 -name '*.json' -type f | wc -l)
((count == records)) || { echo "expected $records records, found $count" >&2; exit 1; }

# serve-once with a time-out of 0 binds, prints its summary and then ends with
# status 1 on the time-out; hyperfine must ignore that status, so a real failure
# is caught here instead: the summary must be printed and the time-out must be
# the only error.
serve() { "$bin" serve-once --kiv-home "$1" --bind '[::1]:0' --timeout-ms 0; }
check_serve() {
  local out err
  out=$(serve "$1" 2>"$work/serve.err") || true
  err=$(<"$work/serve.err")
  if ! grep -q '^udp_bind = ' <<<"$out" || [ "$err" != "timed out waiting for one kivskill message after 0 ms" ]; then
    echo "serve-once failed on $1:" >&2
    printf '%s\n%s\n' "$out" "$err" >&2
    exit 1
  fi
}
check_serve "$empty"
check_serve "$full"

runs=${KIV_BENCH_RUNS:-40}

# measure <label> <extra hyperfine option>... -- <command with HOME>: times the
# command on both homes and prints the two medians and their ratio.
measure() {
  local label=$1 csv=$work/$1.csv
  shift
  local opts=()
  while [ "$1" != -- ]; do opts+=("$1"); shift; done
  shift
  local cmd=$*
  # hyperfine's warnings about outliers are expected here; its errors are shown.
  if ! hyperfine -N --style none --warmup 5 --runs "$runs" "${opts[@]}" --export-csv "$csv" \
    -n empty "${cmd//HOME/$empty}" -n full "${cmd//HOME/$full}" >/dev/null 2>"$work/hyperfine.err"; then
    cat "$work/hyperfine.err" >&2
    exit 1
  fi
  # Columns: command, mean, stddev, median, user, system, min, max.
  awk -F, -v label="$label" 'NR > 1 { med[$1] = $4 }
    END { printf "%-5s empty %8.3f ms   full %8.3f ms   full / empty = %.2f\n",
                 label, med["empty"] * 1000, med["full"] * 1000, med["full"] / med["empty"] }' "$csv"
}

echo "== sweep over a home of $records governance records (median of $runs runs)"
measure init -- "$bin init --kiv-home HOME"
measure bind --ignore-failure -- "$bin serve-once --kiv-home HOME --bind [::1]:0 --timeout-ms 0"

# The sweep must have left every record in place and the full home usable.
count=$(find "$dir" -maxdepth 1 -name '*.json' -type f | wc -l)
((count == records)) || { echo "the full home lost records: $count of $records left" >&2; exit 1; }
check_serve "$full"
