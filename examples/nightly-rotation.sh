#!/bin/sh
# Nightly weekday rotation of a log file: six backups per weekday. From cron (see crontab):
#   55 23 * * * /usr/local/bin/nightly-rotation.sh /var/log/app.log
# The tool's lines are appended to rotation.txt beside the log. A night whose rotation failed
# is reported: its failure lines go to standard error, which cron mails, and the script ends
# with status 2 (1 when the tool's output could not be written, 0 for a good night).
set -eu
# cron's PATH is /usr/bin:/bin; the .deb installs the program in /usr/bin, cmake --install
# in /usr/local/bin.
PATH=$PATH:/usr/local/bin
export PATH
log=${1:-/var/log/app.log}
status=0
tonight=$(kerbelstatter bak6 "$log") || status=$?
if [ -n "$tonight" ]; then
    printf '%s\n' "$tonight" >>"$(dirname "$log")/rotation.txt"
fi
# The tool's own status stays 0 when a step fails: it says so in a line, and then no step has
# run, or the rotation stopped before it could lose anything.
if printf '%s\n' "$tonight" | grep -e 'Fehler' -e 'Datei existiert nicht' >&2; then
    status=2
fi
exit "$status"
