#!/bin/sh
# Confirms that every committed <fixture>.expected is what libmpg123 reports for its fixture, so
# that the expectations the Windows run relies on cannot drift from the reference decoder.
set -u
oracle=$1
data=$2
status=0
for f in "$data"/*.mp3; do
    if ! "$oracle" "$f" | cmp -s - "${f%.mp3}.expected"; then
        echo "stale expectation: ${f%.mp3}.expected" >&2
        status=1
    fi
done
exit $status
