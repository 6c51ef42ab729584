#!/bin/sh
# Nightly weekday rotation of a log file: six backups per weekday. From cron (see crontab):
#   55 23 * * * /usr/local/bin/nightly-rotation.sh /var/log/app.log
# Every night is appended to rotation.txt beside the log: a line with its date and time
# ("=== 2026-12-15 23:55:00 ==="), the tool's lines, and what the tool wrote on standard error
# (its reasons on a failed night, a warning of a mistyped count). rotation.txt keeps the last
# 60 nights (keep_nights below). Exit status, which cron mails together with standard error:
#   0  a good night, its lines recorded in rotation.txt
#   2  the night failed: the tool ended with a status other than 0 (a failure line, the lock
#      refused, the usage screen of a mistyped call, a write that failed, or no program); the
#      night's lines go to standard error, and the tool's reasons after them
#   3  the night could not be appended to rotation.txt; its lines go to standard error
#      (2 wins when both happen)
#  64  no log given (no argument, or an empty one): a one-line usage on standard error, and
#      nothing else is done
# rotation.txt keeps the lines as the tool writes them, in CR LF; on standard error they end
# in LF alone, so that cron's mail shows no carriage returns.

if [ -z "${1-}" ]; then
    printf 'usage: %s LOG   (the log file to rotate, such as /var/log/app.log)\n' "${0##*/}" >&2
    exit 64
fi

# cron's PATH is /usr/bin:/bin; the .deb installs the program in /usr/bin, cmake --install
# in /usr/local/bin.
PATH=$PATH:/usr/local/bin
export PATH
log=$1
report=$(dirname -- "$log")/rotation.txt
# How many nights rotation.txt keeps: older ones are dropped from its beginning.
keep_nights=60

# Runs after a good rotation, and only then. On Linux a program that keeps its log open goes on
# writing into the renamed copy (Dienstag_app.log), and no new app.log appears until it
# reopens its log. Tell it to, for example with one of these:
#   systemctl kill --signal=HUP app.service
#   kill -HUP "$(cat /run/app.pid)"
# A program stopped before the rotation instead must be started again after every night, good
# or failed: start it right after the tool's call below, not here.
after_rotation() {
    :
}

# On a failed night the tool says why: one line "Grund: ..." for each failure line, with the
# cause and what to do. They go to standard error, which cron mails, after the night's lines,
# and into the report. Its exit status tells the night (KERBELSTATTER_STATUS=1): 0 a good
# night, nothing to do included; 2 a failure line; 75 the directory's lock refused; 64 the
# usage screen of a mistyped call; 1 a write that failed or no memory.
KERBELSTATTER_REASONS=1
KERBELSTATTER_STATUS=1
export KERBELSTATTER_REASONS KERBELSTATTER_STATUS
why=$(mktemp 2>/dev/null) || why=/dev/null
night=$(date '+%Y-%m-%d %H:%M:%S')
tonight=$(kerbelstatter bak6 "$log" 2>"$why")
status=$?

# Any status but 0 fails the night, also that of a program the shell cannot find (127).
failed=0
if [ "$status" -ne 0 ]; then
    failed=1
fi

# Tonight's lines on standard error, without the CR of their CR LF.
show_tonight() {
    printf '%s\n' "$tonight" | tr -d '\r' >&2
}

# Tonight in the report, in CR LF as the tool writes: its date and time, its lines, and what
# it wrote on standard error.
record_tonight() {
    printf '=== %s ===\r\n' "$night"
    if [ -n "$tonight" ]; then
        printf '%s\n' "$tonight"
    fi
    cat "$why"
}

# Drops the oldest nights from the report, so that it keeps the last $keep_nights. The report
# is rewritten in place (its owner and mode stay); where that fails, it only grows tonight.
keep_last_nights() {
    nights=$(grep -c '^=== ' "$report" 2>/dev/null) || return 0
    if [ "$nights" -le "$keep_nights" ]; then
        return 0
    fi
    kept=$(mktemp 2>/dev/null) || return 0
    if awk -v drop=$((nights - keep_nights)) '/^=== / { n++ } n > drop' "$report" >"$kept"; then
        cat "$kept" >"$report"
    fi
    rm -f "$kept"
}

result=0
if { record_tonight >>"$report"; } 2>/dev/null; then
    keep_last_nights 2>/dev/null
else
    printf 'nightly-rotation: cannot append to %s; tonight'"'"'s lines:\n' "$report" >&2
    show_tonight
    result=3
fi
if [ "$failed" -ne 0 ]; then
    printf 'nightly-rotation: the rotation of %s failed (status %s):\n' "$log" "$status" >&2
    show_tonight
    tr -d '\r' <"$why" >&2
    result=2
else
    # A good night can still have a warning of the tool's (a mistyped count): cron mails it.
    tr -d '\r' <"$why" >&2
    after_rotation
fi
if [ "$why" != /dev/null ]; then
    rm -f "$why"
fi
exit "$result"
