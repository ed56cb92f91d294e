# Shared by the benchmark scripts (sourced from the project's root folder).

# kiv_node_binary [PATH]: prints the absolute path of PATH, or of
# build/kiv-node/kiv-node, first building it (Release) when it is missing.
kiv_node_binary() {
  local bin=${1:-build/kiv-node/kiv-node}
  if [ ! -x "$bin" ]; then
    scripts/setup >&2
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_WERROR=ON -DKIV_BENCH=ON >/dev/null
    cmake --build build --target kiv-node >&2
    bin=build/kiv-node/kiv-node
  fi
  realpath "$bin"
}

# require_command NAME: ends the script when NAME, which scripts/setup
# installs, is missing.
require_command() {
  command -v "$1" >/dev/null || { echo "$1 is missing: run scripts/setup" >&2; exit 1; }
}

# start_run_node BIN HOME DIR: starts `run` on HOME bound to [::1]:0, its
# output in DIR/run.out and DIR/run.err, and waits until it serves. Sets
# node_pid, and node_addr to the address it bound (the caller stops it).
start_run_node() {
  local bin=$1 home=$2 dir=$3
  "$bin" run --kiv-home "$home" --bind "[::1]:0" >"$dir/run.out" 2>"$dir/run.err" &
  node_pid=$!
  for _ in $(seq 1 100); do
    grep -q '^kivskills = ' "$dir/run.out" 2>/dev/null && break
    sleep 0.05
  done
  node_addr=$(sed -n 's/^udp_bind = //p' "$dir/run.out")
  [ -n "$node_addr" ] || { echo "the run node did not start:" >&2; cat "$dir/run.err" >&2; return 1; }
}
