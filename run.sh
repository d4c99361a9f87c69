#!/usr/bin/env bash
# Builds the release binary when it is missing or out of date, then runs it with the arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
if ! command -v cmake >/dev/null || ! command -v ninja >/dev/null || [ ! -e /usr/include/liburing.h ]; then
  "$root/scripts/install_deps.sh" >&2
fi
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMO_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target lumoindex >/dev/null
exec "$root/build/release/lumoindex" "$@"
