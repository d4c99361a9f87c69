#!/usr/bin/env bash
# Installs what is missing (Debian, as root), builds, and runs every suite:
# native, native under AddressSanitizer + UndefinedBehaviorSanitizer, Windows under Wine, and a
# short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install_deps.sh test

export WINEDEBUG=-all
# A prefix of our own inside the build tree: nothing outside the checkout is assumed.
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wine}"

passed=0
failed=0
record() { if [ "$1" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi; }
suite() {
  local name=$1 dir=$2; shift 2
  echo "=== $name ==="
  local rc=0
  { cmake -S . -B "$dir" -G Ninja -DLUMO_WERROR=ON -DLUMO_TESTS=ON "$@" >/dev/null &&
    cmake --build "$dir" &&
    ctest --test-dir "$dir" --output-on-failure; } || rc=1
  record $rc
}

suite native build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo
suite "native asan+ubsan" build/sanitize -DCMAKE_BUILD_TYPE=Debug -DLUMO_SANITIZE=ON
wineboot --init >/dev/null 2>&1 || true
suite "windows (wine)" build/windows -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
echo "=== fuzz ==="
rc=0
scripts/fuzz_smoke.sh || rc=1
record $rc

# One line for the whole run: the native, sanitizer, Windows and fuzz suites.
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
