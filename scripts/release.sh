#!/usr/bin/env bash
# Builds every release package into build/release-packages/, from a fresh clone on Debian with
# apt packages only (scripts/install_deps.sh release installs them, ARM64 ones included):
#   lumoindex_<version>_<arch>.deb               lumoindex and lumoseek (static executables) with
#                                                their manual pages; amd64 and arm64
#   liblumoseek-dev_<version>_<arch>.deb         the seek library for players (liblumoseek.a,
#                                                lumoseek.h, CMake package, lumoseek.pc)
#   lumoindex-<version>-linux-<arch>.tar.gz      all of it under bin/, lib/<triplet>/, include/
#                                                and share/, with README, LICENSE, CHANGELOG;
#                                                x86_64 and arm64
#   lumoindex-<version>-windows-x86_64.zip       lumoindex.exe (with its version resource),
#                                                lumoseek.exe, the library, README, LICENSE,
#                                                CHANGELOG
# (cmake/packaging.cmake says what goes where), and checks them with scripts/check_packages.sh:
# their files, lintian, the manual pages, the executables run (the ARM64 ones under QEMU user
# mode, the Windows ones under Wine), and a C player builds against each library.
# Then, unless --packages-only: the ARM64 tool indexes the benchmark library into index files
# byte-identical to those of the x86-64 tool, and the ARM64 test suite runs under QEMU (no
# io_uring there: the synchronous fallback; ./test.sh runs it too; --skip-arm64-suite leaves it
# out). ./test.sh's package suite runs `scripts/release.sh --packages-only` from a clean export
# of the tree.
# Usage: scripts/release.sh [--packages-only] [--skip-arm64-suite]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
run_arm64_suite=1
compare_architectures=1
for option in "$@"; do
  case $option in
    --skip-arm64-suite) run_arm64_suite=0 ;;
    --packages-only) run_arm64_suite=0; compare_architectures=0 ;;
    *) echo "usage: $0 [--packages-only] [--skip-arm64-suite]" >&2; exit 2 ;;
  esac
done

./scripts/install_deps.sh release
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-3}"
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$root/build/wine}"
out="$root/build/release-packages"
rm -rf "$out"
mkdir -p "$out"
step() { echo "=== $* ===" >&2; }

# One configuration: a Release build without tests or benchmarks, all of it built (whatever the
# install rules name), packed by CPack. The output shows only when something fails.
package() {
  local dir=$1; shift
  local log="$dir.log"
  step "building $dir"
  mkdir -p "$(dirname "$dir")"
  if ! { cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=OFF \
           -DLUMO_BENCH=OFF "$@" &&
         cmake --build "$dir" &&
         (cd "$dir" && cpack -B "$out"); } >"$log" 2>&1; then
    cat "$log" >&2
    echo "release.sh: packaging $dir failed (output above)" >&2
    exit 1
  fi
}

# The Linux packages install under /usr, the library in Debian's directory for its architecture
# (lib/x86_64-linux-gnu), where pkg-config finds it in a cross build too.
package build/release-linux-x86_64 -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_LIBDIR=lib/x86_64-linux-gnu
package build/release-linux-arm64 -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_LIBDIR=lib/aarch64-linux-gnu -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
package build/release-windows-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
rm -rf "$out/_CPack_Packages"
version=$(sed -n 's/^project(lumoindex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

step "checking the packages"
scripts/check_packages.sh "$out" "$version"

if [ "$compare_architectures" -eq 1 ]; then
  check="$root/build/release-check"
  rm -rf "$check"
  mkdir -p "$check"
  x86="$root/build/package-check/lumoindex-$version-linux-x86_64/bin/lumoindex"
  arm="$root/build/package-check/lumoindex-$version-linux-arm64/bin/lumoindex"

  # The benchmark library indexed by both Linux tools: every index file byte for byte the same.
  step "ARM64 and x86-64 index files"
  library="$check/library"
  bench/make_library.sh build/bench_library >&2  # a minute of encoding, once
  cp -a build/bench_library "$library"  # -a: the index files stamp the modification times
  rm -f "$library/.complete"
  cp -a "$library" "$check/library-arm64"
  "$x86" "$library" >"$check/x86.out"
  qemu-aarch64 "$arm" "$check/library-arm64" >"$check/arm64.out"
  (cd "$library" && find . -name '*.lumoindex' -exec sha256sum {} + | sort -k2) >"$check/x86.sums"
  (cd "$check/library-arm64" && find . -name '*.lumoindex' -exec sha256sum {} + | sort -k2) \
    >"$check/arm64.sums"
  if ! cmp -s "$check/x86.sums" "$check/arm64.sums" || [ ! -s "$check/x86.sums" ]; then
    echo "the ARM64 tool's index files differ from the x86-64 tool's" >&2
    diff "$check/x86.sums" "$check/arm64.sums" >&2 || true
    exit 1
  fi
  echo "  $(wc -l <"$check/x86.sums") index files, identical; last line: $(tail -1 "$check/arm64.out")" >&2
fi

if [ "$run_arm64_suite" -eq 1 ]; then
  step "ARM64 test suite under QEMU user mode"
  ./test.sh arm64
fi

step "packages in build/release-packages"
ls -l "$out" | tail -n +2 >&2
