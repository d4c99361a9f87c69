#!/usr/bin/env bash
# Regenerates the seed corpus of the fuzz targets (fuzz/corpus/, committed; keep it small):
#   stream_scan/  tiny streams and short cuts of real encoder output: ID3v2 + Xing/LAME + frames,
#                 Info-tagged constant bitrate with exact geometry, no tag, MPEG-2 and MPEG-2.5,
#                 mono, Layer II, junk between frames, an ID3v2.4 tag with footer, a 24-byte last
#                 frame, a trailing APEv2 picture holding a header word, a 24-byte first frame 32
#                 bytes before the end after junk, a last frame after junk before trailing tags,
#                 empty input
#   index_file/   valid and broken index files; "TTT"/"TTH"/"TTh" and "SSS" in the stamp fields
#                 stand for the MP3 file's own time and size (see fuzz_index_file.cpp)
# Files named by their SHA-1 are inputs that fuzzing found to reach new code (added with
# libFuzzer's -merge=1); this script leaves them alone and rewrites only its own seeds.
# Needs sox, lame and twolame.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
streams="$here/corpus/stream_scan"
indexes="$here/corpus/index_file"
mkdir -p "$streams" "$indexes"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# wav <seconds> <rate> <channels> <file>: a sweep and noise, repeatable (-R).
wav() { sox -R -V1 -n -r "$2" -c "$3" -b 16 "$4" synth "$1" sine 200-4000 pinknoise vol 0.4; }
raw() { sox -R -V1 -n -r "$2" -c "$3" -b 16 -e signed-integer -t raw "$4" synth "$1" sine 300 vol 0.4; }

wav 0.4 44100 2 "$tmp/s44.wav"
wav 0.5 48000 1 "$tmp/m48.wav"
wav 1.0 22050 2 "$tmp/s22.wav"
wav 1.0 8000 1 "$tmp/m8.wav"
wav 1.0 44100 1 "$tmp/m44.wav"

q="--quiet"
lame $q -V2 --add-id3v2 --tt seed "$tmp/s44.wav" "$streams/vbr_id3v2_xing_lame.mp3"
lame $q -b 32 -m m --resample 48 "$tmp/m48.wav" "$streams/cbr48_info_exact.mp3"
lame $q -b 128 "$tmp/s44.wav" "$tmp/cbr44.mp3"
head -c 2500 "$tmp/cbr44.mp3" >"$streams/cbr44_info_cut.mp3"
lame $q -t -b 128 --resample 44.1 "$tmp/s44.wav" "$tmp/notag.mp3"
head -c 1500 "$tmp/notag.mp3" >"$streams/no_tag_cut.mp3"
lame $q -V5 "$tmp/s22.wav" "$tmp/mpeg2.mp3"
head -c 1800 "$tmp/mpeg2.mp3" >"$streams/mpeg2_vbr_cut.mp3"
lame $q -b 8 -m m "$tmp/m8.wav" "$streams/mpeg25_8k.mp3"
lame $q --abr 96 -m m "$tmp/m44.wav" "$tmp/abr.mp3"
head -c 2000 "$tmp/abr.mp3" >"$streams/abr_mono_cut.mp3"
raw 0.3 48000 1 "$tmp/m48.raw"
twolame --quiet -b 64 -m m --raw-input --samplerate 48000 --channels 1 "$tmp/m48.raw" \
  "$streams/layer2_mono.mp2"

# Junk before, between and after frames of a stream without tag.
{
  head -c 300 /dev/zero | tr '\0' 'J'
  head -c 700 "$tmp/notag.mp3"
  printf 'junk\xff\xfb'
  tail -c +701 "$tmp/notag.mp3" | head -c 800
  printf '\xff\xfb\x90'
} >"$streams/junk_between_frames.mp3"
# ID3v2.4 with a footer: size bytes 00 00 02 01 (257), flag 0x10, so the audio starts at 277.
{
  printf 'ID3\x04\x00\x10\x00\x00\x02\x01'
  head -c 257 /dev/zero
  printf '3DI\x04\x00\x10\x00\x00\x02\x01'
  head -c 1200 "$tmp/notag.mp3"
} >"$streams/id3v24_footer.mp3"
# An ID3v2 header with a size byte of 0x80 is no tag; its bytes are scanned like any others.
{ printf 'ID3\x03\x00\x00\x00\x00\x80\x00'; head -c 900 "$tmp/notag.mp3"; } >"$streams/id3v2_bad_size.mp3"
# A stream that ends in the shortest frame there is (24 bytes: 8 kbit/s at 24 kHz) behind
# 192-byte frames of the same stream.
{
  for i in 1 2 3 4 5 6 7 8; do printf '\xff\xf3\x84\xc4'; head -c 188 /dev/zero; done
  printf '\xff\xf3\x14\xc4'; head -c 20 /dev/zero
} >"$streams/short_last_frame.mp3"
# A trailing APEv2 tag with a binary item (a picture) that holds the stream's own header word.
{
  for i in 1 2 3 4 5 6; do printf '\xff\xfb\x90\x64'; head -c 413 /dev/zero; done
  ape() { printf 'APETAGEX\xd0\x07\x00\x00\x42\x02\x00\x00\x01\x00\x00\x00\x00\x00\x00%b' "$1"; head -c 8 /dev/zero; }
  ape '\xa0'
  printf '\x08\x02\x00\x00\x02\x00\x00\x00Cover Art (Front)\x00c.jpg\x00'
  head -c 100 /dev/zero; printf '\xff\xfb\x90\x64'; head -c 410 /dev/zero
  ape '\x80'
} >"$streams/ape_picture_with_header.mp3"
# A 24-byte first frame with 8 bytes of the next behind it, 32 bytes to the end, after junk.
{ printf 'JJ\xff\xf3\x14\xc4'; head -c 20 /dev/zero; printf '\xff\xf3\x14\xc4'; head -c 4 /dev/zero; } \
  >"$streams/tiny_first_frame_after_junk.mp3"
# A last frame behind junk, ending where the audio ends: at the end of the file, and before
# Lyrics3 v2, an APEv2 tag without header and ID3v1.
frame() { printf '\xff\xfb\x90\x64'; head -c 413 /dev/zero; }
{ for i in 1 2 3 4 5 6; do frame; done; printf 'junk\x00'; frame; } >"$streams/junk_last_frame_at_end.mp3"
{
  for i in 1 2 3 4 5 6; do frame; done; printf 'junk\x00'; frame
  printf 'LYRICSBEGININD0000210000021LYRICS200'
  printf 'APETAGEX\xd0\x07\x00\x00\x20\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'; head -c 8 /dev/zero
  printf 'TAGtitle'; head -c 120 /dev/zero
} >"$streams/junk_last_frame_before_tags.mp3"
: >"$streams/empty.mp3"
printf '\xff\xfb\x90\x64' >"$streams/lone_header.mp3"

# Index files: index <name> <header bytes> <entry count written> [trailer bytes] [extra]
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
index() {
  local name=$1 time=$2 size=$3 count=$4 entries=$5
  {
    printf 'LIDX%b%b' "$time" "$size"
    printf '%b' "$(le32 "$count")"
    for ((i = 0; i < entries; i++)); do printf '%b' "$(le32 $((i * 417)))"; done
    printf '%b%b' "$(le32 2257)" "$(le32 471)"
  } >"$indexes/$name"
}
index valid_1 'TTT\x00' 'SSS\x00' 1 1
index valid_3 'TTT\x00' 'SSS\x00' 3 3
index valid_time_plus4 'TTT\x04' 'SSS\x00' 2 2
index valid_hour_ahead 'TTH\xfd' 'SSS\x00' 2 2
index valid_hour_behind 'TTh\x03' 'SSS\x00' 2 2
index stale_time_5s 'TTT\x05' 'SSS\x00' 2 2
index stale_hour_5s 'TTH\x05' 'SSS\x00' 2 2
index stale_size 'TTT\x00' 'SSS\x01' 2 2
index interrupted_count_0 'TTT\x00' 'SSS\x00' 0 2
index truncated 'TTT\x00' 'SSS\x00' 4 3
index huge_count 'TTT\x00' 'SSS\x00' 1073741823 1
index unstamped '\x00\x00\x00\x00' '\x00\x00\x00\x00' 2 2
cp "$indexes/valid_3" "$indexes/extra_bytes"; printf 'tail' >>"$indexes/extra_bytes"
{ printf 'LIDY'; tail -c +5 "$indexes/valid_3"; } >"$indexes/wrong_magic"
head -c 15 "$indexes/valid_3" >"$indexes/short_header"
: >"$indexes/empty"
du -sh "$here/corpus"
