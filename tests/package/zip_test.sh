#!/usr/bin/env bash
# The Windows .zip: built by CPack from the cross build, holding the program, the README,
# the licence and the batch example.
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G ZIP -B "$out" >/dev/null)
zip=$(ls "$out"/Kerbelstatter-*-win64.zip)
contents=$(cd "$out" && cmake -E tar tf "$zip" | sed 's|^[^/]*/||' | grep -v '/$' | sort | tr '\n' ' ')
echo "$(basename "$zip"): $contents"
test "$contents" = "Kerbelstatter.exe LICENSE README.md examples/README.md examples/nightly-rotation.bat "
