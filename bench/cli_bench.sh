#!/usr/bin/env bash
# Whole-process cost of kiv-node commands, measured with hyperfine, as three
# ratios against their targets:
#   kiv-node version          / a minimal C++ program linked the same way   <= 1.5
#   kiv-node status           / kiv-node version                            <= 2
#   kiv-node kivskill-send    / kiv-node status                             <= 3
#     (to a `run` node on [::1]: bind, Noise XX handshake, one data frame)
# Usage: bench/cli_bench.sh [path to kiv-node]  (default build/kiv-node/kiv-node,
# built as Release if missing). Exits 1 when a ratio misses its target.
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/node.sh
bin=$(kiv_node_binary "${1:-}")
require_command hyperfine

work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-node-bench.XXXXXX")
node_pid=""
cleanup() {
  if [ -n "$node_pid" ] && kill -0 "$node_pid" 2>/dev/null; then
    kill "$node_pid" 2>/dev/null || true
    wait "$node_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The baseline: a C++20 program compiled with the Release flags kiv-node is
# built with, linked to the same shared libraries (libstdc++ and libsodium,
# whose initialisation kiv-node also runs once at start), printing one line.
cat >"$work/minimal.cpp" <<'EOF'
#include <sodium.h>

#include <iostream>

int main() {
    if (sodium_init() < 0) return 1;
    std::cout << "minimal" << std::endl;
    return 0;
}
EOF
# shellcheck disable=SC2046
c++ -std=c++20 -O3 -DNDEBUG "$work/minimal.cpp" -o "$work/minimal" $(pkg-config --cflags --libs libsodium)

home_a=$work/a
home_b=$work/b
"$bin" init --kiv-home "$home_a" >/dev/null
"$bin" init --kiv-home "$home_b" >/dev/null

start_run_node "$bin" "$home_a" "$work"
peer=$node_addr

# One pair of commands (a numerator and a denominator) is measured in
# ${rounds} short hyperfine runs, the order of the two commands alternating
# from run to run; each run gives the ratio of the two median wall times
# (the median: one slow run on a busy machine moves the mean of a
# millisecond-long command a lot and the median little), and the pair's
# ratio is the median of those. A load that changes while hyperfine goes
# from the first command to the second thus cannot decide the result.
rounds=${KIV_BENCH_ROUNDS:-7}
runs=${KIV_BENCH_RUNS:-100}

# ratio <label> <numerator command> <denominator command>: prints each
# run's medians and the pair's ratio; sets the variable result.
ratio() {
  local label=$1 num=$2 den=$3 i csv r ratios=() cpu=()
  for ((i = 0; i < rounds; i++)); do
    csv=$work/round-$i.csv
    local order=(-n num "$num" -n den "$den")
    ((i % 2 == 0)) || order=(-n den "$den" -n num "$num")
    # hyperfine's warnings about outliers are expected here; its errors are shown.
    if ! hyperfine -N --style none --warmup 10 --runs "$runs" --export-csv "$csv" "${order[@]}" 2>"$work/hyperfine.err"; then
      cat "$work/hyperfine.err" >&2
      exit 1
    fi
    # Columns: command, mean, stddev, median, user, system, min, max.
    r=$(awk -F, 'NR > 1 { med[$1] = $4; cpu[$1] = $5 + $6 }
                 END { printf "%.4f %.4f %.3f %.3f", med["num"] / med["den"], cpu["num"] / cpu["den"],
                                                     med["num"] * 1000, med["den"] * 1000 }' "$csv")
    read -r wall cpu_ratio num_ms den_ms <<<"$r"
    printf '  run %d: %.3f ms / %.3f ms = %.2f (CPU time ratio %.2f)\n' $((i + 1)) "$num_ms" "$den_ms" "$wall" "$cpu_ratio"
    ratios+=("$wall")
    cpu+=("$cpu_ratio")
  done
  result=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  printf '  %s = %.2f\n' "$label" "$result"
}

echo "== version against a minimal C++ program"
ratio "version / minimal" "$bin version" "$work/minimal"
r1=$result
echo "== status against version"
ratio "status / version" "$bin status --kiv-home $home_a" "$bin version"
r2=$result
echo "== kivskill-send to the run node at $peer against status"
ratio "kivskill-send / status" \
  "$bin kivskill-send --kiv-home $home_b --peer $peer --bind [::1]:0 --kivskill 1 --action 2 --topic t --body b" \
  "$bin status --kiv-home $home_a"
r3=$result

if ! kill -0 "$node_pid" 2>/dev/null; then
  echo "the run node stopped during the benchmark:" >&2
  cat "$work/run.err" >&2
  exit 1
fi

echo
echo "== ratios (median of per-run ratios of median wall times)"
awk -v r1="$r1" -v r2="$r2" -v r3="$r3" 'BEGIN {
  printf "version / minimal C++ program = %.2f (target <= 1.5)  %s\n", r1, (r1 <= 1.5 ? "ok" : "MISSED")
  printf "status / version              = %.2f (target <= 2)    %s\n", r2, (r2 <= 2 ? "ok" : "MISSED")
  printf "kivskill-send / status        = %.2f (target <= 3)    %s\n", r3, (r3 <= 3 ? "ok" : "MISSED")
  exit (r1 <= 1.5 && r2 <= 2 && r3 <= 3) ? 0 : 1
}'
