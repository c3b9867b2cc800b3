#!/usr/bin/env bash
# Builds the PNG reader's fuzzer with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a bounded time; new inputs
# that crash end up in tests/fuzz/findings/. Needs clang and its runtime
# (apt-get install clang libclang-rt-14-dev), zlib1g-dev and python3. Not
# part of CI.
#   tests/fuzz/run_png.sh [SECONDS]
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/build/fuzz
mkdir -p "$out" "$root/tests/fuzz/findings"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -DTOPMAP_ADVICE_FOR_WINDOWS=0 -I"$root/src")
mkdir -p "$out/corpus-png"
clang++ "${flags[@]}" \
    "$root/tests/fuzz/fuzz_png.cpp" \
    "$root/src/input/png_decoder.cpp" \
    "$root/src/input/byte_source.cpp" \
    "$root/src/input/inflate.cpp" \
    "$root/src/input/sub_byte.cpp" \
    "$root/src/input/image_formats.cpp" \
    "$root/src/input/pcx_decoder.cpp" \
    "$root/src/input/tga_decoder.cpp" \
    "$root/src/input/row_decoder.cpp" \
    "$root/src/common/failure.cpp" \
    "$root/src/common/buffers.cpp" \
    "$root/src/common/platform_posix.cpp" \
    "$root/src/common/test_hooks.cpp" \
    "$root/src/common/file_reading.cpp" \
    -lz -o "$out/fuzz_png"
# Seeds: small pictures in every layout (palette and grey, 1 to 8
# bits, plain and Adam7, each filter), the first byte 8 (sniffed).
python3 - "$out/corpus-png" <<'PY'
import struct, sys, zlib
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
def rows(w, h, depth, f, x0=0, y0=0, dx=1, dy=1):
    out = b''
    for y in range(y0, h, dy):
        xs = list(range(x0, w, dx))
        if not xs: return b''
        bits = ''.join(format(((x * 3 + y * 5) % (1 << depth)), '0%db' % depth) for x in xs)
        bits += '0' * (-len(bits) % 8)
        out += bytes([f]) + bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    return out
passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
n = 0
for colour in (3, 0):
    for depth in (1, 2, 4, 8):
        for adam7 in (0, 1):
            w = h = 9
            raw = b''.join(rows(w, h, depth, 0, *p) for p in passes) if adam7 else rows(w, h, depth, n % 5)
            png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, colour, 0, 0, adam7))
            if colour == 3: png += chunk(b'PLTE', bytes(range(48)))
            z = zlib.compress(raw)
            png += chunk(b'IDAT', z[:7]) + chunk(b'IDAT', z[7:]) + chunk(b'IEND', b'')
            open('%s/seed%02d' % (sys.argv[1], n), 'wb').write(b'\x08' + png)
            n += 1
PY
"$out/fuzz_png" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 \
    -artifact_prefix="$root/tests/fuzz/findings/" "$out/corpus-png"
