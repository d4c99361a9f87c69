#!/usr/bin/env bash
# Installs, with apt, whatever the build and the test suites need and the machine lacks.
# Usage: scripts/install_deps.sh [bench]
set -euo pipefail
packages=(g++ cmake ninja-build libgtest-dev googletest liburing-dev
          g++-mingw-w64-x86-64-posix wine wine64 libmpg123-dev lame twolame clang libclang-rt-14-dev
          sox)
# "bench": also what only bench/run_bench.sh needs (gnuplot draws its chart).
if [ "${1:-}" = bench ]; then packages+=(gnuplot-nox); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
