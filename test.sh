#!/usr/bin/env bash
# Installs what is missing (Debian, as root), builds, and runs every suite:
# native, native under AddressSanitizer + UndefinedBehaviorSanitizer, and Windows under Wine.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install_deps.sh

export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-lumoindex}"

status=0
suite() {
  local name=$1 dir=$2; shift 2
  echo "=== $name ==="
  cmake -S . -B "$dir" -G Ninja -DLUMO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir"
  if ! ctest --test-dir "$dir" --output-on-failure; then status=1; fi
}

suite native build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo
suite "native asan+ubsan" build/sanitize -DCMAKE_BUILD_TYPE=Debug -DLUMO_SANITIZE=ON
wineboot --init >/dev/null 2>&1 || true
suite "windows (wine)" build/windows -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
if [ -x scripts/fuzz_smoke.sh ]; then
  echo "=== fuzz ==="
  scripts/fuzz_smoke.sh || status=1
fi
exit $status
