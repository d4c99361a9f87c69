#!/usr/bin/env bash
# Builds Release, makes the benchmark library if needed, and measures side by side, in alternating
# repeats, with the page cache dropped before each timed run where the system lets us:
#   scratch       lumoindex over the library after every index file was deleted
#   uptodate      lumoindex over the same library when every index file is up to date
#   mpg123        bench/mpg123_index: libmpg123 scanning every file into a full frame index
#   disk_1m       bench/read_floor --block 1048576: what the disk delivers (O_DIRECT, 1 MiB reads,
#                 4 in flight, nothing else)
#   disk_8k       bench/read_floor: the reader's original pattern alone (8192-byte reads)
#   stat_open     bench/stat_open_read: stat each MP3, open its index file, read 24 bytes
# plus warm-cache runs of the two up-to-date cases, and of both programs over an empty folder
# (their start-up, to tell it from the work per file). Prints medians, the ratios against their
# targets, the peak RSS of the tool over N and over 10N files, a Markdown table of the ratios for
# the README, the figures a user cares about, and draws bench/performance.png (throughput as bars,
# from scratch and up to date; needs gnuplot, which
# `scripts/install_deps.sh bench` installs).
# Usage: bench/run_bench.sh [library directory]     (REPEATS=7 by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
lib="${1:-$root/build/bench_library}"
repeats="${REPEATS:-7}"
chart="$root/bench/performance.png"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=OFF >/dev/null
cmake --build "$build" -j4 >/dev/null
"$root/bench/make_library.sh" "$lib"
lib="$(cd "$lib" && pwd)"
tool="$build/lumoindex"
timed="$build/bench/run_timed"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty"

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
bytes=$(find "$lib" -iname '*.mp3' -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
megabytes=$(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1e6 }')
echo "library: $lib ($files MP3 files, $megabytes MB); $repeats repeats"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs (a busy machine makes wall times noisy)"

# Each repeat measures the runs that are compared back to back, in an order that rotates from
# repeat to repeat, so that a change of load on a shared machine hits every side of a ratio alike.
scratch_run() {
  delete_indexes "$lib"
  measure scratch drop "$tool" "$lib"
  written=$(count_indexes "$lib")
}
disk_1m_run() { measure disk_1m drop "$build/bench/read_floor" --block 1048576 "$lib"; }
disk_8k_run() { measure disk_8k drop "$build/bench/read_floor" "$lib"; }
for ((i = 1; i <= repeats; i++)); do
  case $((i % 3)) in
    1) scratch_run; disk_1m_run; disk_8k_run ;;
    2) disk_1m_run; disk_8k_run; scratch_run ;;
    0) disk_8k_run; scratch_run; disk_1m_run ;;
  esac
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
  measure uptodate_empty warm "$tool" "$work/empty"
  measure stat_open_empty warm "$build/bench/stat_open_read" "$work/empty"
  rewritten=$(find "$lib" -name '*.lumoindex' -newer "$work/after_scratch" | wc -l)
  if [ "$rewritten" != 0 ]; then
    echo "error: the up-to-date run rewrote $rewritten index files" >&2
    exit 1
  fi
  measure mpg123 drop "$build/bench/mpg123_index" "$lib"
  printf '  repeat %d: scratch %ss, disk_1m %ss, disk_8k %ss, uptodate %ss, stat_open %ss, mpg123 %ss\n' \
    "$i" "$(tail -1 "$work/scratch.times")" "$(tail -1 "$work/disk_1m.times")" \
    "$(tail -1 "$work/disk_8k.times")" "$(tail -1 "$work/uptodate.times")" \
    "$(tail -1 "$work/stat_open.times")" "$(tail -1 "$work/mpg123.times")"
done
echo "index files written by a scratch run: $written of $files (constant-bitrate files with" \
     "exact geometry get none)"

echo
echo "medians, process start to exit: wall time, CPU time (user + system), peak RSS"
for name in scratch disk_1m disk_8k mpg123 uptodate stat_open uptodate_warm stat_open_warm \
            uptodate_empty stat_open_empty; do
  printf '  %-15s %9.4f s wall  %9.4f s CPU  %7d KiB\n' "$name" "$(median $name)" \
    "$(median $name cpu)" "$(max_rss $name)"
done

status=0
table=()
# ratio <label> <numerator> <denominator> <limit|-> <le|ge|->: the median of the per-repeat
# ratios (each from runs made back to back), with the ratio of the medians and the CPU-time
# ratio; a limit of - only reports.
ratio() {
  local label=$1 a=$2 b=$3 limit=$4 sense=$5 r overall cpu verdict target
  r=$(paste "$work/$a.times" "$work/$b.times" | awk '{ print $1 / $2 }' | sort -g |
      awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }')
  overall=$(awk -v a="$(median "$a")" -v b="$(median "$b")" 'BEGIN { printf "%.2f", a / b }')
  cpu=$(awk -v a="$(median "$a" cpu)" -v b="$(median "$b" cpu)" 'BEGIN { printf "%.2f", a / b }')
  if [ "$limit" = - ]; then
    verdict=; target=
  elif awk -v r="$r" -v l="$limit" -v s="$sense" 'BEGIN { exit !(s == "le" ? r <= l : r >= l) }'
  then
    verdict=ok; target="$([ "$sense" = le ] && echo '<=' || echo '>=') ${limit}x"
  else
    verdict=MISSED; status=1; target="$([ "$sense" = le ] && echo '<=' || echo '>=') ${limit}x"
  fi
  printf '  %-36s %6sx  (medians %sx, CPU %sx)  %s %s\n' "$label" "$r" "$overall" "$cpu" \
    "${target:+target $target}" "$verdict"
  table+=("| $label | ${r}x | ${cpu}x | ${target:-} |")
}
echo
echo "ratios:"
ratio "scratch / disk (1 MiB reads)" scratch disk_1m 1.3 le
ratio "scratch / 8 KiB reads alone" scratch disk_8k - -
ratio "libmpg123 / scratch" mpg123 scratch - -
ratio "uptodate / stat-open-read (cold)" uptodate stat_open 1.5 le
ratio "uptodate / stat-open-read (warm)" uptodate_warm stat_open_warm 1.5 le
# The same, per file: each program's start-up (its run over an empty folder) taken off. This is
# what a library many times larger than the benchmark's would show.
per_file=$(awk -v a="$(median uptodate_warm)" -v ae="$(median uptodate_empty)" \
               -v b="$(median stat_open_warm)" -v be="$(median stat_open_empty)" \
               'BEGIN { printf "%.2f", (a - ae) / (b - be) }')
printf '  %-36s %6sx  (start-up: %s s and %s s)\n' "uptodate / stat-open-read, per file" \
  "$per_file" "$(median uptodate_empty)" "$(median stat_open_empty)"
table+=("| uptodate / stat-open-read (warm), per file: start-up taken off | ${per_file}x | | |")

# Memory: at most 8 MiB, and the peak must not depend on the number of files. N = one artist
# folder, 10N = all.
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
     "10N = $files files; at most 8192 KiB"
for kind in scratch uptodate; do
  small=$(min_rss "mem_small_$kind"); large=$(min_rss "mem_large_$kind")
  highest=$(cat "$work/mem_small_$kind.rss" "$work/mem_large_$kind.rss" | sort -n | tail -1)
  # The peak of one process varies by up to 300 KiB from run to run (address-space layout,
  # allocator); the lowest of several runs is steady. Anything kept per file shows as a rise of
  # the lowest peak: 1 KiB per file is 270 KiB over the 270 more files.
  verdict=same
  [ $((large - small)) -gt 256 ] && { verdict="GROWS by $((large - small)) KiB"; status=1; }
  [ "$highest" -gt 8192 ] && { verdict="$verdict, ABOVE 8 MiB ($highest KiB)"; status=1; }
  printf '  %-9s N: %6d KiB [%s]   10N: %6d KiB [%s]   %s\n' "$kind" "$small" \
    "$(tr '\n' ' ' <"$work/mem_small_$kind.rss" | sed 's/ $//')" "$large" \
    "$(tr '\n' ' ' <"$work/mem_large_$kind.rss" | sed 's/ $//')" "$verdict"
  table+=("| peak RSS, $kind, $subset_files / $files files | $small / $large KiB | | <= 8192 KiB, same |")
done

echo
echo "README table (ratios: medians of the per-repeat ratios; CPU: ratio of the CPU medians):"
echo "| run | wall | CPU | target |"
echo "|---|---|---|---|"
printf '%s\n' "${table[@]}"

# What a user cares about, in absolute figures from this run (medians).
rate() { awk -v b="$bytes" -v t="$(median "$1")" 'BEGIN { printf "%.0f", b / t / 1e6 }'; }
per_second() { awk -v n="$files" -v t="$(median "$1")" 'BEGIN { printf "%.0f", n / t }'; }
echo
echo "In figures: from scratch lumoindex indexes $(rate scratch) MB/s of MP3 data (the disk" \
     "delivers $(rate disk_1m) MB/s, libmpg123 indexes $(rate mpg123) MB/s); with every index" \
     "up to date it checks $(per_second uptodate) files per second from a cold cache and" \
     "$(per_second uptodate_warm) from a warm one."

# The chart: throughput as bars (medians), from scratch in MB/s for the disk, lumoindex and
# libmpg123, and up to date in files per second for lumoindex and its floor (stat each MP3 file,
# open its index file, read 24 bytes).
if ! command -v gnuplot >/dev/null; then
  echo "note: gnuplot is missing (scripts/install_deps.sh bench installs it); no chart drawn"
else
  {
    echo "\"disk: just reading\" $(rate disk_1m)"
    echo "lumoindex $(rate scratch)"
    echo "libmpg123 $(rate mpg123)"
  } >"$work/scratch.bars"
  {
    echo "\"stat, open, read 24 B (cold)\" $(per_second stat_open)"
    echo "\"lumoindex (cold)\" $(per_second uptodate)"
    echo "\"stat, open, read 24 B (warm)\" $(per_second stat_open_warm)"
    echo "\"lumoindex (warm)\" $(per_second uptodate_warm)"
  } >"$work/uptodate.bars"
  gnuplot <<EOF
set terminal pngcairo size 900,380 font ",10"
set output "$chart"
set multiplot layout 1,2 title "$files MP3 files ($megabytes MB), $(date +%Y-%m-%d); medians of $repeats repeats"
set style data histograms
set style fill solid 0.8 border -1
set boxwidth 0.7
set yrange [0:*]
set offsets 0, 0, graph 0.12, 0
set grid ytics
unset key
set xtics rotate by -20
set title "from scratch: MB/s of MP3 data"
plot "$work/scratch.bars" using 2:xtic(1) lc rgb "#4477aa", "" using 0:2:2 with labels offset 0,0.7 notitle
set title "every index up to date: files per second"
plot "$work/uptodate.bars" using 2:xtic(1) lc rgb "#228833", "" using 0:2:2 with labels offset 0,0.7 notitle
unset multiplot
EOF
  echo "chart: $chart"
fi
exit $status
