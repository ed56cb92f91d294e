#!/usr/bin/env bash
# Embeds this checkout in the outer project beside this script, configured in
# a scratch directory with gcc and KIV_SANITIZE=ON, builds only the outer
# executable and runs it. Then checks what an embedding build must not get:
# the benchmarks (KIV_BENCH defaults to OFF below another project). Every
# check runs and reports, so one run shows each fault.
#
# Usage: run.sh CHECKOUT_ROOT [CMAKE]
set -uo pipefail

checkout=$(cd "$1" && pwd)
cmake=${2:-cmake}
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-embedding.XXXXXX")
trap 'rm -rf "$work"' EXIT

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# The outer build's compiler and flags are its own, not those of the build
# that runs this test nor whatever the calling environment sets.
unset CFLAGS CXXFLAGS LDFLAGS CPPFLAGS CC CXX

if ! "$cmake" -S "$here" -B "$work" -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DKIV_CHECKOUT="$checkout" -DKIV_SANITIZE=ON >"$work/configure.log" 2>&1; then
  cat "$work/configure.log" >&2
  echo "FAIL: the outer project does not configure" >&2
  exit 1
fi

if "$cmake" --build "$work" --target kiv_embedding_probe -j "$(nproc)" >"$work/build.log" 2>&1; then
  out=$("$work/kiv_embedding_probe" 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "the outer executable exited with $status: $out"
  [ "$out" = "[2001:db8::1]:443" ] || fail "the outer executable printed '$out'"
else
  # The linker's complaint is what tells which flags did not travel.
  grep -E 'undefined reference|error:' "$work/build.log" | head -n 20 >&2
  fail "the outer executable does not build against kiv_base with KIV_SANITIZE=ON"
fi

bench=$(sed -n 's/^KIV_BENCH:BOOL=//p' "$work/CMakeCache.txt")
[ "$bench" = "OFF" ] || fail "KIV_BENCH is '$bench' in the outer build's cache, not OFF"

# Every bench/<name>_bench.cpp would be a target <name>_bench.
targets=$("$cmake" --build "$work" --target help 2>/dev/null)
for src in "$checkout"/bench/*_bench.cpp; do
  name=$(basename "$src" .cpp)
  if grep -qE "^${name}(:|$)" <<<"$targets"; then
    fail "the outer build has the benchmark target $name"
  fi
done

[ "$failed" -eq 0 ] && echo "embedding: ok"
exit "$failed"
