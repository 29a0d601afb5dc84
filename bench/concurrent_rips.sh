#!/usr/bin/env bash
# Two rips of the same disc started together, sharing one state folder (and
# so one registry store and one place for logs), against one rip alone.
# Each of the two must finish within 1.2 times the time of the one alone:
# programs running at once must not throttle each other.
#
#   bench/concurrent_rips.sh [path/to/vantaro] [drive spec]
#
# Default: build/release/bin/vantaro (scripts/build-release.sh), and a
# generated disc of two minutes ripped with SECURE. Exit status 1 when a
# concurrent rip took longer than the bound.
set -euo pipefail
cd "$(dirname "$0")/.."
VANTARO=${1:-build/release/bin/vantaro}
SPEC=${2:-gen:tracks=2,len=4500}
ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
export KV_STATE_DIR=$ROOT/state KV_REGISTRY_FILE=$ROOT/registry.txt KV_WINDOWS_DIR=$ROOT/windows KV_DRIVES=

rip() { # output folder; prints the milliseconds the rip took
    local start end
    start=$(date +%s%N)
    "$VANTARO" rip --drive "$SPEC" --track all --preset SECURE --cddb off --output "$1/" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

rip "$ROOT/warm" >/dev/null # registers the component, sets the log level
alone=$(rip "$ROOT/alone")
rip "$ROOT/a" >"$ROOT/a.time" &
rip "$ROOT/b" >"$ROOT/b.time" &
wait
first=$(cat "$ROOT/a.time")
second=$(cat "$ROOT/b.time")
logs=$(find "$KV_STATE_DIR" -name "vantaro-*.log" | wc -l)
printf 'alone %d ms; together %d ms and %d ms (x%d.%02d, x%d.%02d); %d run logs\n' "$alone" "$first" "$second" \
    $((first * 100 / alone / 100)) $((first * 100 / alone % 100)) \
    $((second * 100 / alone / 100)) $((second * 100 / alone % 100)) "$logs"
for t in "$first" "$second"; do
    if ((t * 10 > alone * 12)); then
        echo "a concurrent rip took more than 1.2 times the rip alone" >&2
        exit 1
    fi
done
