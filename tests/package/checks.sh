# Sourced by the package tests.

# check DESCRIPTION COMMAND...: runs the command and reports it; a failure makes $fail 1.
fail=0
check() {
    if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi
}

# What this machine has of the tool outside the tests' scratch places: the tests must leave it
# exactly as it was.
machine_state() {
    dpkg-query -W -f='${Status} ${Version}\n' kerbelstatter 2>/dev/null || echo "no package"
    sha256sum /usr/bin/kerbelstatter /usr/local/bin/kerbelstatter 2>/dev/null || true
    find /usr/local/share/doc/kerbelstatter /usr/local/share/lintian 2>/dev/null || true
}
