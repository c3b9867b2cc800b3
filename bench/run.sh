#!/usr/bin/env bash
# Whole-run benchmark: a Release build of topmap-pack against `cat MAP >
# /dev/null` on the same maps, alternating the two commands.
#   bench/run.sh [RUNS]
# Prints, per map, the medians, the median of the pairwise ratios and the
# tool's peak resident memory.
set -euo pipefail
runs=${1:-41}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOPMAP_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target topmap-pack make-map bench-alternate >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '| map | valid tiles | topmap-pack (ms) | cat (ms) | ratio | peak RSS (MiB) |\n'
printf '|---|---|---|---|---|---|\n'
for map in typical empty corners-3 corners-5; do
    "$build/make-map" "$map" "$work/$map.bmp"
    mkdir "$work/run-$map"
    if (cd "$work/run-$map" && "$build/topmap-pack" "$work/$map.bmp" > "$work/$map.out"); then
        tiles=$(grep -c $'^ *[0-9]*\t *[0-9]*\t' "$work/$map.out" || true)
    else
        tiles="over 4095, stops at the scan"
    fi
    read -r tool cat ratio rss < <("$build/bench/bench-alternate" "$runs" "$work/run-$map" "$work/$map.bmp" "$build/topmap-pack")
    printf '| %s | %s | %s | %s | %s | %s |\n' "$map" "$tiles" "$tool" "$cat" "$ratio" "$(awk "BEGIN{printf \"%.1f\", $rss/1024}")"
done
