#!/usr/bin/env bash
# Builds every release package into build/release-packages/, from a fresh Debian with apt
# packages only (scripts/install_deps.sh release installs them, ARM64 ones included):
#   lumoindex_<version>_amd64.deb               static tool + manual page + README, LICENSE
#   lumoindex-<version>-linux-x86_64.tar.gz     the same files under bin/ and share/
#   lumoindex-<version>-linux-arm64.tar.gz      the same for Linux ARM64 (cross-compiled)
#   lumoindex-<version>-windows-x86_64.zip      lumoindex.exe (with its version resource),
#                                               README, LICENSE, CHANGELOG
# and checks them: each binary says its version (the ARM64 one under QEMU user mode, the Windows
# one under Wine), the ARM64 test suite runs under QEMU (no io_uring there: the synchronous
# fallback; ./test.sh runs it too), and the ARM64 tool indexes a library into index files byte-identical to those of
# the x86-64 tool.
# Usage: scripts/release.sh [--skip-arm64-suite]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
run_arm64_suite=1
[ "${1:-}" = "--skip-arm64-suite" ] && run_arm64_suite=0

./scripts/install_deps.sh release
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-3}"
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$root/build/wine}"
out="$root/build/release-packages"
rm -rf "$out"
mkdir -p "$out"
step() { echo "=== $* ===" >&2; }

# One configuration: a Release build without tests, packed by CPack.
package() {
  local dir=$1; shift
  step "building $dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=OFF "$@" >/dev/null
  cmake --build "$dir" --target lumoindex >/dev/null
  (cd "$dir" && cpack -B "$out" >/dev/null)
}

package build/release-linux-x86_64
package build/release-linux-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
package build/release-windows-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
rm -rf "$out/_CPack_Packages"
version=$(sed -n 's/^project(lumoindex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

step "checking the packages"
check="$root/build/release-check"
rm -rf "$check"
mkdir -p "$check"
expect_version() {  # what a binary says to --version
  local said
  said=$("$@" --version)
  [ "$said" = "lumoindex $version" ] || { echo "$* --version said '$said'" >&2; exit 1; }
}
tar -xzf "$out/lumoindex-$version-linux-x86_64.tar.gz" -C "$check"
tar -xzf "$out/lumoindex-$version-linux-arm64.tar.gz" -C "$check"
(cd "$check" && unzip -q "$out/lumoindex-$version-windows-x86_64.zip")
x86="$check/lumoindex-$version-linux-x86_64/bin/lumoindex"
arm="$check/lumoindex-$version-linux-arm64/bin/lumoindex"
exe="$check/lumoindex-$version-windows-x86_64/lumoindex.exe"
expect_version "$x86"
expect_version qemu-aarch64 "$arm"
wineboot --init >/dev/null 2>&1 || true
[ "$(wine "$exe" --version | tr -d '\r')" = "lumoindex $version" ] ||
  { echo "the Windows tool does not say its version under Wine" >&2; exit 1; }
for f in README.md LICENSE; do
  [ -f "$check/lumoindex-$version-windows-x86_64/$f" ] || { echo "the .zip lacks $f" >&2; exit 1; }
done
file "$x86" "$arm" "$exe" | sed 's/^/  /' >&2
dpkg-deb --info "$out/lumoindex_${version}_amd64.deb" | sed -n 's/^ \(Package\|Version\|Architecture\):/  \1:/p' >&2
dpkg-deb --contents "$out/lumoindex_${version}_amd64.deb" | awk '{print "  " $6}' >&2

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

if [ "$run_arm64_suite" -eq 1 ]; then
  step "ARM64 test suite under QEMU user mode"
  ./test.sh arm64
fi

step "packages in build/release-packages"
ls -l "$out" | tail -n +2 >&2
