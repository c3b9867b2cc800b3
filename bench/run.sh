#!/usr/bin/env bash
# Whole-run benchmark: a Release build of topmap-pack against two
# yardsticks on the same maps, taking the three in turn:
#   cat       `cat MAP > /dev/null`: reads the map once and writes nothing,
#             which flatters every converter;
#   least-io  the I/O a conversion cannot avoid (bench/least_io.cpp): reads
#             the map once, writes the textures the map has and the table
#             to new files, renames both over the earlier pair.
#   bench/run.sh [RUNS] [TOOL]
# TOOL measures another topmap-pack binary (an earlier build, say) instead
# of this tree's. Prints the machine it ran on, then per map and page-cache
# state the medians, the medians of the ratios within each round, and the
# tool's peak resident memory; then what --share-identical-tiles and
# --usage-map cost: the tool with and without each, in turns. Each map is
# measured twice in the first two tables:
#   fresh       just written, as a paint program leaves it: the page cache
#               holds it in large folios where the file system allows;
#   4k-folios   dropped from the page cache and read back in 4 KiB pieces,
#               so that mapping it costs a page-table entry a page.
set -euo pipefail
runs=${1:-41}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOPMAP_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target topmap-pack make-map bench-alternate least-io >/dev/null
tool=${2:-$build/topmap-pack}

cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
thp=$(sed 's/.*\[\(.*\)\].*/\1/' /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)
avx2=$(grep -qw avx2 /proc/cpuinfo && echo yes || echo no)
printf 'Machine: %s; %s cores; AVX2 %s; Linux %s; transparent huge pages: %s\n\n' \
    "$cpu" "$(nproc)" "$avx2" "$(uname -r)" "$thp"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Drops MAP from the page cache and reads it back in 4 KiB pieces.
refill_in_4k_pieces() {
    sync "$1"  # dirty pages stay in the cache
    dd if="$1" iflag=nocache count=0 status=none  # POSIX_FADV_DONTNEED on the whole file
    dd if="$1" of=/dev/null bs=4k status=none
}

printf '| map | valid tiles | page cache | topmap-pack (ms) | cat (ms) | ratio to cat | least-io (ms) | ratio to least-io | peak RSS (MiB) |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for map in typical empty corners-3 corners-5; do
    "$build/make-map" "$map" "$work/$map.bmp"
    mkdir "$work/run-$map"
    # The overflow's report (corners-3) would land in the middle of the table.
    if (cd "$work/run-$map" && "$tool" "$work/$map.bmp" > "$work/$map.out" 2>/dev/null); then
        tiles=$(grep -c $'^ *[0-9]*\t *[0-9]*\t' "$work/$map.out" || true)
        textures=$tiles
    else
        tiles="over 4095, stops at the scan"
        textures=4096
    fi
    for state in fresh 4k-folios; do
        if [ "$state" = 4k-folios ]; then refill_in_4k_pieces "$work/$map.bmp"; fi
        read -r tool_ms cat_ms cat_ratio least_ms least_ratio rss < <("$build/bench/bench-alternate" "$runs" \
            "$work/run-$map" "$work/$map.bmp" "$tool" "$build/bench/least-io" "$textures")
        printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$map" "$tiles" "$state" "$tool_ms" "$cat_ms" \
            "$cat_ratio" "$least_ms" "$least_ratio" "$(awk "BEGIN{printf \"%.1f\", $rss/1024}")"
    done
done

# The option's cost on the same maps, and one of repeats (full: every tile
# holds pixels, 1024 of them different), where it is what makes the map fit.
printf '\n| map | page cache | topmap-pack (ms) | with --share-identical-tiles (ms) | ratio | peak RSS with it (MiB) |\n'
printf '|---|---|---|---|---|---|\n'
mkdir -p "$work/run-full"
for map in typical empty corners-3 corners-5 full; do
    for state in fresh 4k-folios; do
        if [ "$state" = fresh ]; then
            rm -f "$work/$map.bmp" && "$build/make-map" "$map" "$work/$map.bmp"
        else
            refill_in_4k_pieces "$work/$map.bmp"
        fi
        read -r plain_ms option_ms ratio rss _ < <("$build/bench/bench-alternate" --option "$runs" \
            "$work/run-$map" "$work/$map.bmp" "$tool" --share-identical-tiles)
        printf '| %s | %s | %s | %s | %s | %s |\n' "$map" "$state" "$plain_ms" "$option_ms" "$ratio" \
            "$(awk "BEGIN{printf \"%.1f\", $rss/1024}")"
    done
done

# What --usage-map costs: the tool with and without the picture, in turns,
# fresh maps (corners-3 overflows: the picture is then written alone).
printf '\n| map | topmap-pack (ms) | with --usage-map (ms) | ratio | CPU (ms) | CPU with it (ms) | CPU ratio |\n'
printf '|---|---|---|---|---|---|---|\n'
for map in typical empty corners-3 full; do
    rm -f "$work/$map.bmp" && "$build/make-map" "$map" "$work/$map.bmp"
    read -r plain_ms option_ms ratio _ plain_cpu option_cpu cpu_ratio < <("$build/bench/bench-alternate" --option \
        "$runs" "$work/run-$map" "$work/$map.bmp" "$tool" --usage-map=usage.png)
    printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$map" "$plain_ms" "$option_ms" "$ratio" "$plain_cpu" "$option_cpu" \
        "$cpu_ratio"
done

# ---- PNG ----------------------------------------------------------------
# The typical map as the paint programs write it (Pillow, ImageMagick),
# against libpng's own decode of the same file into indices (png-anchor:
# png_set_packing, rows read a band at a time; an Adam7 picture whole).
# Rows: topmap-pack's whole run (or TOOL's), and the PNG reader alone
# (png-decode).
# Wall-clock medians, then CPU-time (user + system) medians, which a busy
# machine disturbs less; the ratios are medians of the pairwise ratios.
# Needs Pillow and ImageMagick; the anchor needs libpng-dev.
cmake --build "$build" -j2 --target png-decode png-anchor png-alternate >/dev/null
py=/usr/bin/python3
if ! "$py" -c 'import PIL' 2>/dev/null || ! command -v convert >/dev/null || [ ! -x "$build/bench/png-anchor" ]; then
    echo; echo "PNG rows skipped: they need Pillow, ImageMagick and libpng-dev"; exit 0
fi
png=$work/png
mkdir -p "$png"
"$build/make-map" typical "$png/typical.bmp"
"$py" - "$png" <<'PY'
import sys
from PIL import Image
d = sys.argv[1]
im = Image.open(d + '/typical.bmp'); im.load()
im.save(d + '/pillow-8bit.png')
im.save(d + '/pillow-8bit-optimize.png', optimize=True)
for bits in (1, 2, 4):
    n = 1 << bits
    p = im.point(lambda v: v % n)
    p.putpalette(im.getpalette()[:3 * n])
    p.save(d + '/pillow-%dbit.png' % bits)
PY
convert "$png/typical.bmp" PNG8:"$png/imagemagick-png8.png"
convert "$png/typical.bmp" -interlace PNG PNG8:"$png/imagemagick-8bit-adam7.png"
convert "$png/pillow-1bit.png" -interlace PNG "$png/imagemagick-2bit-adam7.png"

printf '\n| PNG file | size (KiB) | what | wall (ms) | libpng (ms) | wall ratio | CPU (ms) | libpng CPU (ms) | CPU ratio | peak RSS (MiB) |\n'
printf '|---|---|---|---|---|---|---|---|---|---|\n'
for f in pillow-8bit pillow-8bit-optimize imagemagick-png8 pillow-1bit pillow-2bit pillow-4bit imagemagick-8bit-adam7 imagemagick-2bit-adam7; do
    file=$png/$f.png
    kib=$(( $(stat -c %s "$file") / 1024 ))
    mkdir -p "$work/run-$f"
    tools=("topmap-pack:$tool" "png-decode:$build/bench/png-decode")
    for entry in "${tools[@]}"; do
        read -r t a r rss tc ac cr < <("$build/bench/png-alternate" "$runs" "$work/run-$f" "$file" "${entry#*:}" "$build/bench/png-anchor")
        printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$f" "$kib" "${entry%%:*}" "$t" "$a" "$r" "$tc" "$ac" "$cr" \
            "$(awk "BEGIN{printf \"%.1f\", $rss/1024}")"
    done
done
