#!/usr/bin/env bash
# Installs, with apt, whatever the machine lacks of one set of packages:
#   run    what building and running the tool needs (./run.sh)
#   test   everything the test suites need as well: GoogleTest, the Windows cross compiler and
#          Wine, the Linux ARM64 cross compiler with ARM64 liburing and QEMU user mode (adds the
#          arm64 architecture to dpkg), clang with its libFuzzer run time, libmpg123 and the
#          encoders for the fixtures, `script` for the console test, Python with NumPy,
#          pybind11, pytest and soundfile for the Python module and its tests, and for the
#          package suite lintian, man and unzip (./test.sh, scripts/fuzz_smoke.sh,
#          scripts/check_packages.sh); the default
#   bench  the test set plus what only the benchmarks need: libfuse3-dev and fuse3 build and
#          mount bench/latency_bench.sh's file system; torchaudio is a row of the clip benchmark
#   release  the test set (scripts/release.sh)
# Usage: scripts/install_deps.sh [run|test|bench|release]
set -euo pipefail
run_packages=(g++ cmake ninja-build liburing-dev)
test_packages=("${run_packages[@]}" libgtest-dev googletest
               g++-mingw-w64-x86-64-posix wine wine64 pkgconf libmpg123-dev lame twolame clang
               libclang-rt-14-dev sox bsdutils g++-aarch64-linux-gnu liburing-dev:arm64
               qemu-user lintian man-db unzip python3-dev python3-numpy pybind11-dev
               python3-pytest python3-soundfile)
case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${test_packages[@]}") ;;
  bench) packages=("${test_packages[@]}" libfuse3-dev fuse3 python3-torchaudio) ;;
  release) packages=("${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test|bench|release]" >&2; exit 2 ;;
esac
# The ARM64 liburing comes from the arm64 architecture of the same Debian release.
if [ "${1:-test}" != run ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  if [ "$(id -u)" -ne 0 ]; then sudo dpkg --add-architecture arm64; else dpkg --add-architecture arm64; fi
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
