#!/usr/bin/env bash
# Builds the inflater's differential fuzzer (against zlib's raw inflate)
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs it for a
# bounded time; streams on which the two differ end up in
# tests/fuzz/findings/, named by the seed that made them (rerun one with
# that seed and 0 seconds more: SEED is the first one tried). Needs g++
# and zlib1g-dev. Not part of CI.
#   tests/fuzz/run_inflate.sh [SECONDS [SEED]]
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/build/fuzz
mkdir -p "$out" "$root/tests/fuzz/findings"
g++ -std=c++20 -O1 -g -Wall -Wextra -Wpedantic -fsanitize=address,undefined -fno-sanitize-recover=all \
    -I"$root/src" -I"$root/tests/support" "$root/tests/fuzz/inflate_fuzz.cpp" "$root/src/input/inflate.cpp" -lz -o "$out/inflate_fuzz"
seed=${2:-$((RANDOM * 32768 + RANDOM))}
echo "first seed $seed"
"$out/inflate_fuzz" "$seconds" "$seed" "$root/tests/fuzz/findings"
