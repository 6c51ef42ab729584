#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack, installed with apt-get, then the
# installed program, its man page and its examples are used, and the package is removed.
set -euo pipefail
build=$1
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing a package needs root"
    exit 77
fi
out=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$out" "$work"; apt-get remove -y -qq kerbelstatter >/dev/null 2>&1 || true' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/kerbelstatter_*.deb)
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" | grep -E 'Package|Version|Architecture|Depends' || true

fail=0
check() { # description, command...
    if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi
}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
check "the README installs the file that is built" \
    grep -qF "apt-get install ./build/native/$(basename "$deb")" "$source_dir/README.md"
# No error and no warning; overrides carry their reasons in the package.
check "lintian: no errors or warnings" lintian --fail-on error,warning "$deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null

check "installed as /usr/bin/kerbelstatter" test "$(command -v kerbelstatter)" = /usr/bin/kerbelstatter
check "man page installed" test -f /usr/share/man/man1/kerbelstatter.1.gz
check "examples installed" test -x /usr/share/doc/kerbelstatter/examples/nightly-rotation.sh
echo "first run" >"$work/app.log"
output=$(cd "$work" && kerbelstatter tag app.log)
check "file renamed" test ! -e "$work/app.log"
check "with the weekday" grep -qxE '(Sonn|Mon|Diens|Donners|Frei|Sams)tag_app\.log|Mittwoch_app\.log' <<<"$(ls "$work")"
check "prints its line" grep -q "^Datei: $work/app.log in: $work/.*_app.log umbenannt"$'\r'"\$" <<<"$output"
check "usage screen of 33 lines" test "$(kerbelstatter | grep -c $'\r$')" = 33
exit $fail
