#!/usr/bin/env bash
# Checks the built Kerbelstatter.exe: 64-bit console program, only system DLLs imported (it
# starts on a clean Windows), the version resource and the icon.
set -euo pipefail
exe=$1
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
resources=$(x86_64-w64-mingw32-windres -i "$exe" -O rc | grep -v '^ *0x')
fail=0
check() { # description, pattern, text
    if grep -qE -- "$2" <<<"$3"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi
}
check "PE32+ (64-bit)" 'Magic[[:space:]]+020b' "$headers"
check "console program" 'Subsystem[[:space:]]+00000003' "$headers"
imports=$(grep 'DLL Name:' <<<"$headers" | awk '{print toupper($3)}' | sort -u | tr '\n' ' ')
echo "imports: $imports"
check "imports only KERNEL32.DLL and MSVCRT.DLL" '^KERNEL32\.DLL MSVCRT\.DLL $' "$imports"
check "file version 2.3.0.0" '^ FILEVERSION 2, 3, 0, 0$' "$resources"
check "FileVersion string" 'VALUE "FileVersion", "2\.3\.0\.0"' "$resources"
check "FileDescription" 'VALUE "FileDescription", "Umbenennen mit Sicherung der alten Datei"' "$resources"
check "application icon" 'RT_GROUP_ICON' "$resources"
check "every resource filed under German (Germany)" '^LANGUAGE 7, 1 $' \
    "$(grep '^LANGUAGE' <<<"$resources" | sort -u | tr '\n' ' ')"
check "version block and translation German, code page 1252" \
    'BLOCK "040704E4".*VALUE "Translation", 0x407, 1252' "$(tr '\n' ' ' <<<"$resources")"
check "manifest: long paths" 'RT_MANIFEST.*longPathAware[^>]*>true<' "$(tr '\n' ' ' <<<"$resources")"
check "manifest: Windows 7 to 11" \
    '35138b9a-5d96-4fbd-8e2d-a2440225f93a.*8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' \
    "$(tr '\n' ' ' <<<"$resources")"
# Reproducible: the PE header's time stamp is the last commit's time, not the time of the build.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
if epoch=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null); then
    pe=$(od -An -tu4 -j 60 -N 4 "$exe" | tr -d ' ')
    stamp=$(od -An -tu4 -j $((pe + 8)) -N 4 "$exe" | tr -d ' ')
    echo "PE time stamp: $stamp, last commit: $epoch"
    check "PE time stamp is the last commit's time" "^$epoch\$" "$stamp"
else
    echo "not a git checkout: the PE time stamp is not checked"
fi
exit $fail
