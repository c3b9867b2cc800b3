#!/usr/bin/env bash
# Whole converter runs under valgrind memcheck: a typical map, a map with too
# many textures, and a truncated file; as BMP and as PNG (plain and Adam7). Any memory error, read of
# uninitialised memory or leak makes valgrind exit with 99; the tool's own
# status and last line are checked exactly, since valgrind passes them on.
set -u
valgrind=$1 pack=$2 make_map=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

"$make_map" typical "$work/typical.bmp"
"$make_map" full "$work/full.bmp"
"$make_map" sample "$work/sample.bmp"
head -c 9000000 "$work/sample.bmp" > "$work/truncated.bmp"
"$make_map" typical "$work/typical-png.png" png
"$make_map" full "$work/full-png.png" png
"$make_map" sample "$work/adam7-png.png" png-adam7
head -c 50000 "$work/adam7-png.png" > "$work/truncated-png.png"

check() {  # name, expected status, expected last line
    local name=$1 want_status=$2 want_last=$3
    mkdir "$work/run-$name"
    (cd "$work/run-$name" &&
        "$valgrind" -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
            --log-file="$work/$name.log" "$pack" "$work/$name" > "$work/$name.out")
    local status=$?
    local last
    last=$(tail -n 1 "$work/$name.out")
    if [ "$status" -ne "$want_status" ] || [ "$last" != "$want_last" ] || [ -s "$work/$name.log" ]; then
        echo "FAIL $name: status $status (want $want_status), last line '$last' (want '$want_last')"
        cat "$work/$name.log"
        failed=1
    else
        echo "ok   $name: status $status, '$last', no valgrind report"
    fi
}

check typical.bmp 0 "Finished."
check full.bmp 1 "4095	127	 31Fail: too many textures in file"
check truncated.bmp 1 "Reading bitmap... Fail"
check typical-png.png 0 "Finished."
check full-png.png 1 "4095	127	 31Fail: too many textures in file"
check adam7-png.png 0 "Finished."
check truncated-png.png 1 "Reading bitmap... Fail"
exit $failed
