#!/usr/bin/env bash
# The Windows .zip: built by CPack from the cross build, holding the program, the README,
# the licence, the Windows manual (HTML, the man page's Windows variant) and the changelog,
# and the batch example with CR LF line ends; built again a second later, in another time
# zone and with another umask, it is the same bytes.
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp -d)
again=$(mktemp -d) # the package built a second time
trap 'rm -rf "$out" "$again"' EXIT
(cd "$build" && cpack -G ZIP -B "$out" >/dev/null)
zip=$(ls "$out"/Kerbelstatter-*-win64.zip)
contents=$(cd "$out" && cmake -E tar tf "$zip" | sed 's|^[^/]*/||' | grep -v '/$' | LC_ALL=C sort | tr '\n' ' ')
echo "$(basename "$zip"): $contents"
test "$contents" = "Kerbelstatter.exe Kerbelstatter.html LICENSE README.md changelog.txt docs/development.md docs/guarantees.md docs/reference.md docs/security.md docs/speed.md docs/windows-and-linux.md examples/README.md examples/nightly-rotation.bat "
sleep 1
(cd "$build" && umask 077 && TZ=NZST-12 cpack -G ZIP -B "$again" >/dev/null)
sha256sum "$zip" "$again"/Kerbelstatter-*-win64.zip
cmp "$zip" "$again"/Kerbelstatter-*-win64.zip
# The program in it is the very file that was built (and checked by check_exe.sh).
(cd "$again" && cmake -E tar xf "$zip")
unpacked=$(echo "$again"/Kerbelstatter-*-win64)
cmp "$build/Kerbelstatter.exe" "$unpacked/Kerbelstatter.exe"
# The manual is the Windows variant of the man page as it reads now, and the changelog the
# package's.
manual=$unpacked/Kerbelstatter.html
{ echo '.nr WI 1'; cat "$source_dir/docs/kerbelstatter.1"; } | mandoc -Thtml | cmp - "$manual"
grep -q '<title>KERBELSTATTER.EXE(1)</title>' "$manual"
cmp "$source_dir/packaging/changelog" "$unpacked/changelog.txt"
# It speaks Windows: the program, its paths, the batch example with its schtasks line and the
# Task Scheduler's result, the attrib remedy; and it names no path or tool that Linux alone
# has.
text=$(sed -n '/<body>/,/<\/body>/p' "$manual" | sed 's/<[^>]*>//g; s/&amp;/\&/g; s/&quot;/"/g; s/&#x2019;/'"'"'/g' | tr -s ' \n' '  ')
for wanted in 'Kerbelstatter.exe bak3 C:\Logs\app.log' 'schtasks /Create /SC DAILY' \
    'examples\nightly-rotation.bat C:\Logs\app.log' 'Last Run Result' 'attrib -r' 'net stop'; do
    if ! grep -qF -- "$wanted" <<<"$text"; then
        echo "the Windows manual does not say: $wanted"
        exit 1
    fi
done
linux_only='cron|logrotate|savelog|/usr/|/var/|/etc/|/tmp|/home/|/srv/|/bin|chmod|chattr|lsattr'
linux_only+='|umount|flock|lslocks|fuser|lsof|systemctl|SIGHUP|setarch|apt-get|dpkg|\.deb|glibc'
linux_only+='|prlimit|ulimit|statx|openat|renameat|unlinkat|ss -xap|sticky|nightly-rotation\.sh'
linux_only+='|man kerbelstatter|kerbelstatter\(1\)'
if grep -oiE -- "$linux_only" <<<"$text"; then
    echo "the Windows manual names a path or tool of Linux alone (above)"
    exit 1
fi
echo "the Windows manual: Kerbelstatter.exe, schtasks, Last Run Result, attrib; nothing of Linux alone"

# cmd.exe finds a batch file's labels by reading it in blocks, and misses them in one with LF
# alone (Wine's cmd does not, so the Examples tests cannot tell): every line of the batch
# example ends in CR LF, in the tree and in the .zip.
crlf_throughout() {
    [ -s "$1" ] && [ "$(tail -c 2 "$1" | od -An -tx1 | tr -d ' \n')" = 0d0a ] &&
        ! LC_ALL=C grep -qv $'\r$' "$1"
}
for batch in "$source_dir/examples/nightly-rotation.bat" "$unpacked/examples/nightly-rotation.bat"; do
    if ! crlf_throughout "$batch"; then
        echo "not CR LF at every line end: $batch"
        exit 1
    fi
    echo "CR LF at every line end: $batch"
done
