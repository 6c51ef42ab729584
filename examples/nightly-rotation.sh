#!/bin/sh
# Nightly weekday rotation of a log file: six backups per weekday. From cron (see crontab):
#   55 23 * * * /usr/local/bin/nightly-rotation.sh /var/log/app.log
# The tool's lines are appended to rotation.txt beside the log.
set -eu
# cron's PATH is /usr/bin:/bin; the .deb installs the program in /usr/bin, cmake --install
# in /usr/local/bin.
PATH=$PATH:/usr/local/bin
export PATH
log=${1:-/var/log/app.log}
exec kerbelstatter bak6 "$log" >>"$(dirname "$log")/rotation.txt"
