#!/usr/bin/env bash
# Runs the README's example block the way a user pastes it into a shell: one
# line after another, in one shell, so that "&" and "kill %1" work as they do
# at a prompt. Only what would clash with other tests running at the same time
# is changed: the homes /tmp/node-a and /tmp/node-b become fresh folders of a
# temporary directory, and the node that "run" starts binds port 0 instead of
# its fixed port; the port it reports on its "udp_bind = " line then replaces
# the fixed one in the lines that follow.
#
# Usage: readme_example_test.sh README.md DIRECTORY_OF_THE_KIV_NODE_BINARY
set -uo pipefail

readme=$1
bin_dir=$(cd "$2" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-readme-example.XXXXXX")
node_pid=""
cleanup() {
  if [ -n "$node_pid" ] && kill -0 "$node_pid" 2>/dev/null; then
    kill "$node_pid" 2>/dev/null
    wait "$node_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The example is the indented block (four blanks, as Markdown writes code)
# that initialises a node home.
example=$(awk '
  /^    / { block = block substr($0, 5) "\n"; next }
  { if (block ~ /kiv-node init/) { printf "%s", block; exit } block = "" }
  END { if (block ~ /kiv-node init/) printf "%s", block }
' "$readme")
[ -n "$example" ] || fail "no example block with kiv-node init in $readme"

# The tested binary comes first on the PATH; the example's own PATH line points
# into the working directory, which here holds no build.
export PATH="$bin_dir:$PATH"
cd "$work" || fail "cannot enter $work"

# As in zsh, a file-name pattern that matches nothing is an error rather than
# passed on as written, so an unquoted address such as [::1]:7001 fails here.
shopt -s failglob

fixed_port=""
bound_port=""
list_output=""
while IFS= read -r line; do
  [ -n "$line" ] || continue
  line=${line//\/tmp\/node-a/$work/node-a}
  line=${line//\/tmp\/node-b/$work/node-b}

  if [[ $line =~ ^kiv-node\ run\ .*\]:([0-9]+)\'?\ *\&$ ]]; then
    fixed_port=${BASH_REMATCH[1]}
    line=${line//]:$fixed_port/]:0}
    echo "\$ $line"
    eval "$line" </dev/null >"$work/run.out" 2>"$work/run.err"
    node_pid=$!
    for _ in $(seq 1 200); do
      bound_port=$(sed -n 's/^udp_bind = .*\]:\([0-9]*\)$/\1/p' "$work/run.out")
      [ -n "$bound_port" ] && break
      kill -0 "$node_pid" 2>/dev/null || fail "the node ended before it was bound: $(cat "$work/run.err")"
      sleep 0.05
    done
    [ -n "$bound_port" ] || fail "the node printed no udp_bind line within 10 seconds"
    cat "$work/run.out"
    continue
  fi

  # At a prompt this would wait until the node is stopped, and the rest of the
  # example would never run.
  [[ $line == "kiv-node run "* ]] && fail "run serves until stopped but is not put in the background: $line"
  if [ -n "$fixed_port" ]; then line=${line//]:$fixed_port/]:$bound_port}; fi
  echo "\$ $line"
  eval "$line" </dev/null >"$work/out" 2>"$work/err"
  status=$?
  cat "$work/out" "$work/err"
  [ "$status" -eq 0 ] || fail "exit status $status from: $line"
  if [[ $line == "kiv-node presence-list "* ]]; then list_output=$(cat "$work/out"); fi
done <<<"$example"

[ -n "$node_pid" ] || fail "the example starts no node with run"
for _ in $(seq 1 100); do
  kill -0 "$node_pid" 2>/dev/null || break
  sleep 0.05
done
kill -0 "$node_pid" 2>/dev/null && fail "the node started by run still runs after the example ended"
node_pid=""

# The example lists node A's registry, which then holds node B.
uuid_b=$(sed -n 's/^ *"node_uuid_v7": "\([0-9a-f]*\)",$/\1/p' "$work/node-b/kivnode/status/node-identity.json")
[ -n "$uuid_b" ] || fail "node B has no identity"
# Only node B is checked for: under a parallel test run, another test's stray
# datagram to the port this node was given can add a record of its own.
grep -q "^node_uuid=$uuid_b " <<<"$list_output" || fail "node A's registry does not list node B ($uuid_b)"
echo "the README's example ran as written"
