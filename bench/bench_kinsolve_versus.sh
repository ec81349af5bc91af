#!/usr/bin/env bash
# The kinematics library of this work tree beside that of another revision (default: main), in
# one process: both built here with the same flags, their IK timed in turn over the same
# in-range poses, their answers compared pose by pose (in-range, singular, reach-limit and
# hostile poses), and callgrind's instructions per IK for each.
#   bash bench/bench_kinsolve_versus.sh [REVISION] [POSES] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
revision="${1:-main}"
poses="${2:-100000}"
rounds="${3:-15}"
counted=20000
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

flags=(-std=c++20 -O3 -DNDEBUG -fno-math-errno -fPIC -fvisibility=hidden
       -fvisibility-inlines-hidden -shared)
mkdir -p "$out/other"
git archive "$revision" src | tar -x -C "$out/other"
g++ "${flags[@]}" -Isrc/kinsolve -Isrc src/kinsolve/*.cpp -o "$out/libkinlink.so"
g++ "${flags[@]}" -I"$out/other/src/kinsolve" -I"$out/other/src" "$out"/other/src/kinsolve/*.cpp \
  -o "$out/libkinlink_other.so"
g++ -std=c++20 -O2 bench/bench_kinsolve_timing.cpp "$out/libkinlink.so" -Wl,-rpath,"$out" \
  -o "$out/timing"

pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$(( $(nproc) - 1 ))"); fi
"$out/timing" "$out/poses.bin" write "$poses"
"$out/timing" "$out/counted.bin" write "$counted"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "linked: this work tree ($(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src/kinsolve || echo ', with changes')); other: $revision ($(git rev-parse --short "$revision"))"
status=0
"${pin[@]}" "$out/timing" "$out/poses.bin" versus "$out/libkinlink_other.so" "$rounds" || status=$?

if command -v valgrind >/dev/null; then
  count() {
    valgrind --tool=callgrind --toggle-collect=ikfast_compute_ik \
      --callgrind-out-file="$out/cg.out" "$@" >/dev/null 2>&1
    sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$out/cg.out" | head -n 1
  }
  linked=$(count "$out/timing" "$out/counted.bin" ik)
  other=$(count "$out/timing" "$out/counted.bin" ik "$out/libkinlink_other.so")
  awk -v a="$linked" -v b="$other" -v n="$counted" 'BEGIN {
    printf "instructions per IK (callgrind, %d poses): linked %.0f, other %.0f, linked/other %.3f\n",
      n, a / n, b / n, a / b }'
else
  echo "instructions per IK: not counted (valgrind is not installed)"
fi
exit "$status"
