#!/bin/sh
# Seek benchmark: builds a Release tree, encodes a few one-minute files (lame, twolame), indexes
# them with lumoindex and runs bench/seek_bench and bench/seek_open_bench over them. Ratios are of
# medians over the random positions (or rounds) of each file, then the median over the files, all
# from this one run.
#   bench/run_seek_bench.sh [positions per file, default 100]
set -eu
cd "$(dirname "$0")/.."
positions=${1:-100}
build=build/bench-seek
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=OFF >/dev/null
cmake --build "$build" --target lumoindex seek_bench seek_open_bench >/dev/null
data=$build/files
mkdir -p "$data"
if [ ! -f "$data/.done" ]; then
    sox -R -q -n -r 44100 -c 2 -b 16 "$data/src.wav" synth 60 sine 220-880 sine 330 pinknoise \
        tremolo 3 60 vol 0.6
    sox -R -q -n -r 44100 -c 1 -b 16 "$data/mono.wav" synth 60 sine 300-1200 pinknoise mix vol 0.6
    L="lame --quiet"
    $L -V 0 "$data/src.wav" "$data/v0.mp3"
    $L -V 5 "$data/src.wav" "$data/v5.mp3"
    $L -V 6 "$data/src.wav" "$data/v6.mp3"
    $L --abr 128 "$data/src.wav" "$data/abr128.mp3"
    $L -b 128 "$data/src.wav" "$data/cbr128.mp3"
    $L -b 128 --resample 48 "$data/src.wav" "$data/cbr128_48k_noindex.mp3"
    $L -V 5 --resample 32 "$data/src.wav" "$data/v5_32k.mp3"
    $L -p -V 4 "$data/src.wav" "$data/crc_v4.mp3"
    $L -m m -V 5 "$data/mono.wav" "$data/mono_v5.mp3"
    $L -V 6 --resample 22.05 "$data/src.wav" "$data/mpeg2_v6.mp3"
    twolame --quiet -b 192 "$data/src.wav" "$data/layer2.mp3"
    rm -f "$data"/*.wav
    touch "$data/.done"
fi
"$build/lumoindex" "$data" >/dev/null
"$build/bench/seek_bench" --positions "$positions" "$data"/*.mp3
# Opening without the index file: the scan at open, against libmpg123's first seek.
"$build/bench/seek_open_bench" "$data"/*.mp3
