#!/usr/bin/env bash
# `cmake --install` as a user runs it (to /usr/local), staged into a scratch directory
# (DESTDIR), so that the machine's /usr/local stays exactly as it was; then the installed cron
# example as cron runs it: a bare environment with cron's PATH, where the staged program
# comes first so that no other installed kerbelstatter is used instead.
set -euo pipefail
build=$1
prefix=/usr/local
stage=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$stage" "$work"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$stage$prefix

source "$(dirname "$0")/checks.sh"
before=$(machine_state)
check "installed program is stripped" \
    test -z "$(readelf -S "$installed/bin/kerbelstatter" | grep -E '\.symtab|\.debug')"
check "man page installed compressed" test -f "$installed/share/man/man1/kerbelstatter.1.gz"
check "no lintian override outside the .deb" test ! -e "$installed/share/lintian"
check "the documents the README links to installed beside it" \
    test -f "$installed/share/doc/kerbelstatter/docs/reference.md"
example=$installed/share/doc/kerbelstatter/examples/nightly-rotation.sh
echo "tonight" >"$work/app.log"
check "the cron example runs under cron's PATH" \
    env -i PATH="$installed/bin:/usr/bin:/bin" HOME=/ SHELL=/bin/sh "$example" "$work/app.log"
check "and rotates the log" test ! -e "$work/app.log"
check "its line lands in rotation.txt" \
    grep -qE "^Datei: $work/app.log in: $work/[A-Za-z]+_app.log umbenannt"$'\r'"\$" "$work/rotation.txt"
check "the machine's own installs are as they were" test "$(machine_state)" = "$before"
exit $fail
