#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack, checked by lintian, installed with
# dpkg and removed again. Installed into a scratch root (dpkg --root) with a database of its
# own, so that the machine's own packages, PATH and /usr stay exactly as they were, whatever
# is installed there already.
set -euo pipefail
build=$1
out=$(mktemp -d)
work=$(mktemp -d)
root=$(mktemp -d)
again=$(mktemp -d)       # the package built a second time
lintian_tmp=$(mktemp -d) # lintian leaves files in its TMPDIR
trap 'rm -rf "$out" "$work" "$root" "$again" "$lintian_tmp"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/kerbelstatter_*.deb)
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" | grep -E 'Package|Version|Architecture|Depends' || true

source "$(dirname "$0")/checks.sh"
before=$(machine_state)
# Reproducible: built again a second later, in another time zone and with another umask, the
# package is the same bytes, and every file in it has the last commit's time.
sleep 1
(cd "$build" && umask 077 && TZ=NZST-12 cpack -G DEB -B "$again" >/dev/null)
sha256sum "$deb" "$again"/kerbelstatter_*.deb
check "built twice, the same bytes" cmp "$deb" "$again"/kerbelstatter_*.deb
if epoch=$(git -C "$(dirname "$0")" log -1 --format=%ct 2>/dev/null); then
    stamp=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
    check "every file has the last commit's time ($stamp)" test -z "$(dpkg-deb --fsys-tarfile "$deb" |
        tar tv --full-time --utc | grep -vF " $stamp ")"
fi
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
newest=$(sed -n '1s/^kerbelstatter (\([^)]*\)).*/\1/p' "$source_dir/packaging/changelog")
check "the package's version is its changelog's newest ($newest)" \
    test "$(dpkg-deb -f "$deb" Version)" = "$newest"
check "the README installs the file that is built" \
    grep -qF "apt-get install ./build/release/$(basename "$deb")" "$source_dir/README.md"
# No error and no warning; overrides carry their reasons in the package.
check "lintian: no errors or warnings" env TMPDIR="$lintian_tmp" lintian --fail-on error,warning "$deb"

mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-not-root -i "$deb" >/dev/null
program=$root/usr/bin/kerbelstatter
check "installed as /usr/bin/kerbelstatter" test -x "$program"
check "man page installed" test -f "$root/usr/share/man/man1/kerbelstatter.1.gz"
check "lintian override installed" test -f "$root/usr/share/lintian/overrides/kerbelstatter"
check "examples installed" test -x "$root/usr/share/doc/kerbelstatter/examples/nightly-rotation.sh"
check "the documents the README links to installed beside it" \
    test -f "$root/usr/share/doc/kerbelstatter/docs/guarantees.md"
echo "first run" >"$work/app.log"
output=$(cd "$work" && "$program" tag app.log)
check "file renamed" test ! -e "$work/app.log"
check "with the weekday" grep -qxE '(Sonn|Mon|Diens|Donners|Frei|Sams)tag_app\.log|Mittwoch_app\.log' <<<"$(ls "$work")"
check "prints its line" grep -q "^Datei: $work/app.log in: $work/.*_app.log umbenannt"$'\r'"\$" <<<"$output"
check "usage screen of 33 lines" test "$("$program" | grep -c $'\r$')" = 33
dpkg --root="$root" --force-not-root -r kerbelstatter >/dev/null
check "removed without a trace under /usr" test -z "$(find "$root/usr" -type f)"
check "the machine's own installs are as they were" test "$(machine_state)" = "$before"
exit $fail
