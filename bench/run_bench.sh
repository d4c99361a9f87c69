#!/usr/bin/env bash
# One run prints every row of the performance table: each path of the tool against its floor,
# measured in alternating repeats (the order rotates from repeat to repeat, so that a change of
# load on a shared machine hits both sides of a ratio alike), each ratio the median of the
# per-repeat ratios of runs made back to back.
#   from scratch, warm    lumoindex over the benchmark library (index files deleted) against
#                         bench/cat_floor (1 MiB read() calls through the page cache, like cat)
#   up to date, warm      lumoindex over a 5,000-file library with every index up to date against
#                         bench/stat_open_read (stat + open + read 16 bytes + close, one thread)
#   CPU from scratch      the default -ahead against -ahead=0 (CPU time, not wall)
#   peak memory           one folder of 100,000 entries (empty .mp3 files)
#   with --cold (off by default: it drops the page cache, which needs root and slows every other
#   program on the machine):
#   from scratch, cold    against bench/cat_floor, cold
#   up to date, cold      against bench/stat_open_read --threads 32, cold
# The rows over a network share are bench/latency_bench.sh's. Also prints the peak RSS from
# scratch and up to date over N and 10N files (it must not grow with the number of files).
# Usage: bench/run_bench.sh [--cold] [--repeats R (7)] [library directory]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
lib="" repeats="${REPEATS:-7}" cold=no
while [ $# -gt 0 ]; do
  case "$1" in
    --cold) cold=yes; shift ;;
    --repeats) repeats=$2; shift 2 ;;
    -*) echo "usage: $0 [--cold] [--repeats R] [library directory]" >&2; exit 2 ;;
    *) lib=$1; shift ;;
  esac
done
lib="${lib:-$root/build/bench_library}"

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-3}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=OFF >/dev/null
cmake --build "$build" --target lumoindex cat_floor stat_open_read run_timed >/dev/null
"$root/bench/make_library.sh" "$lib"
lib="$(cd "$lib" && pwd)"
copies="$root/build/bench_copies_5000"
"$root/bench/make_copies_library.sh" "$copies" 5000
flat="$root/build/bench_flat_100000"
if [ ! -e "$flat/.complete" ]; then
  rm -rf "$flat"; mkdir -p "$flat"
  (cd "$flat" && seq -f 'track %06g of a folder with many entries.mp3' 1 100000 | tr '\n' '\0' |
     xargs -0 touch)
  touch "$flat/.complete"
fi
tool="$build/lumoindex"
timed="$build/bench/run_timed"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

drop_caches() {
  dropped=yes
  sync
  if ! { echo 3 > /proc/sys/vm/drop_caches; } 2>/dev/null; then
    echo "run_bench.sh: --cold needs to drop the page cache (as root)" >&2
    exit 1
  fi
}
delete_indexes() { find "$1" -name '*.lumoindex' -type f -delete; }
# After the page cache was dropped, a warm row first brings back all that its run touches, as a
# library just copied or just indexed has it in the cache: the MP3 data, the index files' headers,
# and the file system's own records that creating index files reads (the steps run in a fixed
# cyclic order, so without this the first warm row after each drop, always the same one, would
# pay for them alone).
dropped=no
warm_up() {
  [ $dropped = yes ] || return 0
  "$build/bench/cat_floor" "$lib" >/dev/null
  "$build/bench/cat_floor" "$copies" >/dev/null
  "$build/bench/stat_open_read" "$copies" >/dev/null
  delete_indexes "$lib"
  "$tool" -ahead=0 "$lib" >/dev/null
  delete_indexes "$lib"
  dropped=no
}

# measure <name> <drop|warm> <command...>: one timed run; appends seconds, CPU and RSS.
measure() {
  local name=$1 cache=$2; shift 2
  [ "$cache" = drop ] && drop_caches
  [ "$cache" = warm ] && warm_up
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
megabytes=$(find "$lib" -iname '*.mp3' -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s / 1e6 }')
echo "library: $lib ($files MP3 files, $megabytes MB); up to date: 5,000 files; $repeats repeats;" \
     "cold rows: $cold"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"

scratch() { delete_indexes "$lib"; measure "$1" "$2" "$tool" "${@:3}" "$lib"; }
"$build/bench/cat_floor" "$lib" >/dev/null  # warm: the data in the cache, as just copied
"$tool" "$copies" >/dev/null                # every index of the 5,000 files up to date
for ((i = 1; i <= repeats; i++)); do
  steps=(scratch_warm cat_warm scratch_ahead0 uptodate_warm floor_warm)
  [ $cold = yes ] && steps+=(scratch_cold cat_cold uptodate_cold floor32_cold)
  n=${#steps[@]}
  for ((k = 0; k < n; k++)); do
    case ${steps[$(((k + i) % n))]} in
      scratch_warm) scratch scratch_warm warm ;;
      scratch_ahead0) scratch scratch_ahead0 warm -ahead=0 ;;
      cat_warm) measure cat_warm warm "$build/bench/cat_floor" "$lib" ;;
      uptodate_warm) measure uptodate_warm warm "$tool" "$copies" ;;
      floor_warm) measure floor_warm warm "$build/bench/stat_open_read" "$copies" ;;
      scratch_cold) scratch scratch_cold drop ;;
      cat_cold) measure cat_cold drop "$build/bench/cat_floor" "$lib" ;;
      uptodate_cold) measure uptodate_cold drop "$tool" "$copies" ;;
      floor32_cold) measure floor32_cold drop "$build/bench/stat_open_read" --threads 32 "$copies" ;;
    esac
  done
done
if grep -q ': [1-9][0-9]* indexed' "$work/uptodate_warm.out"; then
  echo "error: the up-to-date run wrote index files" >&2
  exit 1
fi
for ((i = 1; i <= 3; i++)); do measure flat warm "$tool" "$flat"; done

status=0
table=()
# row <path> <tool run> <floor run|-> <what is compared: wall|cpu> <limit>
row() {
  local label=$1 a=$2 b=$3 what=$4 limit=$5 r cpu verdict
  if [ "$what" = wall ]; then
    r=$(paste "$work/$a.times" "$work/$b.times" | awk '{ print $1 / $2 }' | sort -g |
        awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }')
  else
    r=$(paste "$work/$a.cpu" "$work/$b.cpu" | awk '{ print $1 / $2 }' | sort -g |
        awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }')
  fi
  cpu=$(awk -v a="$(median "$a" cpu)" -v b="$(median "$b" cpu)" 'BEGIN { printf "%.2f", a / b }')
  verdict=ok
  awk -v r="$r" -v l="$limit" 'BEGIN { exit !(r <= l) }' || { verdict=MISSED; status=1; }
  table+=("| $label | $(printf '%.3f s | %.3f s' "$(median "$a")" "$(median "$b")") | ${r}x | ${cpu}x | $(max_rss "$a") KiB | <= ${limit}x | $verdict |")
}
row "from scratch, warm cache / cat-like 1 MiB reads" scratch_warm cat_warm wall 1.3
[ $cold = yes ] && row "from scratch, cold cache / cat-like 1 MiB reads" scratch_cold cat_cold wall 0.9
row "up to date, warm / stat+open+read 16+close, one thread" uptodate_warm floor_warm wall 1.3
[ $cold = yes ] && row "up to date, cold / the same with 32 threads" uptodate_cold floor32_cold wall 1.2
row "CPU from scratch, default -ahead / -ahead=0 (CPU)" scratch_warm scratch_ahead0 cpu 1.1
flat_rss=$(min_rss flat)
flat_verdict=ok; [ "$flat_rss" -gt 6144 ] && { flat_verdict=MISSED; status=1; }
table+=("| peak memory, one folder of 100,000 files | $(printf '%.3f' "$(median flat)") s | | | | $flat_rss KiB | <= 6144 KiB | $flat_verdict |")

# Memory must not depend on the number of files: N = one artist folder, 10N = all.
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
for kind in scratch uptodate; do
  small=$(min_rss "mem_small_$kind"); large=$(min_rss "mem_large_$kind")
  # The peak of one process varies by up to 300 KiB from run to run (address-space layout,
  # allocator); the lowest of several runs is steady. 1 KiB kept per file would show as 270 KiB.
  verdict=ok
  [ $((large - small)) -gt 256 ] && { verdict="MISSED (grows by $((large - small)) KiB)"; status=1; }
  table+=("| peak memory $kind, $subset_files / $files files | | | | | $small / $large KiB | the same | $verdict |")
done

echo
echo "| path | lumoindex | floor | ratio | CPU ratio | peak RSS | target | |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${table[@]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
