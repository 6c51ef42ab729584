#!/usr/bin/env bash
# The Windows .zip: built by CPack from the cross build, holding the program, the README,
# the licence and the batch example; built again a second later, in another time zone and
# with another umask, it is the same bytes.
set -euo pipefail
build=$1
out=$(mktemp -d)
again=$(mktemp -d) # the package built a second time
trap 'rm -rf "$out" "$again"' EXIT
(cd "$build" && cpack -G ZIP -B "$out" >/dev/null)
zip=$(ls "$out"/Kerbelstatter-*-win64.zip)
contents=$(cd "$out" && cmake -E tar tf "$zip" | sed 's|^[^/]*/||' | grep -v '/$' | sort | tr '\n' ' ')
echo "$(basename "$zip"): $contents"
test "$contents" = "Kerbelstatter.exe LICENSE README.md examples/README.md examples/nightly-rotation.bat "
sleep 1
(cd "$build" && umask 077 && TZ=NZST-12 cpack -G ZIP -B "$again" >/dev/null)
sha256sum "$zip" "$again"/Kerbelstatter-*-win64.zip
cmp "$zip" "$again"/Kerbelstatter-*-win64.zip
# The program in it is the very file that was built (and checked by check_exe.sh).
(cd "$again" && cmake -E tar xf "$zip")
cmp "$build/Kerbelstatter.exe" "$again"/Kerbelstatter-*-win64/Kerbelstatter.exe
