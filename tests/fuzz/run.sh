#!/usr/bin/env bash
# Builds the pixel-reader fuzzer with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a bounded time; new inputs
# that crash end up in tests/fuzz/findings/. Needs clang and its runtime
# (apt-get install clang libclang-rt-14-dev). Not part of CI.
#   tests/fuzz/run.sh [SECONDS]
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/build/fuzz
mkdir -p "$out/corpus" "$root/tests/fuzz/findings"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -DTOPMAP_ADVICE_FOR_WINDOWS=0 -I"$root/src" \
    "$root/tests/fuzz/fuzz_pixel_rows.cpp" \
    "$root"/src/input/*.cpp \
    "$root/src/common/bmp_header.cpp" \
    "$root/src/common/buffers.cpp" \
    "$root/src/common/failure.cpp" \
    "$root/src/common/file_reading.cpp" \
    "$root/src/common/platform_posix.cpp" \
    "$root/src/common/test_hooks.cpp" \
    -lz -o "$out/fuzz_pixel_rows"
# Seeds: a tiny picture in each layout's terms.
printf '\x00\x05\x07\x00\x00\x00\x01' > "$out/corpus/rle8"
printf '\x01\x05\x12\x00\x02\x03\x01\x00\x04\x01\x23\x45\x00\x00\x01' > "$out/corpus/rle4"
"$out/fuzz_pixel_rows" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 \
    -artifact_prefix="$root/tests/fuzz/findings/" "$out/corpus"
