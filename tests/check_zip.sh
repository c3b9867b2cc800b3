#!/usr/bin/env bash
# Checks the Windows release zip that the windows-zip preset makes: exactly
# the two programs, README.txt and LICENSE.txt in one top folder; text files
# with CR LF line ends; programs stripped, built without the test pauses,
# and carrying a version resource with the project's version.
#
#   check_zip.sh ZIP VERSION [OBJDUMP]
#
# OBJDUMP defaults to x86_64-w64-mingw32-objdump. Prints what is wrong and
# exits 1; exits 2 on a wrong command line.
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "Usage: check_zip.sh ZIP VERSION [OBJDUMP]" >&2
    exit 2
fi
zip=$(realpath -m "$1") version=$2 objdump=${3:-x86_64-w64-mingw32-objdump}
top=topmap-pack-$version-win64

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")

problems=()
expected=$(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" "$top/topmap-pack.exe" "$top/topmap-unpack.exe")
listing=$(cd "$work" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$listing" = "$expected" ] || problems+=("the zip holds $(echo $listing) instead of $(echo $expected)")

for text in README.txt LICENSE.txt; do
    f=$work/$top/$text
    [ -s "$f" ] || continue
    # Every line, the last included, ends in CR LF.
    [ "$(wc -l <"$f")" = "$(grep -c $'\r$' "$f" || true)" ] && [ "$(tail -c 2 "$f" | od -An -tx1 | tr -d ' ')" = 0d0a ] ||
        problems+=("$text has a line that does not end in CR LF")
done

for exe in topmap-pack topmap-unpack; do
    f=$work/$top/$exe.exe
    [ -f "$f" ] || continue
    # Without the NULs, UTF-16 text reads as ASCII too. (A file, not a pipe:
    # grep -q ends early, and tr's SIGPIPE would fail the pipeline.)
    tr -d '\0' <"$f" >"$work/text"
    if grep -a -q -e TOPMAP_TEST_HOLD -e TOPMAP_TEST_FLAGS "$work/text"; then
        problems+=("$exe.exe holds a test pause (TOPMAP_TEST_HOLD or TOPMAP_TEST_FLAGS)")
    fi
    if "$objdump" -h "$f" | grep -q '\.debug'; then
        problems+=("$exe.exe is not stripped: it has debug sections")
    fi
    # Resource type 16 is RT_VERSION.
    if ! "$objdump" -p "$f" | grep -q 'Entry: ID: 0x000010,'; then
        problems+=("$exe.exe has no version resource")
    elif ! grep -a -q -F "FileVersion$version" "$work/text" ||
         ! grep -a -q -F "OriginalFilename$exe.exe" "$work/text"; then
        problems+=("$exe.exe's version resource does not name $exe.exe $version")
    fi
done

if [ ${#problems[@]} -ne 0 ]; then
    for p in "${problems[@]}"; do echo "$zip: $p" >&2; done
    exit 1
fi
echo "$zip: the two programs (stripped, no test pauses, version $version), README.txt and LICENSE.txt"
