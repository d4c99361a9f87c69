#!/usr/bin/env bash
# Builds the release binary when it is missing or out of date, then runs it with the arguments.
#
# Exit status: the tool's own (its error count) once it runs. When the tool cannot be had, this
# script shows why on standard error and exits with 125 before the tool has printed anything: a
# failed set-up or build prints no "N errors" line, which is how a caller tells it from a run
# with 125 errors. 125 is what wrappers such as env, nice and timeout use for "the wrapper itself
# failed"; 126 and 127 mean a command that cannot be run or found.
set -uo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
build="$root/build/release"
tool="$build/lumoindex"
log="$build/run.log"
fail() { echo "run.sh: $1" >&2; exit 125; }

# Only what building and running need; ./test.sh installs the test tool chain.
if ! command -v cmake >/dev/null || ! command -v ninja >/dev/null ||
   ! command -v "${CXX:-c++}" >/dev/null || [ ! -e /usr/include/liburing.h ]; then
  "$root/scripts/install_deps.sh" run >&2 || fail "could not install the build tools (see above)"
fi

mkdir -p "$build" || fail "cannot create $build"
# The first build takes about half a minute: say why nothing happens meanwhile.
[ -x "$tool" ] || echo "run.sh: building lumoindex the first time (about half a minute)..." >&2
# Configure once; afterwards ninja itself re-runs CMake when a CMakeLists.txt changes.
if [ ! -e "$build/build.ninja" ]; then
  if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=OFF \
       >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$build/CMakeCache.txt"  # configure afresh next time
    fail "configuring the build failed (output above)"
  fi
fi
if ! ninja -C "$build" lumoindex >"$log" 2>&1; then
  cat "$log" >&2
  fail "building lumoindex failed (output above)"
fi
exec "$tool" "$@"
