#!/usr/bin/env bash
# Installs what is missing (Debian, as root), builds, and runs the test suites:
#   native    the native build (RelWithDebInfo)
#   asan      the native build under AddressSanitizer + UndefinedBehaviorSanitizer
#   windows   the Windows build (mingw-w64) under Wine
#   arm64     the Linux ARM64 build under QEMU user mode (no io_uring there: the synchronous
#             fallback's own run)
#   fuzz      a short run of each fuzz target
#   package   the release packages, made by scripts/release.sh --packages-only from a clean
#             export of the tree (what a fresh clone holds) and checked (scripts/check_packages.sh)
# Usage: ./test.sh [suite ...]      (no suite: all of them, in this order)
#
# Each suite prints one line with its result; a failure adds the failing tests with the text of
# their failed assertions. The build's own output shows only when the build fails. Full logs are
# kept in build/test-logs/. Test cases run side by side (ctest -j; LUMO_TEST_JOBS, default 4).
set -uo pipefail
cd "$(dirname "$0")"
all_suites=(native asan windows arm64 fuzz package)
suites=("$@")
[ ${#suites[@]} -eq 0 ] && suites=("${all_suites[@]}")
for s in "${suites[@]}"; do
  case " ${all_suites[*]} " in *" $s "*) ;; *) echo "unknown suite '$s' (suites: ${all_suites[*]})" >&2; exit 2 ;; esac
done

./scripts/install_deps.sh test || { echo "test.sh: could not install the test tools" >&2; exit 1; }

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-3}"
export WINEDEBUG=-all
# A prefix of our own inside the build tree: nothing outside the checkout is assumed.
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wine}"
jobs="${LUMO_TEST_JOBS:-4}"
logs=build/test-logs
mkdir -p "$logs"

passed=0
failed=0
started_all=$SECONDS

# Configures and builds quietly; on failure shows the build's output and returns 1.
build() {
  local name=$1 dir=$2; shift 2
  if ! { cmake -S . -B "$dir" -G Ninja -DLUMO_WERROR=ON -DLUMO_TESTS=ON "$@" &&
         cmake --build "$dir"; } >"$logs/$name.build.log" 2>&1; then
    cat "$logs/$name.build.log"
    return 1
  fi
}

# The failing tests of a ctest log, each with the text of its failed assertions.
failure_summary() {
  local log=$1
  awk -f scripts/failure_summary.awk "$log"
  echo "    full output: $log"
}

# The packaging as a fresh clone meets it: the files git tracks, as they are in the work tree
# (outside a git checkout: everything but build/), copied to a tree of their own, where
# scripts/release.sh --packages-only makes and checks every package.
package_suite() {
  local start=$SECONDS export=build/package-export log="$logs/package.log"
  rm -rf "$export"
  mkdir -p "$export"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z | tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$export"
  else
    tar --exclude=./build -cf - . | tar -xf - -C "$export"
  fi
  if (cd "$export" && scripts/release.sh --packages-only) >"$log" 2>&1; then
    printf '%-8s passed: %s packages made from a clean export and checked (%d s)\n' package \
      "$(ls "$export/build/release-packages" | wc -l)" $((SECONDS - start))
    passed=$((passed + 1))
  else
    printf '%-8s FAILED (%d s):\n' package $((SECONDS - start))
    # The step that failed, with its output.
    tac "$log" | sed '/^=== /q' | tac | sed 's/^/    /'
    local untracked
    untracked=$(git ls-files --others --exclude-standard 2>/dev/null | tr '\n' ' ')
    [ -z "$untracked" ] || echo "    not in the export (git does not track them): $untracked"
    echo "    full output: $log"
    failed=$((failed + 1))
  fi
}

suite() {
  local name=$1 dir=$2; shift 2
  local start=$SECONDS
  if ! build "$name" "$dir" "$@"; then
    printf '%-8s FAILED: the build (output above)\n' "$name"
    failed=$((failed + 1))
    return
  fi
  local log="$logs/$name.ctest.log"
  # A test that hangs fails after five minutes instead of holding up the whole run.
  if ctest --test-dir "$dir" -j "$jobs" --timeout 300 --output-on-failure >"$log" 2>&1; then
    local total skipped
    total=$(grep -oE 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | grep -oE '[0-9]+$')
    skipped=$(grep -cE '\(Skipped\)$' "$log")
    printf '%-8s passed: %s tests, %s of them skipped (%d s)\n' "$name" "${total:-?}" "$skipped" \
      $((SECONDS - start))
    passed=$((passed + 1))
  else
    printf '%-8s FAILED (%d s):\n' "$name" $((SECONDS - start))
    failure_summary "$log"
    failed=$((failed + 1))
  fi
}

for s in "${suites[@]}"; do
  case $s in
    native) suite native build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    asan) suite asan build/sanitize -DCMAKE_BUILD_TYPE=Debug -DLUMO_SANITIZE=ON ;;
    windows)
      # One wine server for the whole suite. By default the server exits a few seconds after its
      # last client, and a test starting in that moment fails with "wine client error: recvmsg:
      # Connection reset by peer" (seen once in a full run): a persistent server has no such
      # moment. It is stopped when the suite ends.
      wineserver -k >/dev/null 2>&1 || true
      wineserver -p >/dev/null 2>&1 || true
      wineboot --init >/dev/null 2>&1 || true
      suite windows build/windows -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
      wineserver -k >/dev/null 2>&1 || true ;;
    arm64)
      suite arm64 build/arm64 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake ;;
    fuzz)
      start=$SECONDS
      if scripts/fuzz_smoke.sh >"$logs/fuzz.log" 2>&1; then
        printf '%-8s passed: each target for 20 s (%d s)\n' fuzz $((SECONDS - start))
        passed=$((passed + 1))
      else
        printf '%-8s FAILED (%d s):\n' fuzz $((SECONDS - start))
        tail -30 "$logs/fuzz.log" | sed 's/^/    /'
        echo "    full output: $logs/fuzz.log"
        failed=$((failed + 1))
      fi ;;
    package) package_suite ;;
  esac
done

echo "all suites took $((SECONDS - started_all)) s"
# The last line alone, in the form that CI reads: "suites: N passed, N failed".
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
