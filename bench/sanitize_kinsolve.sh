#!/usr/bin/env bash
# Builds the kinematics library's sources with AddressSanitizer and UBSan into a driver that
# feeds them 10^5 random and hostile inputs (NaN, inf, huge values, rotations that are not
# orthonormal). Any sanitizer report aborts with a non-zero exit.
#   bash bench/sanitize_kinsolve.sh [cases]
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined \
  -fno-sanitize-recover=all -Wall -Wextra -Isrc/kinsolve -Isrc \
  bench/sanitize_kinsolve.cpp src/kinsolve/*.cpp -o "$out/sanitize_kinsolve"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$out/sanitize_kinsolve" "${1:-100000}"
