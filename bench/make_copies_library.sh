#!/usr/bin/env bash
# Makes a library of N short MP3 files, all of which get an index file (no constant-bitrate file
# whose tag describes it, so an up-to-date run reads no MP3 data): copies of the test fixtures,
# 20 to an album folder, 10 albums to an artist folder. Idempotent (a .complete marker).
# Usage: bench/make_copies_library.sh <directory> <N>
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
library=$1 files=$2
[ -e "$library/.complete" ] && exit 0
rm -rf "$library"
sources=()
for f in lame_abr lame_cbr_notag lame_id3v2 lame_mono lame_mpeg2 lame_mpeg25_mono lame_vbr \
         twolame_layer2; do
  sources+=("$root/tests/data/$f.mp3")
done
for ((i = 0; i < files; i++)); do
  dir="$library/artist$((i / 200))/album$((i / 20 % 10))"
  [ $((i % 20)) -eq 0 ] && mkdir -p "$dir"
  cp "${sources[$((i % ${#sources[@]}))]}" "$dir/track$((i % 20)).mp3"
done
touch "$library/.complete"
