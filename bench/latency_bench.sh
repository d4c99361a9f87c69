#!/usr/bin/env bash
# The rows of the performance table over a network share: mounts bench/latency_fs (every request
# waits, each on its own thread) over a generated library and times, alternating, over the mount:
#   up to date    this tree's lumoindex (checks ahead: the default window, or --window W) over
#                 N files whose index files are all up to date, against bench/stat_open_read
#                 --threads 32 (stat + open + read 16 bytes + close, 32 files at a time)
#   from scratch  lumoindex over the first --scratch-files of them with their index files
#                 deleted, against `xargs -P 8 cat` of the same files
#   with --serial also lumoindex -ahead=0 up to date; with --baseline REV also the tool built from
#   that git revision (a worktree of its own), up to date and from scratch
# and prints medians, ratios from one run, requests per file (the file system counts them), the
# peak RSS, and checksums of the outputs and of the index files (which must not change).
#
# Needs root or FUSE permission (/dev/fuse) and libfuse3-dev + fuse3 (scripts/install_deps.sh
# bench), so it is not part of ./test.sh.
# Usage: bench/latency_bench.sh [--files N (5000)] [--scratch-files M (400)]
#          [--delay MICROSECONDS (1000)] [--repeats R (3)] [--window W] [--serial] [--baseline REV]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
files=5000 scratch_files=400 delay=1000 repeats=3 window="" baseline="" serial=no
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --scratch-files) scratch_files=$2; shift 2 ;;
    --serial) serial=yes; shift ;;
    --delay) delay=$2; shift 2 ;;
    --repeats) repeats=$2; shift 2 ;;
    --window) window=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    *) echo "usage: $0 [--files N] [--scratch-files M] [--delay US] [--repeats R] [--window W]" \
            "[--serial] [--baseline REV]" >&2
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
  "$root/bench/make_copies_library.sh" "$library" "$files"
  "$tool" -ahead=0 "$library" >/dev/null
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
# Requests of the last from-scratch run of the tool, by kind, per file: where they go.
kinds_before="$work/kinds-before.txt" kinds_scratch="$work/kinds-scratch.txt"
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

# The from-scratch files: the first M of the walk's order (whole album folders).
scratch_dirs=()
for ((i = 0; i < scratch_files; i += 20)); do
  scratch_dirs+=("artist$((i / 200))/album$((i / 20 % 10))")
done
(cd "$library" && find "${scratch_dirs[@]}" -name '*.mp3' | sed "s|^|$mnt/|" | tr '\n' '\0') \
  >"$work/scratch-list"
scratch_files=$(tr -cd '\0' <"$work/scratch-list" | wc -c)
scratch_args=()
for d in "${scratch_dirs[@]}"; do scratch_args+=("$mnt/$d"); done
# Deleted through the mount, so that the client knows they are gone, as for files never indexed
# (deleted behind its back, each would cost a second lookup: the stale name's, then the name's).
delete_scratch_indexes() {
  for d in "${scratch_dirs[@]}"; do find "$mnt/$d" -name '*.lumoindex' -delete; done
}
restore_scratch_indexes() {
  for d in "${scratch_dirs[@]}"; do "$tool" -ahead=0 "$library/$d" >/dev/null; done
}

programs=(ahead floor32 scratch cat8)
[ $serial = yes ] && programs+=(serial)
[ -n "$baseline" ] && programs+=(baseline baseline_scratch)
ahead_args=()
[ -n "$window" ] && ahead_args=("-ahead=$window")
for ((r = 0; r < repeats; r++)); do
  n=${#programs[@]}
  for ((k = 0; k < n; k++)); do
    case ${programs[$(((k + r) % n))]} in
      baseline) timed baseline "$work/baseline-build/lumoindex" "$mnt" ;;
      baseline_scratch)
        delete_scratch_indexes
        timed baseline_scratch "$work/baseline-build/lumoindex" "${scratch_args[@]}"
        restore_scratch_indexes ;;
      serial) timed serial "$tool" -ahead=0 "$mnt" ;;
      ahead) timed ahead "$tool" "${ahead_args[@]}" "$mnt" ;;
      floor32) timed floor32 "$build/bench/stat_open_read" --threads 32 "$mnt" ;;
      scratch)
        delete_scratch_indexes
        cat "$mnt/.requests-by-kind" >"$kinds_before"
        timed scratch "$tool" "${ahead_args[@]}" "${scratch_args[@]}"
        paste "$kinds_before" "$mnt/.requests-by-kind" >"$kinds_scratch"
        restore_scratch_indexes ;;
      cat8) timed cat8 sh -c 'xargs -0 -P 8 -n 16 cat <"$1" >/dev/null' sh "$work/scratch-list" ;;
    esac
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { awk -v p="$1" -v c="$2" '$1 == p { print $c }' "$results" | median; }
count_of() { case $1 in scratch|cat8|baseline_scratch) echo "$scratch_files" ;; *) echo "$files" ;; esac; }
# The round trip: the bare 32-thread loop's requests are few per file; the serial tool's would
# be the cleaner measure, but it is optional. Shown as the delay asked for.
echo "library: $files files up to date, $scratch_files from scratch; delay ${delay} us per request"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-17s %10s %14s %9s %9s\n" program "wall s" "requests/file" "RSS KiB" "exit"
for p in "${programs[@]}"; do
  printf "%-17s %10.3f %14.2f %9d %9s\n" "$p" "$(field "$p" 2)" \
         "$(awk -v n="$(field "$p" 3)" -v f="$(count_of "$p")" 'BEGIN { print n / f }')" \
         "$(field "$p" 4)" "$(field "$p" 5)"
done
# Each ratio: the median of the ratios of runs made in the same repeat.
ratio() {
  paste <(awk -v p="$1" '$1 == p { print $2 }' "$results") \
        <(awk -v p="$2" '$1 == p { print $2 }' "$results") |
    awk '{ print $1 / $2 }' | median | awk '{ printf "%.2f", $1 }'
}
requests_per_file() { awk -v n="$(field "$1" 3)" -v f="$(count_of "$1")" 'BEGIN { printf "%.1f", n / f }'; }
status=0
row() {
  local label=$1 a=$2 b=$3 limit=$4 r verdict=ok
  r=$(ratio "$a" "$b")
  awk -v r="$r" -v l="$limit" 'BEGIN { exit !(r <= l) }' || { verdict=MISSED; status=1; }
  printf "| %s | %.3f s | %.3f s |" "$label" "$(field "$a" 2)" "$(field "$b" 2)"; echo " ${r}x | $(requests_per_file "$a") / $(requests_per_file "$b") | $(field "$a" 4) KiB | <= ${limit}x | $verdict |"
}
echo
echo "| path | lumoindex | floor | ratio | requests per file (tool / floor) | peak RSS | target | |"
echo "|---|---|---|---|---|---|---|---|"
row "up to date over a share, default options / the 32-thread loop" ahead floor32 1.0
row "from scratch over a share / xargs -P 8 cat" scratch cat8 3
[ $serial = yes ] && echo "ahead / serial: $(ratio ahead serial)"
[ -n "$baseline" ] && echo "up to date / baseline: $(ratio ahead baseline); from scratch / baseline: $(ratio scratch baseline_scratch)"
for p in "${programs[@]}"; do
  case $p in floor32|cat8) continue ;; esac
  echo "output $p: $(md5sum <"$work/out-$p.txt" | cut -c1-12)"
done
echo "index files before: $indexes_before after: $(index_sum)"
echo "requests per file from scratch, by kind (last run):" \
  "$(awk -v n="$scratch_files" '$1 !~ /service/ && $4 > $2 { printf " %s %.2f", $1, ($4 - $2) / n }' "$kinds_scratch")"
echo "requests in service at once, on average, from scratch (last run):" \
  "$(awk '$1 == "in_service_sum" { sum = $4 - $2 } $1 !~ /service/ { n += $4 - $2 } END { printf "%.1f", n ? sum / n : 0 }' "$kinds_scratch")"
exit $status
