#!/usr/bin/env bash
# Ends the wineserver of $WINEPREFIX and removes the directory it kept its socket in
# (/tmp/wine-XXXXXX/server-<device>-<inode of the prefix>), which would otherwise stay behind.
set -u
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
device=$(stat -c %D "$WINEPREFIX") || exit 0
inode=$(printf %x "$(stat -c %i "$WINEPREFIX")")
for server in "${TMPDIR:-/tmp}"/wine-*/"server-$device-$inode"; do
    if [ -d "$server" ]; then
        rm -rf "$server"
        rmdir "$(dirname "$server")" 2>/dev/null || true
    fi
done
exit 0
