#!/usr/bin/env bash
# The Windows tool writing to a console, under Wine: `script` gives it a terminal, which Wine
# turns into a console, and the names must come out as they are (UTF-8 on the terminal), not as
# their UTF-8 bytes read in some code page. Redirected output is checked by the suite itself.
# lumoseek.exe writes through the same console code and must show the same names.
# Usage: console_under_wine.sh <lumoindex.exe> <an MP3 file> [<lumoseek.exe>]
set -euo pipefail
tool=$(realpath "$1") mp3=$(realpath "$2") seek=${3:+$(realpath "$3")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/Música"
cp "$mp3" "$work/Música/日本の歌.mp3"
cd "$work"
script -qec "wine '$tool' Música" /dev/null >console.txt 2>&1 </dev/null
# The console's cursor and erase sequences and its line ends are not the tool's.
sed -e 's/\x1b\[[0-9?;]*[a-zA-Z]//g' -e 's/\r//g' console.txt >seen.txt
expected="Scaning directory 'Música'...
Processing file 'Música\\日本の歌.mp3'...
1 files: 1 indexed, 0 up to date, 0 need no index, 0 without index, 0 not opened
0 errors"
if [ "$(cat seen.txt)" != "$expected" ]; then
  echo "the console showed:"; cat seen.txt; echo "expected:"; echo "$expected"
  exit 1
fi
if [ -n "$seek" ]; then
  script -qec "wine '$seek' 'Música\\日本の歌.mp3'" /dev/null >console.txt 2>&1 </dev/null
  sed -e 's/\x1b\[[0-9?;]*[a-zA-Z]//g' -e 's/\r//g' console.txt >seen.txt
  if [ "$(head -2 seen.txt)" != "Música\日本の歌.mp3
  index: index file, up to date" ]; then
    echo "lumoseek's console showed:"; cat seen.txt
    exit 1
  fi
fi
echo "console output as expected"
