#!/usr/bin/env bash
# The kinematics library of this work tree beside that of another revision, in one process: both
# built here with the same flags, their IK timed in turn over the same poses, one class of poses
# at a time (in range, out of reach, elbow stretched, wrist straight: the solver takes another
# road for each), their answers compared pose by pose (the class's poses, then singular,
# reach-limit and hostile ones), and callgrind's instructions per IK for each class.
#   bash bench/bench_kinsolve_versus.sh REVISION [POSES] [ROUNDS]
# REVISION is required: any name git knows (a commit, a branch, HEAD~3). There is no default,
# since the one name that every clone has, main, is in a fresh clone of main the very code
# being measured.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: bash bench/bench_kinsolve_versus.sh REVISION [POSES] [ROUNDS]" >&2
  echo "  REVISION: the revision whose kinematics library this work tree's is timed against" >&2
  exit 2
fi
revision="$1"
poses="${2:-100000}"
rounds="${3:-15}"
counted=20000
classes=(in-range out-of-reach elbow-stretched wrist-straight)
other_commit="$(git rev-parse --verify --quiet "$revision^{commit}")" || {
  echo "not a revision: $revision" >&2
  exit 2
}
if [ "$other_commit" = "$(git rev-parse HEAD)" ] && git diff --quiet HEAD -- src/kinsolve; then
  echo "note: $revision is this work tree's own code (HEAD, no changes in src/kinsolve):" \
    "the two sides are the same library" >&2
fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

flags=(-std=c++20 -O3 -DNDEBUG -fno-math-errno -fPIC -fvisibility=hidden
       -fvisibility-inlines-hidden -shared)
mkdir -p "$out/other"
git archive "$other_commit" src | tar -x -C "$out/other"
g++ "${flags[@]}" -Isrc/kinsolve -Isrc src/kinsolve/*.cpp -o "$out/libkinlink.so"
g++ "${flags[@]}" -I"$out/other/src/kinsolve" -I"$out/other/src" "$out"/other/src/kinsolve/*.cpp \
  -o "$out/libkinlink_other.so"
g++ -std=c++20 -O2 bench/bench_kinsolve_timing.cpp "$out/libkinlink.so" -Wl,-rpath,"$out" \
  -o "$out/timing"

pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$(( $(nproc) - 1 ))"); fi
for c in "${classes[@]}"; do
  "$out/timing" "$out/$c.bin" write "$poses" 20261214 "$c"
  "$out/timing" "$out/$c.counted.bin" write "$counted" 20261215 "$c"
done

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "linked: this work tree ($(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src/kinsolve || echo ', with changes')); other: $revision ($(git rev-parse --short "$other_commit"))"
status=0
declare -A linked_ns other_ns
for c in "${classes[@]}"; do
  echo
  echo "== $c poses"
  "${pin[@]}" "$out/timing" "$out/$c.bin" versus "$out/libkinlink_other.so" "$rounds" \
    >"$out/$c.txt" || status=$?
  grep -v '^best_ns ' "$out/$c.txt"
  read -r _ linked_ns[$c] other_ns[$c] < <(grep '^best_ns ' "$out/$c.txt")
done

count() {
  valgrind --tool=callgrind --toggle-collect=ikfast_compute_ik \
    --callgrind-out-file="$out/cg.out" "$@" >/dev/null 2>&1
  sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$out/cg.out" | head -n 1
}
echo
echo "IK per pose class: best time per IK, and callgrind's instructions per IK ($counted poses)"
printf '%-16s %10s %10s %8s %12s %12s %8s\n' class "linked ns" "other ns" ratio \
  "linked ins" "other ins" ratio
for c in "${classes[@]}"; do
  if command -v valgrind >/dev/null; then
    linked=$(count "$out/timing" "$out/$c.counted.bin" ik)
    other=$(count "$out/timing" "$out/$c.counted.bin" ik "$out/libkinlink_other.so")
  else
    linked=0 other=0
  fi
  awk -v c="$c" -v la="${linked_ns[$c]}" -v lb="${other_ns[$c]}" -v a="$linked" -v b="$other" \
    -v n="$counted" 'BEGIN {
      if (b > 0) {
        printf "%-16s %10.1f %10.1f %8.3f %12.0f %12.0f %8.3f\n", c, la, lb, la / lb, a / n,
          b / n, a / b
      } else {
        printf "%-16s %10.1f %10.1f %8.3f %12s %12s %8s\n", c, la, lb, la / lb, "-", "-", "-"
      }
    }'
done
command -v valgrind >/dev/null || echo "instructions: not counted (valgrind is not installed)"
exit "$status"
