#!/usr/bin/env bash
# Converts the same maps with the Linux and the Windows build of topmap-pack
# and checks that both give the same exit status, the same transcript apart
# from line ends (the Windows one must end every line in CR LF), the same
# reasons on standard error, and byte-identical data files.
#
#   compare_builds.sh LINUX_PACK WINDOWS_PACK WINE_RUN WINE_PREFIX MAKE_MAP
#
# WINE_RUN is cmake/wine-run, WINE_PREFIX the Windows build's prefix, and
# MAKE_MAP a make-map that runs here.
set -euo pipefail
if [ $# -ne 5 ]; then
    echo "Usage: compare_builds.sh LINUX_PACK WINDOWS_PACK WINE_RUN WINE_PREFIX MAKE_MAP" >&2
    echo "For example: tests/compare_builds.sh build/release/topmap-pack build/windows/topmap-pack.exe \\" >&2
    echo "                  cmake/wine-run build/windows/wine-prefix build/release/make-map" >&2
    exit 2
fi
linux_pack=$(realpath -m "$1") windows_pack=$(realpath -m "$2") wine_run=$(realpath -m "$3")
prefix=$(realpath -m "$4") make_map=$(realpath -m "$5")
# Names outside ASCII reach wine as UTF-8 only under a UTF-8 locale.
export LC_ALL=C.UTF-8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
maps=$work/maps
mkdir "$maps"

# Standard error with each indented line of advice reduced to a mark.
reasons() { sed 's/^\(topmap-pack:   \).*/\1(a line to paste, worded for its system)/'; }

# ---- The maps ----------------------------------------------------------------
for name in sample typical empty corners-5 full; do
    "$make_map" "$name" "$maps/$name.bmp"
done
for layout in top-down v5-header rle8 rle8-deltas; do
    "$make_map" sample "$maps/sample-$layout.bmp" "$layout"
done
for layout in 4-bit rle4 1-bit; do
    "$make_map" corners-5 "$maps/corners-5-$layout.bmp" "$layout"
done
# Writes the little-endian value $3 of $2 bytes at offset $1 of file $4.
patch() {
    local at=$1 width=$2 value=$3 file=$4 bytes="" i
    for ((i = 0; i < width; i++)); do bytes+=$(printf '\\x%02x' $(((value >> (8 * i)) & 255))); done
    printf "$bytes" | dd of="$file" bs=1 seek="$at" conv=notrunc status=none
}
refuse() {  # name at width value
    cp "$maps/sample.bmp" "$maps/refused-$1.bmp"
    patch "$2" "$3" "$4" "$maps/refused-$1.bmp"
}
refuse file-type 0 2 0x4d43
refuse width 18 4 4095
refuse height 22 4 8192
refuse depth 28 2 24
refuse compression 30 4 3
refuse pixel-offset 10 4 53
# PNG: plain, each filter, interlaced, fewer bits; damaged (a bit flipped
# in the image data, under a CRC that no longer matches) and cut short; and
# one read from a pipe below.
for layout in png png-filters png-adam7; do
    "$make_map" sample "$maps/sample-$layout.png" "$layout"
done
"$make_map" corners-5 "$maps/corners-5-png-4-bit.png" png-4-bit
cp "$maps/sample-png.png" "$maps/damaged-png.png"
printf '\x55' | dd of="$maps/damaged-png.png" bs=1 seek=20000 conv=notrunc status=none
head -c 20000 "$maps/sample-png.png" >"$maps/truncated-png.png"
head -c 5000000 "$maps/sample.bmp" >"$maps/truncated.bmp"
head -c 30 "$maps/sample.bmp" >"$maps/short-header.bmp"
cp "$maps/sample.bmp" "$maps/карта 地图.bmp"

# ---- One case: a map, and what stands in the directory beforehand -----------
failures=0
compare() {  # case-name map [arrange]
    local name=$1 map=$2 arrange=${3:-}
    local lin=$work/linux/$name win=$work/windows/$name
    mkdir -p "$lin" "$win"
    for dir in "$lin" "$win"; do
        cp "$maps/$map" "$dir/"
        if [ -n "$arrange" ]; then (cd "$dir" && eval "$arrange"); fi
    done
    local ls rs
    ls=0 rs=0
    if [ -n "${from_pipe:-}" ]; then
        # The map through a pipe, as standard input ("-").
        (cd "$lin" && cat "$map" | "$linux_pack" - >../"$name.out" 2>../"$name.err") || ls=$?
        (cd "$win" && cat "$map" | "$wine_run" "$prefix" "$windows_pack" - >../"$name.out" 2>../"$name.err") || rs=$?
    else
        (cd "$lin" && "$linux_pack" "$map" >../"$name.out" 2>../"$name.err") || ls=$?
        (cd "$win" && "$wine_run" "$prefix" "$windows_pack" "$map" >../"$name.out" 2>../"$name.err") || rs=$?
    fi
    local problems=()
    [ "$ls" = "$rs" ] || problems+=("exit status $ls on Linux, $rs on Windows")
    cmp -s "$work/linux/$name.out" <(tr -d '\r' <"$work/windows/$name.out") || problems+=("transcripts differ")
    [ "$(tr -d '\r' <"$work/windows/$name.out" | wc -l)" = "$(grep -c $'\r$' "$work/windows/$name.out" || true)" ] ||
        problems+=("a Windows transcript line does not end in CR LF")
    # The lines of advice to paste (indented under a reason) are worded for
    # each system's shell and Python on purpose; the reasons, and how many
    # such lines follow each, must agree.
    cmp -s <(reasons <"$work/linux/$name.err") <(tr -d '\r' <"$work/windows/$name.err" | reasons) ||
        problems+=("standard error differs")
    [ "$(cd "$lin" && ls -A)" = "$(cd "$win" && ls -A)" ] || problems+=("the directories hold different names")
    local f
    for f in topmapt.dat topmapl.dat; do
        if [ -f "$lin/$f" ] || [ -f "$win/$f" ]; then
            cmp -s "$lin/$f" "$win/$f" || problems+=("$f differs")
        fi
    done
    if [ ${#problems[@]} -eq 0 ]; then
        echo "same: $name (exit $ls)"
    else
        failures=$((failures + 1))
        printf 'DIFFERENT: %s:' "$name"
        printf ' %s;' "${problems[@]}"
        echo
        diff <(cat "$work/linux/$name.out" "$work/linux/$name.err") \
             <(tr -d '\r' <"$work/windows/$name.out"; tr -d '\r' <"$work/windows/$name.err") | head -20 || true
    fi
}

for m in "$maps"/*.bmp "$maps"/*.png; do
    name=$(basename "$m")
    compare "${name%.*}" "$name"
done
from_pipe=1 compare sample-png-from-a-pipe sample-png.png
from_pipe=1 compare sample-png-adam7-from-a-pipe sample-png-adam7.png
compare earlier-pair-replaced sample.bmp 'printf earlier >topmapt.dat; printf earlier >topmapl.dat'
compare directory-at-texture-name sample.bmp 'mkdir topmapt.dat'
compare directory-at-lookup-name sample.bmp 'printf earlier >topmapt.dat; mkdir topmapl.dat'

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) differ between the Linux and the Windows build" >&2
    exit 1
fi
echo "Linux and Windows builds agree on every case"
