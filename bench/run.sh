#!/usr/bin/env bash
# Whole-run benchmark: a Release build of topmap-pack against two
# yardsticks on the same maps, taking the three in turn:
#   cat       `cat MAP > /dev/null`: reads the map once and writes nothing,
#             which flatters every converter;
#   least-io  the I/O a conversion cannot avoid (bench/least_io.cpp): reads
#             the map once, writes the textures the map has and the table
#             to new files, renames both over the earlier pair.
#   bench/run.sh [RUNS] [TOOL] [SECTION]
# TOOL measures another topmap-pack binary (an earlier build, say) instead
# of this tree's (an empty TOOL keeps this tree's). SECTION runs one part
# alone: `palette`, `usage-map`, `png`, or `formats` (the GIF, TGA and PCX
# rows). Prints the machine it ran on, then per map and page-cache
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
[ -n "$tool" ] || tool=$build/topmap-pack
only=${3:-}
# Whether the section named runs: every one when none is asked for.
wants() { [ -z "$only" ] || [ "$only" = "$1" ]; }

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

if [ -z "$only" ]; then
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

fi

if wants palette; then
# ---- The game's palette -----------------------------------------------------
# What --palette costs when it renumbers every entry: the typical map with
# its own palette reversed but for entry 0, the empty one, as the game's (a
# .hex file), so that each pixel goes through the table, against the run without
# it, in turns. CPU time (user + system) medians and the median of the
# pairwise ratios; the wall-clock ratio beside it. Rows:
#   every entry      entry 0 alone goes to 0: only the tiles with pixels are
#                    renumbered, on this processor's widest path;
#   portable         the same on the path of a processor without AVX2 (a
#                    build with the test hooks, TOPMAP_TEST_FLAGS=no-avx2,
#                    against itself so);
#   one more empty   entry 1, the map's most used after 0, given entry 0's
#                    colour (both runs on that map), so that it goes to 0
#                    too, as a transparent entry does: each band is
#                    compared with the empty entry first.
"$build/make-map" typical "$work/palette-map.bmp"
hex_of_palette() {
    od -An -v -tu1 -j54 -N1024 "$1" | tr -s ' \n' '\n\n' | sed '/^$/d' |
        awk '{ v[NR % 4] = $1 } NR % 4 == 0 { c[NR / 4 - 1] = sprintf("%02x%02x%02x", v[3], v[2], v[1]) }
             END { print c[0]; for (i = 255; i > 0; --i) print c[i] }'
}
hex_of_palette "$work/palette-map.bmp" > "$work/reversed.hex"
cp "$work/palette-map.bmp" "$work/two-empty.bmp"
dd if="$work/two-empty.bmp" of="$work/two-empty.bmp" bs=1 skip=54 seek=58 count=4 conv=notrunc status=none
hex_of_palette "$work/two-empty.bmp" > "$work/two-empty.hex"
hooks=$root/build/bench-hooks
cmake -S "$root" -B "$hooks" -DCMAKE_BUILD_TYPE=Release -DTOPMAP_TESTS=OFF -DCMAKE_CXX_FLAGS=-DTOPMAP_TEST_HOOKS >/dev/null
cmake --build "$hooks" -j2 --target topmap-pack >/dev/null
mkdir -p "$work/run-palette"
printf '\n| map | table | path | page cache | topmap-pack CPU (ms) | with --palette CPU (ms) | CPU ratio | wall ratio |\n'
printf '|---|---|---|---|---|---|---|---|\n'
palette_row() {  # TABLE PATH STATE MAP HEX TOOL [FLAGS]
    read -r _ _ wall_ratio _ plain_cpu option_cpu cpu_ratio < <(TOPMAP_TEST_FLAGS=${7:-} \
        "$build/bench/bench-alternate" --option "$runs" "$work/run-palette" "$4" "$6" "--palette=$5")
    printf '| typical | %s | %s | %s | %s | %s | %s | %s |\n' "$1" "$2" "$3" "$plain_cpu" "$option_cpu" "$cpu_ratio" \
        "$wall_ratio"
}
for state in fresh 4k-folios; do
    if [ "$state" = 4k-folios ]; then refill_in_4k_pieces "$work/palette-map.bmp"; fi
    palette_row "every entry" widest "$state" "$work/palette-map.bmp" "$work/reversed.hex" "$tool"
done
palette_row "every entry" portable 4k-folios "$work/palette-map.bmp" "$work/reversed.hex" "$hooks/topmap-pack" no-avx2
palette_row "one more empty" widest fresh "$work/two-empty.bmp" "$work/two-empty.hex" "$tool"
palette_row "one more empty" portable fresh "$work/two-empty.bmp" "$work/two-empty.hex" "$hooks/topmap-pack" no-avx2
fi

# What --usage-map costs: the tool with and without the picture, in turns,
# fresh maps (corners-3 overflows: the picture is then written alone).
if wants usage-map; then
printf '\n| map | topmap-pack (ms) | with --usage-map (ms) | ratio | CPU (ms) | CPU with it (ms) | CPU ratio |\n'
printf '|---|---|---|---|---|---|---|\n'
for map in typical empty corners-3 full; do
    mkdir -p "$work/run-$map"
    rm -f "$work/$map.bmp" && "$build/make-map" "$map" "$work/$map.bmp"
    read -r plain_ms option_ms ratio _ plain_cpu option_cpu cpu_ratio < <("$build/bench/bench-alternate" --option \
        "$runs" "$work/run-$map" "$work/$map.bmp" "$tool" --usage-map=usage.png)
    printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$map" "$plain_ms" "$option_ms" "$ratio" "$plain_cpu" "$option_cpu" \
        "$cpu_ratio"
done
fi
case "$only" in palette | usage-map) exit 0 ;; esac

# ---- PNG ----------------------------------------------------------------
# Two maps (typical, and corners-5, sparse: one pixel in every fifth tile,
# where the fixed costs show) as the paint programs write them (Pillow,
# ImageMagick, zopflipng), against two yardsticks:
#   libpng  its own decode of the same file into indices (png-anchor:
#           png_set_packing, rows read a band at a time; an Adam7 picture
#           whole);
#   floor   libdeflate inflating the file's image data whole, Adler-32
#           checked, into a buffer in 2 MiB pages (png-floor): the least a
#           reader of that file spends (the tool may go below it: it checks
#           no Adler-32 and holds a band, not the picture).
# Rows: topmap-pack's whole run (or TOOL's), and the PNG reader alone
# (png-decode).
# Wall-clock medians, then CPU-time (user + system) medians, which a busy
# machine disturbs less; the ratios are medians of the pairwise ratios.
# Needs Pillow and ImageMagick; the anchor needs libpng-dev, the floor
# libdeflate-dev, the zopflipng files zopfli (each left out without).
cmake --build "$build" -j2 --target png-decode png-anchor png-alternate >/dev/null
cmake --build "$build" -j2 --target png-floor >/dev/null 2>&1 || true
py=/usr/bin/python3
if ! "$py" -c 'import PIL' 2>/dev/null || ! command -v convert >/dev/null || [ ! -x "$build/bench/png-anchor" ]; then
    echo; echo "PNG rows skipped: they need Pillow, ImageMagick and libpng-dev"; exit 0
fi
floor=()
[ -x "$build/bench/png-floor" ] && floor=("$build/bench/png-floor")
png=$work/png
mkdir -p "$png"
files=()
maps=(typical corners-5)
# The formats' rows need only the typical map as a BMP.
if [ "$only" = formats ]; then maps=(); "$build/make-map" typical "$png/typical.bmp"; fi
for map in "${maps[@]}"; do
    "$build/make-map" "$map" "$png/$map.bmp"
    "$py" - "$png" "$map" <<'PY'
import sys
from PIL import Image
d, m = sys.argv[1], sys.argv[2]
im = Image.open('%s/%s.bmp' % (d, m)); im.load()
im.save('%s/%s-pillow-8bit.png' % (d, m))
im.save('%s/%s-pillow-8bit-optimize.png' % (d, m), optimize=True)
for bits in (1, 2, 4):
    n = 1 << bits
    p = im.point(lambda v: v % n)
    p.putpalette(im.getpalette()[:3 * n])
    p.save('%s/%s-pillow-%dbit.png' % (d, m, bits))
PY
    convert "$png/$map.bmp" PNG8:"$png/$map-imagemagick-png8.png"
    convert "$png/$map.bmp" -interlace PNG PNG8:"$png/$map-imagemagick-8bit-adam7.png"
    convert "$png/$map-pillow-1bit.png" -interlace PNG "$png/$map-imagemagick-2bit-adam7.png"
    files+=("$map-pillow-8bit" "$map-pillow-8bit-optimize" "$map-imagemagick-png8")
    if command -v zopflipng >/dev/null; then
        zopflipng -y --iterations=1 --filters=0 "$png/$map-pillow-8bit.png" "$png/$map-zopflipng-8bit.png" >/dev/null
        files+=("$map-zopflipng-8bit")
    fi
    files+=("$map-pillow-1bit" "$map-pillow-2bit" "$map-pillow-4bit" "$map-imagemagick-8bit-adam7" "$map-imagemagick-2bit-adam7")
done

if [ "$only" != formats ]; then
printf '\n| PNG file | size (KiB) | what | wall (ms) | libpng (ms) | wall ratio | CPU (ms) | libpng CPU (ms) | CPU ratio | floor CPU (ms) | CPU ÷ floor | peak RSS (MiB) |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|\n'
fi
for f in ${files[@]+"${files[@]}"}; do
    file=$png/$f.png
    kib=$(( $(stat -c %s "$file") / 1024 ))
    mkdir -p "$work/run-$f"
    tools=("topmap-pack:$tool" "png-decode:$build/bench/png-decode")
    for entry in "${tools[@]}"; do
        read -r t a r rss tc ac cr fc fr < <("$build/bench/png-alternate" "$runs" "$work/run-$f" "$file" "${entry#*:}" \
            "$build/bench/png-anchor" "${floor[@]}")
        printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$f" "$kib" "${entry%%:*}" "$t" "$a" "$r" \
            "$tc" "$ac" "$cr" "${fc:--}" "${fr:--}" "$(awk "BEGIN{printf \"%.1f\", $rss/1024}")"
    done
done

[ "$only" = png ] && exit 0

# ---- GIF, TGA, PCX, and BMP of 1 and 4 bits -------------------------------
# The typical map as Pillow and ImageMagick write it in each format. GIF
# rows: topmap-pack's whole run against giflib's decode of the same file
# alone (gif-anchor, DGifSlurp); the run should take no more CPU time. TGA
# and PCX rows: the run against a run on the same map as an 8-bit BMP
# (within 1.3 times). BMP rows of 1 and 4 bits: against the same indices
# as a PNG of that depth. CPU-time ratios are medians of pairwise ratios.
# Needs Pillow and ImageMagick; the GIF anchor needs libgif-dev.
cmake --build "$build" -j2 --target format-alternate >/dev/null
cmake --build "$build" -j2 --target gif-anchor >/dev/null 2>&1 || true
fmt=$work/formats
mkdir -p "$fmt"
cp "$png/typical.bmp" "$fmt/typical.bmp"
"$py" - "$fmt" <<'PY'
import sys
from PIL import Image
d = sys.argv[1]
im = Image.open(d + '/typical.bmp'); im.load()
im.save(d + '/pillow.gif')
im.save(d + '/pillow.tga')
im.save(d + '/pillow-top-down.tga', orientation=1)
im.save(d + '/pillow.bmp')
im.save(d + '/pillow-rle.tga', compression='tga_rle')
im.save(d + '/pillow.pcx')
for bits in (1, 4):
    n = 1 << bits
    p = im.point(lambda v: v % n)
    p.putpalette(im.getpalette()[:3 * n])
    p.save(d + '/bmp-%dbit.png' % bits)
PY
convert "$fmt/typical.bmp" "$fmt/imagemagick.gif"
convert "$fmt/typical.bmp" -interlace GIF "$fmt/imagemagick-interlaced.gif"
convert "$fmt/typical.bmp" -orient TopLeft -compress RLE "$fmt/imagemagick-rle.tga"
convert "$fmt/typical.bmp" "$fmt/imagemagick.pcx"
# ImageMagick writes 1 and 4 bits per pixel for 2 and 16 colours.
for bits in 1 4; do convert "$fmt/bmp-${bits}bit.png" -type Palette -compress None BMP3:"$fmt/bmp-${bits}bit.bmp"; done

printf '\n| file | size (KiB) | against | wall (ms) | its wall (ms) | wall ratio | CPU (ms) | its CPU (ms) | CPU ratio | peak RSS (MiB) |\n'
printf '|---|---|---|---|---|---|---|---|---|---|\n'
row() {  # FILE AGAINST-NAME MS-LINE
    read -r t a r rss tc ac cr <<<"$3"
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$(basename "$1")" "$(( $(stat -c %s "$1") / 1024 ))" "$2" \
        "$t" "$a" "$r" "$tc" "$ac" "$cr" "$(awk "BEGIN{printf \"%.1f\", $rss/1024}")"
}
mkdir -p "$work/run-formats"
for f in pillow.gif imagemagick.gif imagemagick-interlaced.gif; do
    if [ -x "$build/bench/gif-anchor" ]; then
        row "$fmt/$f" "giflib decode" "$("$build/bench/png-alternate" "$runs" "$work/run-formats" "$fmt/$f" "$tool" "$build/bench/gif-anchor")"
    fi
done
for f in pillow.tga pillow-top-down.tga pillow-rle.tga imagemagick-rle.tga pillow.pcx imagemagick.pcx; do
    row "$fmt/$f" "8-bit BMP run" "$("$build/bench/format-alternate" "$runs" "$work/run-formats" "$tool" "$fmt/$f" "$fmt/typical.bmp")"
done
# The plain TGAs again, against the BMP as Pillow writes it too: make-map
# writes its BMP in one piece, which the page cache then holds in large
# folios (read in place), while Pillow writes in 64 KiB pieces (read a band
# at a time), so this row shows what the format itself costs.
for f in pillow.tga pillow-top-down.tga; do
    row "$fmt/$f" "Pillow's 8-bit BMP run" "$("$build/bench/format-alternate" "$runs" "$work/run-formats" "$tool" "$fmt/$f" "$fmt/pillow.bmp")"
done
for bits in 1 4; do
    row "$fmt/bmp-${bits}bit.bmp" "${bits}-bit PNG run" "$("$build/bench/format-alternate" "$runs" "$work/run-formats" "$tool" \
        "$fmt/bmp-${bits}bit.bmp" "$fmt/bmp-${bits}bit.png")"
done
# The TGA and PCX rows again with both files in the same page-cache state.
# How the cache holds a file follows how its writer wrote it, not its
# format: make-map writes the BMP in one piece (large folios, read in
# place), ImageMagick its PCX in 4 KiB pieces and Pillow in 64 KiB ones
# (read with copies). Here each file and the BMP are dropped from the cache
# and read back in 4 KiB pieces before their row, so the row shows what
# the format itself costs.
for f in pillow.tga pillow-top-down.tga pillow-rle.tga imagemagick-rle.tga pillow.pcx imagemagick.pcx; do
    refill_in_4k_pieces "$fmt/$f"
    refill_in_4k_pieces "$fmt/typical.bmp"
    row "$fmt/$f" "8-bit BMP run, both 4k-folios" "$("$build/bench/format-alternate" "$runs" "$work/run-formats" "$tool" "$fmt/$f" \
        "$fmt/typical.bmp")"
done
