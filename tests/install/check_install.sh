#!/bin/sh
# Installs a build into a scratch prefix and builds a small C player against it twice, through
# pkg-config and through CMake's find_package; both must run on an indexed MP3 file.
# Usage: check_install.sh <build dir> <source dir> <lumoindex> <mp3 fixture>
set -eu
build=$1 source=$2 tool=$3 fixture=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cp "$fixture" "$work/song.mp3"
"$tool" "$work/song.mp3" >/dev/null

PKG_CONFIG_PATH=$(dirname "$(find "$work/prefix" -name lumoseek.pc)")
export PKG_CONFIG_PATH
cc -o "$work/player_pc" "$source/tests/install/player.c" $(pkg-config --cflags --libs lumoseek)
by_pc=$("$work/player_pc" "$work/song.mp3")

cmake -S "$source/tests/install" -B "$work/consumer" -G Ninja \
      -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
by_cmake=$("$work/consumer/player" "$work/song.mp3")

[ -n "$by_pc" ] && [ "$by_pc" = "$by_cmake" ] || {
    echo "pkg-config build says '$by_pc', CMake build says '$by_cmake'" >&2
    exit 1
}
echo "installed library works through pkg-config and find_package: $by_pc"

# The reader and the Python module, where the build has them (a decoder, Python).
if [ -f "$PKG_CONFIG_PATH/lumoseek-reader.pc" ]; then
    cc -o "$work/clip" "$source/tests/install/clip.c" $(pkg-config --cflags --libs lumoseek-reader)
    by_reader=$("$work/clip" "$work/song.mp3")
    echo "installed reader works through pkg-config: $by_reader"
fi
module=$(find "$work/prefix" -path '*/lumoseek/__init__.py')
if [ -n "$module" ]; then
    by_python=$(cd "$work" && PYTHONPATH=$(dirname "$(dirname "$module")") /usr/bin/python3 -c \
        'import lumoseek, sys; f = lumoseek.info("song.mp3"); print(f.frames, f.samplerate)')
    echo "installed Python module works: $by_python"
fi
