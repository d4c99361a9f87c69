#!/usr/bin/env bash
# Makes the benchmark library: ~300 MP3 files (a few hundred MB) from real encoders, in nested
# artist/album folders, into the directory given as argument (default build/bench_library).
# Idempotent: a finished library carries a .complete marker and is left alone.
#
# Mix of streams, roughly as a real collection has them: LAME VBR at several qualities, ABR, CBR
# at 44.1 kHz (padded frames: these get an index file) and at 48 kHz (exact geometry: these do
# not), MPEG-2 and MPEG-2.5 Layer III, mono, Layer II from twolame, ID3v2 tags with padding.
# 34 distinct encodes of synthesised material are copied round-robin into the 300 places, so the
# run costs a minute of encoder time rather than ten.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dest="${1:-$root/build/bench_library}"
if [ -e "$dest/.complete" ]; then
  echo "benchmark library present: $dest"
  exit 0
fi
for tool in sox lame twolame; do
  command -v "$tool" >/dev/null || { echo "make_library.sh: $tool is missing" >&2; exit 1; }
done

rm -rf "$dest" "$dest.partial"
work="$dest.partial"
mkdir -p "$work/src"

# encode <index> <seconds> <rate> <channels> <encoder...>: synthesises a sweep on the left and
# noise on the right (mono: the sweep with noise mixed in) and encodes it.
encode() {
  local i=$1 seconds=$2 rate=$3 channels=$4; shift 4
  local out="$work/src/$i.mp3" synth
  if [ "$channels" = 2 ]; then
    synth="synth $seconds sine 110-3520 pinknoise"
  else
    synth="synth $seconds pinknoise synth $seconds sine mix 110-3520"
  fi
  local format=wav
  if [ "$1" = twolame ]; then  # twolame takes only raw samples from a pipe
    format=raw
    set -- "$@" --raw-input --samplerate "$rate" --channels "$channels"
  fi
  # shellcheck disable=SC2086
  sox -V1 -n -r "$rate" -c "$channels" -b 16 -e signed-integer -t $format - $synth vol 0.5 |
    "$@" - "$out"
}

jobs_max=4
encodes=()
# index seconds rate channels encoder and options
for q in 0 2 4 6; do
  encodes+=("70 44100 2 lame --quiet -V$q")
  encodes+=("95 44100 2 lame --quiet -V$q --add-id3v2 --pad-id3v2-size 3000 --tt bench")
done
for b in 128 192 320; do
  encodes+=("80 44100 2 lame --quiet -b $b")
  encodes+=("55 44100 2 lame --quiet -b $b --add-id3v2 --ta bench")
done
encodes+=("75 48000 2 lame --quiet -b 128")
encodes+=("75 48000 2 lame --quiet -b 256 --add-id3v2 --tt bench")
encodes+=("60 48000 2 lame --quiet -V3")
encodes+=("90 44100 2 lame --quiet --abr 160")
encodes+=("60 44100 2 lame --quiet --abr 224 --add-id3v2 --tl bench")
encodes+=("120 22050 2 lame --quiet -V4")
encodes+=("120 24000 2 lame --quiet -b 64")
encodes+=("150 11025 2 lame --quiet -b 32")
encodes+=("100 44100 1 lame --quiet -V2 -m m")
encodes+=("100 44100 1 lame --quiet -b 96 -m m")
encodes+=("80 44100 2 twolame --quiet -b 192")
encodes+=("80 48000 2 twolame --quiet -b 256")
encodes+=("40 44100 2 lame --quiet -V0")
encodes+=("180 44100 2 lame --quiet -V5")
encodes+=("200 44100 2 lame --quiet -V1 --add-id3v2 --tt bench")
encodes+=("30 44100 2 lame --quiet -b 320")
encodes+=("45 32000 2 lame --quiet -V6")
encodes+=("160 44100 2 lame --quiet -b 160")
encodes+=("130 44100 2 lame --quiet -V3")
encodes+=("110 44100 2 lame --quiet --abr 128")
encodes+=("90 16000 1 lame --quiet -V7 -m m")
count=${#encodes[@]}

i=0
for settings in "${encodes[@]}"; do
  # shellcheck disable=SC2086
  encode "$i" $settings &
  i=$((i + 1))
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n; done
done
wait

# 10 artists x 3 albums x 10 tracks, each a copy of the next encode in turn.
n=0
for r in 00 01 02 03 04 05 06 07 08 09; do
  for a in 1 2 3; do
    dir="$work/artist_$r/album $a"
    mkdir -p "$dir"
    for t in 01 02 03 04 05 06 07 08 09 10; do
      cp "$work/src/$((n % count)).mp3" "$dir/$t track.mp3"
      n=$((n + 1))
    done
  done
done
rm -rf "$work/src"
touch "$work/.complete"
mv "$work" "$dest"
echo "benchmark library: $n files, $(du -sm "$dest" | cut -f1) MB in $dest"
