#!/usr/bin/env bash
# Runs a Windows program of the test suite under Wine (the emulator of the Windows build).
# Wine now and then fails to start a program at all: the program prints nothing and Wine exits
# with an error ("wine client error: recvmsg: Connection reset by peer", or nothing). Such a start
# is made again, at most twice. A program that ran (it printed anything on standard output) is
# never run again, whatever its exit status: a test that fails, fails.
# Usage: wine_run.sh <program.exe> [arguments...]
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  wine "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ "$attempt" -eq 3 ]; then
    cat "$out"
    cat "$err" >&2
    exit "$status"
  fi
  echo "wine_run.sh: $1 did not start (exit status $status; $(head -c 200 "$err" | tr '\n' ' ')), starting it again" >&2
done
