#!/usr/bin/env bash
# Builds Release, makes the benchmark library if needed, and measures side by side, in alternating
# repeats, with the page cache dropped before each timed run where the system lets us:
#   scratch     lumoindex over the library after every index file was deleted
#   uptodate    lumoindex over the same library when every index file is up to date
#   mpg123      bench/mpg123_index: libmpg123 scanning every file into a full frame index
#   read_floor  bench/read_floor: the tool's read pattern alone (O_DIRECT, 8192 bytes, 4 in flight)
#   stat_open   bench/stat_open_read: stat each MP3, open its index file, read 24 bytes
# plus warm-cache runs of the two up-to-date cases, then prints medians and the ratios against
# their targets, and the peak RSS of the tool over N and over 10N files.
# Usage: bench/run_bench.sh [library directory]     (REPEATS=7 by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
lib="${1:-$root/build/bench_library}"
repeats="${REPEATS:-7}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=OFF >/dev/null
cmake --build "$build" -j4 >/dev/null
"$root/bench/make_library.sh" "$lib"
lib="$(cd "$lib" && pwd)"
tool="$build/lumoindex"
timed="$build/bench/run_timed"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cold=yes
drop_caches() {
  [ "$cold" = yes ] || return 0
  sync
  if ! { echo 3 > /proc/sys/vm/drop_caches; } 2>/dev/null; then
    cold=no
    echo "note: cannot drop the page cache (not permitted); buffered runs read from a warm cache." \
         "O_DIRECT reads (lumoindex, read_floor) bypass it anyway."
  fi
}
delete_indexes() { find "$1" -name '*.lumoindex' -type f -delete; }
count_indexes() { find "$1" -name '*.lumoindex' -type f | wc -l; }

# measure <name> <drop|warm> <command...>: one timed run; appends seconds and RSS to the tallies.
measure() {
  local name=$1 cache=$2; shift 2
  [ "$cache" = drop ] && drop_caches
  "$timed" "$work/result" "$@" >"$work/$name.out" 2>&1
  local seconds rss code cpu
  read -r seconds rss code cpu <"$work/result"
  if [ "$code" != 0 ]; then
    echo "$name: exit status $code; output:" >&2
    tail -5 "$work/$name.out" >&2
    exit 1
  fi
  echo "$seconds" >>"$work/$name.times"
  echo "$rss" >>"$work/$name.rss"
  echo "$cpu" >>"$work/$name.cpu"
}
median() { sort -g "$work/$1.${2:-times}" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
max_rss() { sort -n "$work/$1.rss" | tail -1; }
min_rss() { sort -n "$work/$1.rss" | head -1; }

files=$(find "$lib" -iname '*.mp3' -type f | wc -l)
megabytes=$(du -sm --exclude='*.lumoindex' "$lib" | cut -f1)
echo "library: $lib ($files MP3 files, $megabytes MB); $repeats repeats"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs (a busy machine makes wall times noisy)"

# Each repeat measures the pairs that are compared back to back, in alternating order, so that a
# change of load on a shared machine hits both sides of a ratio alike.
scratch_pair() {
  delete_indexes "$lib"
  measure scratch drop "$tool" "$lib"
  written=$(count_indexes "$lib")
}
for ((i = 1; i <= repeats; i++)); do
  if ((i % 2)); then
    scratch_pair; measure read_floor drop "$build/bench/read_floor" "$lib"
  else
    measure read_floor drop "$build/bench/read_floor" "$lib"; scratch_pair
  fi
  touch "$work/after_scratch"
  sleep 1  # so that an index file rewritten by the next run is seen as newer
  if ((i % 2)); then
    measure uptodate drop "$tool" "$lib"; measure stat_open drop "$build/bench/stat_open_read" "$lib"
    measure uptodate_warm warm "$tool" "$lib"
    measure stat_open_warm warm "$build/bench/stat_open_read" "$lib"
  else
    measure stat_open drop "$build/bench/stat_open_read" "$lib"; measure uptodate drop "$tool" "$lib"
    measure stat_open_warm warm "$build/bench/stat_open_read" "$lib"
    measure uptodate_warm warm "$tool" "$lib"
  fi
  rewritten=$(find "$lib" -name '*.lumoindex' -newer "$work/after_scratch" | wc -l)
  if [ "$rewritten" != 0 ]; then
    echo "error: the up-to-date run rewrote $rewritten index files" >&2
    exit 1
  fi
  measure mpg123 drop "$build/bench/mpg123_index" "$lib"
  printf '  repeat %d: scratch %ss, read_floor %ss, uptodate %ss, stat_open %ss, mpg123 %ss\n' \
    "$i" "$(tail -1 "$work/scratch.times")" "$(tail -1 "$work/read_floor.times")" \
    "$(tail -1 "$work/uptodate.times")" "$(tail -1 "$work/stat_open.times")" \
    "$(tail -1 "$work/mpg123.times")"
done
echo "index files written by a scratch run: $written of $files (constant-bitrate files with" \
     "exact geometry get none)"

echo
echo "medians, process start to exit: wall time, CPU time (user + system), peak RSS"
for name in scratch uptodate uptodate_warm mpg123 read_floor stat_open stat_open_warm; do
  printf '  %-15s %9.4f s wall  %9.4f s CPU  %7d KiB\n' "$name" "$(median $name)" \
    "$(median $name cpu)" "$(max_rss $name)"
done

status=0
# ratio <label> <numerator> <denominator> <limit> <le|ge>: the median of the per-repeat ratios
# (each from runs made back to back), with the ratio of the medians and the CPU-time ratio.
ratio() {
  local label=$1 a=$2 b=$3 limit=$4 sense=$5 r overall cpu verdict
  r=$(paste "$work/$a.times" "$work/$b.times" | awk '{ print $1 / $2 }' | sort -g |
      awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }')
  overall=$(awk -v a="$(median "$a")" -v b="$(median "$b")" 'BEGIN { printf "%.2f", a / b }')
  cpu=$(awk -v a="$(median "$a" cpu)" -v b="$(median "$b" cpu)" 'BEGIN { printf "%.2f", a / b }')
  if awk -v r="$r" -v l="$limit" -v s="$sense" 'BEGIN { exit !(s == "le" ? r <= l : r >= l) }'
  then verdict=ok; else verdict=MISSED; status=1; fi
  printf '  %-34s %6sx  (medians %sx, CPU %sx)  target %s %sx  %s\n' "$label" "$r" "$overall" \
    "$cpu" "$([ "$sense" = le ] && echo '<=' || echo '>=')" "$limit" "$verdict"
}
echo
echo "ratios:"
ratio "scratch / read_floor" scratch read_floor 1.2 le
ratio "mpg123_index / scratch" mpg123 scratch 3 ge
ratio "uptodate / stat_open_read (cold)" uptodate stat_open 3 le
ratio "uptodate / stat_open_read (warm)" uptodate_warm stat_open_warm 3 le

# Memory: the peak must not depend on the number of files. N = one artist folder, 10N = all.
subset="$(find "$lib" -mindepth 1 -maxdepth 1 -type d | sort | head -1)"
subset_files=$(find "$subset" -iname '*.mp3' -type f | wc -l)
for run in small large; do
  dir=$([ $run = small ] && echo "$subset" || echo "$lib")
  for ((i = 1; i <= 5; i++)); do
    delete_indexes "$dir"
    measure "mem_${run}_scratch" warm "$tool" "$dir"
    measure "mem_${run}_uptodate" warm "$tool" "$dir"
  done
done
echo
echo "peak RSS of lumoindex (lowest of 5 runs; all 5 in brackets): N = $subset_files files," \
     "10N = $files files"
for kind in scratch uptodate; do
  small=$(min_rss "mem_small_$kind"); large=$(min_rss "mem_large_$kind")
  # The peak of one process varies by up to 300 KiB from run to run (address-space layout,
  # allocator); the lowest of several runs is steady. Anything kept per file shows as a rise of
  # the lowest peak: 1 KiB per file is 270 KiB over the 270 more files.
  verdict=same
  [ $((large - small)) -gt 256 ] && { verdict="GROWS by $((large - small)) KiB"; status=1; }
  printf '  %-9s N: %6d KiB [%s]   10N: %6d KiB [%s]   %s\n' "$kind" "$small" \
    "$(tr '\n' ' ' <"$work/mem_small_$kind.rss" | sed 's/ $//')" "$large" \
    "$(tr '\n' ' ' <"$work/mem_large_$kind.rss" | sed 's/ $//')" "$verdict"
done
exit $status
