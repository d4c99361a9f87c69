#!/bin/sh
# Regenerates the real-encoder MP3 fixtures and, for each, the frame list that libmpg123 reports
# (<fixture>.expected), which the tests compare the scanner against. Needs sox, lame, twolame,
# a C++ compiler and libmpg123. Run from anywhere; writes into this directory.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

c++ -O1 -o "$work/mpg123_frames" "$here/../oracle/mpg123_frames.cpp" \
    $(pkg-config --cflags --libs libmpg123)

# Two seconds of a two-tone signal; short and quiet enough to keep every file in the tens of KB.
sox -q -n -r 44100 -c 2 -b 16 "$work/stereo.wav" synth 2 sine 440 sine 660 vol 0.5
sox -q -n -r 44100 -c 1 -b 16 "$work/mono.wav" synth 2 sine 523 vol 0.5

L="lame --quiet --noreplaygain"
$L -V 7 "$work/stereo.wav" "$here/lame_vbr.mp3"                                  # MPEG-1 VBR, Xing
$L --abr 48 "$work/stereo.wav" "$here/lame_abr.mp3"                              # MPEG-2 ABR (lame resamples to 22050)
$L -b 64 --resample 32 "$work/stereo.wav" "$here/lame_cbr_info.mp3"              # CBR, Info, equal frames
$L -b 64 --resample 44.1 "$work/stereo.wav" "$here/lame_cbr_info_padded.mp3"    # CBR, Info, padded frames
$L -t -b 32 --resample 32 "$work/stereo.wav" "$here/lame_cbr_notag.mp3"          # no tag frame at all
$L -V 8 --resample 24 "$work/stereo.wav" "$here/lame_mpeg2.mp3"                  # MPEG-2 VBR
$L -b 16 --resample 11.025 "$work/mono.wav" "$here/lame_mpeg25_mono.mp3"         # MPEG-2.5 CBR mono
$L -V 7 -m m "$work/mono.wav" "$here/lame_mono.mp3"                              # MPEG-1 VBR mono
$L -V 7 --id3v2-only --tt "fixture" "$work/stereo.wav" "$here/lame_id3v2.mp3"    # leading ID3v2 tag
twolame --quiet -b 64 -m s "$work/stereo.wav" "$here/twolame_layer2.mp3"         # Layer II

for f in "$here"/*.mp3; do
    "$work/mpg123_frames" "$f" > "${f%.mp3}.expected"
done
