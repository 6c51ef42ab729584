#!/usr/bin/env bash
# The Windows .zip: built by CPack from the cross build, holding the program, the README,
# the licence, the manual (HTML, made from the man page) and the changelog, and the batch
# example with CR LF line ends; built again a second later, in another time zone and with
# another umask, it is the same bytes.
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp -d)
again=$(mktemp -d) # the package built a second time
trap 'rm -rf "$out" "$again"' EXIT
(cd "$build" && cpack -G ZIP -B "$out" >/dev/null)
zip=$(ls "$out"/Kerbelstatter-*-win64.zip)
contents=$(cd "$out" && cmake -E tar tf "$zip" | sed 's|^[^/]*/||' | grep -v '/$' | LC_ALL=C sort | tr '\n' ' ')
echo "$(basename "$zip"): $contents"
test "$contents" = "Kerbelstatter.exe LICENSE README.md changelog.txt examples/README.md examples/nightly-rotation.bat kerbelstatter.html "
sleep 1
(cd "$build" && umask 077 && TZ=NZST-12 cpack -G ZIP -B "$again" >/dev/null)
sha256sum "$zip" "$again"/Kerbelstatter-*-win64.zip
cmp "$zip" "$again"/Kerbelstatter-*-win64.zip
# The program in it is the very file that was built (and checked by check_exe.sh).
(cd "$again" && cmake -E tar xf "$zip")
unpacked=$(echo "$again"/Kerbelstatter-*-win64)
cmp "$build/Kerbelstatter.exe" "$unpacked/Kerbelstatter.exe"
# The manual is the man page as it reads now, and the changelog the package's.
mandoc -Thtml "$source_dir/docs/kerbelstatter.1" | cmp - "$unpacked/kerbelstatter.html"
grep -q '<title>KERBELSTATTER(1)</title>' "$unpacked/kerbelstatter.html"
cmp "$source_dir/packaging/changelog" "$unpacked/changelog.txt"

# cmd.exe finds a batch file's labels by reading it in blocks, and misses them in one with LF
# alone (Wine's cmd does not, so the Examples tests cannot tell): every line of the batch
# example ends in CR LF, in the tree and in the .zip.
crlf_throughout() {
    [ -s "$1" ] && [ "$(tail -c 2 "$1" | od -An -tx1 | tr -d ' \n')" = 0d0a ] &&
        ! LC_ALL=C grep -qv $'\r$' "$1"
}
for batch in "$source_dir/examples/nightly-rotation.bat" "$unpacked/examples/nightly-rotation.bat"; do
    if ! crlf_throughout "$batch"; then
        echo "not CR LF at every line end: $batch"
        exit 1
    fi
    echo "CR LF at every line end: $batch"
done
