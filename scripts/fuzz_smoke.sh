#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan + coverage on everything, in build/fuzz)
# and runs each for a bounded time from a copy of its seed corpus (in build/fuzz/corpus, so the
# committed corpus stays as it is). Exits non-zero when a target crashes or fails a check; the
# crashing input is left in build/fuzz/artifacts/.
# Usage: scripts/fuzz_smoke.sh [seconds per target]     (default 20; FUZZ_JOBS=n runs n processes)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-20}"
build="$root/build/fuzz"

"$root/scripts/install_deps.sh" test >&2  # clang and its libFuzzer run time (libclang-rt-14-dev)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DLUMO_FUZZ=ON -DLUMO_TESTS=OFF >/dev/null
targets=()
for source in "$root"/fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
cmake --build "$build" -j4 --target "${targets[@]}"

mkdir -p "$build/artifacts"
# The targets write each input to a file: in /dev/shm unless LUMO_FUZZ_DIR names another place
# (a disk directory exercises the unbuffered opens for real, at half the speed).
status=0
for target in "${targets[@]}"; do
  corpus_name="${target#fuzz_}"
  corpus="$build/corpus/$corpus_name"
  mkdir -p "$corpus"
  cp -n "$root/fuzz/corpus/$corpus_name"/* "$corpus"/ 2>/dev/null || true
  echo "=== $target: ${seconds}s ==="
  parallel=()
  if [ "${FUZZ_JOBS:-1}" -gt 1 ]; then parallel=(-fork="$FUZZ_JOBS"); fi
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
       "${parallel[@]}" -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 "$corpus" \
       >"$build/$target.log" 2>&1; then
    echo "$target FAILED; log: $build/$target.log" >&2
    grep -E 'ERROR|check failed|SUMMARY|Test unit written' "$build/$target.log" | head -20 >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$build/$target.log" | tail -2
  fi
done
exit $status
