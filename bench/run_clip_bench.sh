#!/usr/bin/env bash
# Clips from long MP3 files (bench/clip_bench.py) and the reader's choice of decoder
# (bench/decoder_choice): builds a Release tree, encodes three files once (a 60-minute lame -V2
# file, a 20-minute mono 32 kHz V5 file and a 20-minute MPEG-2 22.05 kHz V6 file; the sources are
# synthetic tones with noise), indexes them and prints the tables.
# Usage: bench/run_clip_bench.sh [clips per file]
set -euo pipefail
cd "$(dirname "$0")/.."
clips=${1:-20}
build=build/bench-release
work=build/clip-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=OFF >/dev/null
cmake --build "$build" --target lumoindex lumoseek_python decoder_choice >/dev/null
mkdir -p "$work"
synth() {  # rate channels seconds: a WAV stream on standard output
  local tones="sine 220-880 sine 330 pinknoise tremolo 3 60"
  [ "$2" = 1 ] && tones="sine 300-1200 pinknoise mix tremolo 2 50"
  sox -R -q -n -r "$1" -c "$2" -b 16 -t wav - synth "$3" $tones vol 0.6 2>/dev/null
}
[ -s "$work/long_v2.mp3" ] || synth 44100 2 3600 | lame --quiet -V 2 - "$work/long_v2.mp3"
[ -s "$work/mono32k_v5.mp3" ] || synth 32000 1 1200 | lame --quiet -m m -V 5 - "$work/mono32k_v5.mp3"
[ -s "$work/mpeg2_22k_v6.mp3" ] ||
  synth 44100 2 1200 | lame --quiet -V 6 --resample 22.05 - "$work/mpeg2_22k_v6.mp3"
"$build/lumoindex" "$work" >/dev/null

echo "## Whole-file decode of the 60-minute file, best of 3 (bench/decoder_choice)"
"$build/bench/decoder_choice" "$work/long_v2.mp3" 3
echo
echo "## Clips (bench/clip_bench.py)"
PYTHONPATH="$build/python" /usr/bin/python3 bench/clip_bench.py --clips "$clips" \
  "$work/long_v2.mp3:2" "$work/mono32k_v5.mp3:1" "$work/mpeg2_22k_v6.mp3:1"
