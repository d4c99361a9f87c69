#!/usr/bin/env bash
# An up-to-date run over a library behind a slow file server: mounts bench/latency_fs (every
# request waits, each on its own thread) over a generated library whose files are all indexed,
# measures the round trip, and times, alternating, over the same mount:
#   serial      this tree's lumoindex with -ahead=0 (files one after another)
#   ahead       this tree's lumoindex (checks ahead, the default window, or --window W)
#   baseline    with --baseline REV: the tool built from that git revision (a worktree of its own)
#   floor       bench/stat_open_read: a bare serial stat + open + read + close per file
# and prints medians, ratios from one run, requests per file (the file system counts them),
# the peak RSS, and checksums of the outputs and of the index files (which must not change).
#
# Needs root or FUSE permission (/dev/fuse) and libfuse3-dev + fuse3 (scripts/install_deps.sh
# bench), so it is not part of ./test.sh.
# Usage: bench/latency_bench.sh [--files N] [--delay MICROSECONDS] [--repeats R] [--window W]
#                               [--baseline REV]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
files=5000 delay=200 repeats=3 window="" baseline=""
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --delay) delay=$2; shift 2 ;;
    --repeats) repeats=$2; shift 2 ;;
    --window) window=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    *) echo "usage: $0 [--files N] [--delay US] [--repeats R] [--window W] [--baseline REV]" >&2
       exit 2 ;;
  esac
done
[ -w /dev/fuse ] || { echo "latency_bench.sh: needs root or write access to /dev/fuse" >&2; exit 1; }

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-3}"
work="$root/build/latency"
mkdir -p "$work"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=OFF >/dev/null
cmake --build "$build" --target lumoindex latency_fs stat_open_read run_timed >/dev/null
tool="$build/lumoindex"
[ -x "$build/bench/latency_fs" ] || { echo "latency_bench.sh: latency_fs not built (libfuse3-dev?)" >&2; exit 1; }

if [ -n "$baseline" ]; then
  # The other revision's files, as committed, in a directory of their own with their own build.
  src="$work/baseline-src"
  rm -rf "$src"
  mkdir -p "$src"
  git -C "$root" archive "$baseline" | tar -x -m -C "$src"  # -m: newer than the last build
  cmake -S "$src" -B "$work/baseline-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DLUMO_TESTS=OFF >/dev/null
  cmake --build "$work/baseline-build" --target lumoindex >/dev/null
fi

# The library: N short files that all get an index file (no constant-bitrate file whose tag
# describes it: such a file is read again on every run), 20 to an album folder, 10 albums to an
# artist folder, indexed once on the backing directory itself.
library="$work/library-$files"
if [ ! -e "$library/.complete" ]; then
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
  "$tool" -ahead=0 "$library" >/dev/null
  touch "$library/.complete"
fi
index_sum() { find "$library" -name '*.lumoindex' -print0 | sort -z | xargs -0 cat | md5sum | cut -c1-12; }
indexes_before=$(index_sum)

mnt="$work/mnt"
mkdir -p "$mnt"
mountpoint -q "$mnt" && fusermount3 -u "$mnt"
"$build/bench/latency_fs" "$library" "$mnt" "$delay" &
fs_pid=$!
trap 'fusermount3 -u "$mnt" 2>/dev/null || true; wait $fs_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do mountpoint -q "$mnt" && break; sleep 0.1; done
mountpoint -q "$mnt" || { echo "latency_bench.sh: mount failed" >&2; exit 1; }

requests() { cat "$mnt/.requests"; }
# One timed run: name, then the command. The kernel's one-second name and attribute cache is
# let go first, so that every run starts alike. Appends "name wall requests rss" to $results.
results="$work/results.txt"
: >"$results"
timed() {
  local name=$1; shift
  sleep 1.2
  local before after
  before=$(requests)
  "$build/bench/run_timed" "$work/timed.txt" "$@" >"$work/out-$name.txt"
  after=$(requests)
  read -r wall rss status _ <"$work/timed.txt"
  echo "$name $wall $((after - before)) $rss $status" >>"$results"
}

programs=(serial ahead floor)
[ -n "$baseline" ] && programs=(baseline "${programs[@]}")
ahead_args=()
[ -n "$window" ] && ahead_args=("-ahead=$window")
for ((r = 0; r < repeats; r++)); do
  for p in "${programs[@]}"; do
    case $p in
      baseline) timed baseline "$work/baseline-build/lumoindex" "$mnt" ;;
      serial) timed serial "$tool" -ahead=0 "$mnt" ;;
      ahead) timed ahead "$tool" "${ahead_args[@]}" "$mnt" ;;
      floor) timed floor "$build/bench/stat_open_read" "$mnt" ;;
    esac
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { awk -v p="$1" -v c="$2" '$1 == p { print $c }' "$results" | median; }
floor_wall=$(field floor 2)
floor_requests=$(field floor 3)
round_trip=$(awk -v w="$floor_wall" -v n="$floor_requests" 'BEGIN { printf "%.3f", 1000 * w / n }')
echo "library: $files files, requested delay ${delay} us, measured round trip ${round_trip} ms" \
     "(the floor's wall time per request, one at a time)"
printf "%-9s %10s %14s %9s %9s\n" program "wall s" "requests/file" "RSS KiB" "exit"
for p in "${programs[@]}"; do
  printf "%-9s %10.3f %14.2f %9d %9s\n" "$p" "$(field "$p" 2)" \
         "$(awk -v n="$(field "$p" 3)" -v f="$files" 'BEGIN { print n / f }')" "$(field "$p" 4)" \
         "$(field "$p" 5)"
done
ratio() { awk -v a="$(field "$1" 2)" -v b="$(field "$2" 2)" 'BEGIN { printf "%.3f (1/%.1f)", a / b, b / a }'; }
echo "ahead / serial: $(ratio ahead serial)"
[ -n "$baseline" ] && echo "ahead / baseline: $(ratio ahead baseline)"
echo "ahead / floor: $(ratio ahead floor)"
for p in "${programs[@]}"; do
  [ "$p" = floor ] && continue
  echo "output $p: $(md5sum <"$work/out-$p.txt" | cut -c1-12)"
done
echo "index files before: $indexes_before after: $(index_sum)"
