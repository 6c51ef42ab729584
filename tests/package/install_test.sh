#!/usr/bin/env bash
# `cmake --install` as a user runs it (to /usr/local), then the cron example as cron runs it:
# a bare environment with PATH=/usr/bin:/bin. Everything installed is removed again.
set -euo pipefail
build=$1
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing to /usr/local needs root"
    exit 77
fi
prefix=/usr/local
if [ -e "$prefix/bin/kerbelstatter" ]; then
    echo "skipped: $prefix/bin/kerbelstatter is there already and is not this test's to remove"
    exit 77
fi
work=$(mktemp -d)
uninstall() {
    xargs -r rm -f <"$build/install_manifest.txt"
    rm -rf "$prefix/share/doc/kerbelstatter" "$work"
    rmdir --ignore-fail-on-non-empty "$prefix/share/lintian/overrides" "$prefix/share/lintian" 2>/dev/null || true
}
trap uninstall EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
check() { # description, command...
    if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi
}
check "installed program is stripped" \
    test -z "$(readelf -S "$prefix/bin/kerbelstatter" | grep -E '\.symtab|\.debug')"
check "man page installed compressed" test -f "$prefix/share/man/man1/kerbelstatter.1.gz"
example=$prefix/share/doc/kerbelstatter/examples/nightly-rotation.sh
echo "tonight" >"$work/app.log"
check "the cron example runs under cron's PATH" \
    env -i PATH=/usr/bin:/bin HOME=/ SHELL=/bin/sh "$example" "$work/app.log"
check "and rotates the log" test ! -e "$work/app.log"
check "its line lands in rotation.txt" \
    grep -qE "^Datei: $work/app.log in: $work/[A-Za-z]+_app.log umbenannt"$'\r'"\$" "$work/rotation.txt"
exit $fail
