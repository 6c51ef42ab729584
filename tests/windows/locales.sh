#!/usr/bin/env bash
# Generates the locales in which the end-to-end suite runs the .exe: Wine takes the ANSI
# code page from LANG (de_DE 1252, ru_RU 1251, ja_JP 932) and garbles the command line when
# the locale does not exist. Needs the package locales, and root to write the archive.
set -euo pipefail
for name in de_DE ru_RU ja_JP; do
    if ! locale -a 2>/dev/null | grep -qx "$name.utf8"; then
        localedef -i "$name" -f UTF-8 "$name.UTF-8"
    fi
done
