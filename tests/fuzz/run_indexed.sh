#!/usr/bin/env bash
# Builds the GIF, TGA and PCX decoders' fuzzer with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) and runs it for a bounded
# time; new inputs that crash end up in tests/fuzz/findings/. Needs clang
# and its runtime (apt-get install clang libclang-rt-14-dev) and python3
# with Pillow (python3-pil) for the seeds. Not part of CI.
#   tests/fuzz/run_indexed.sh [SECONDS]
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/build/fuzz
mkdir -p "$out" "$root/tests/fuzz/findings" "$out/corpus-indexed"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -DTOPMAP_ADVICE_FOR_WINDOWS=0 -I"$root/src")
clang++ "${flags[@]}" \
    "$root/tests/fuzz/fuzz_indexed.cpp" \
    "$root/src/input/gif_decoder.cpp" \
    "$root/src/input/tga_decoder.cpp" \
    "$root/src/input/pcx_decoder.cpp" \
    "$root/src/input/row_decoder.cpp" \
    "$root/src/input/byte_source.cpp" \
    "$root/src/input/sub_byte.cpp" \
    "$root/src/input/image_formats.cpp" \
    "$root/src/common/platform_posix.cpp" \
    "$root/src/common/buffers.cpp" \
    "$root/src/common/test_hooks.cpp" \
    "$root/src/common/file_reading.cpp" \
    "$root/src/common/failure.cpp" \
    -o "$out/fuzz_indexed"
# Seeds: small pictures Pillow writes in each layout the decoders read,
# each behind a first byte that picks its decoder (8 bytes sniffed; the
# end readable as a file's or not), the PCX ones also for the comparison of
# its fast paths with its careful loop.
/usr/bin/python3 - "$out/corpus-indexed" <<'PY'
import io, sys
from PIL import Image
n = 0
def seed(kind, data, regular):
    global n
    open('%s/seed%02d' % (sys.argv[1], n), 'wb').write(bytes([kind | (4 if regular else 0) | (8 << 3)]) + data)
    n += 1
# The widest rows give the fast paths of the run-length decoders room:
# runs of every length between single pixels.
def plain(x, y, colours): return (x * 7 + y * 3) % colours
def runs(x, y, colours): return (x // (1 + (x + y) % 70) * 41 + y) % colours if x % 5 else (x * 13) % colours
for colours, size, pixel in ((2, (9, 7), plain), (16, (17, 11), plain), (256, (33, 21), plain), (256, (300, 9), runs),
                             (256, (700, 5), runs)):
    im = Image.new('P', size)
    im.putdata([pixel(x, y, colours) for y in range(size[1]) for x in range(size[0])])
    im.putpalette([v % 256 for v in range(3 * colours)])
    for opts in ({}, {'interlace': 1}, {'transparency': 1}):
        b = io.BytesIO(); im.save(b, 'GIF', **opts); seed(0, b.getvalue(), False)
    for opts in ({}, {'compression': 'tga_rle'}):
        b = io.BytesIO(); im.save(b, 'TGA', **opts); seed(1, b.getvalue(), colours == 16)
    b = io.BytesIO(); im.save(b, 'PCX'); seed(2, b.getvalue(), True); seed(2, b.getvalue(), False)
    seed(3, b.getvalue(), True)  # the fast paths against the careful loop
    b = io.BytesIO(); im.convert('1').save(b, 'PCX'); seed(2, b.getvalue(), True)
PY
"$out/fuzz_indexed" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 \
    -artifact_prefix="$root/tests/fuzz/findings/" "$out/corpus-indexed"
