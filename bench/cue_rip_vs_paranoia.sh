#!/usr/bin/env bash
# A CUE/BIN image ripped by `vantaro rip` (BURST, raw files) and by
# `cd-paranoia -Z` (no checks): CPU seconds per minute of audio for each,
# and the wall time of a paced rip against its nominal time.
#
#   bench/cue_rip_vs_paranoia.sh [BUILD_DIR] [MINUTES] [SPEED]
#
# BUILD_DIR holds bin/vantaro (default build/release, scripts/build-release.sh
# makes it); MINUTES of audio in tracks of 4 minutes (default 40); SPEED the
# paced rip's drive and read speed (default 64). The image is made in a
# temporary folder and removed. Without cd-paranoia (Debian: cd-paranoia)
# the comparison is skipped and the rest still runs.
#
# Nominal time of the paced rip: audio / speed, plus BURST's spin-up (the
# first block read over and over for 1 s) before each track; the drive's own
# spin-up (1 s) falls within the first of them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
minutes=${2:-40}
speed=${3:-64}
vantaro=$build/bin/vantaro
if [ ! -x "$vantaro" ]; then
    echo "no $vantaro: build it first (scripts/build-release.sh)" >&2
    exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KV_STATE_DIR=$work/state KV_WINDOWS_DIR=$work/windows

tracks=$(( (minutes + 3) / 4 ))
python3 - "$work" "$minutes" <<'PY'
import random, sys
work, minutes = sys.argv[1], int(sys.argv[2])
sectors = minutes * 60 * 75
tracks = (minutes + 3) // 4
# Noise, every sector a different window on it: no two sectors alike.
noise = random.Random(1).randbytes(2352 * 76)
with open(f"{work}/image.bin", "wb") as out:
    for s in range(sectors):
        at = s * 7 % 75 * 2352 + s % 588 * 4
        out.write(noise[at:at + 2352])
with open(f"{work}/image.cue", "w") as cue:
    cue.write('FILE "image.bin" BINARY\n')
    per = sectors // tracks
    for t in range(tracks):
        m, rest = divmod(t * per, 75 * 60)
        cue.write(f"  TRACK {t + 1:02d} AUDIO\n    INDEX 01 {m:02d}:{rest // 75:02d}:{rest % 75:02d}\n")
PY
cat "$work/image.bin" > /dev/null # in the page cache for both rippers

# Runs a command; prints "user+system wall" seconds (children included).
measure() {
    local TIMEFORMAT='%U %S %R' status=0
    { time "$@" > /dev/null 2> "$work/stderr" || status=$?; } 2> "$work/time"
    if [ "$status" -ne 0 ]; then
        cat "$work/stderr" >&2
        return 1
    fi
    awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' "$work/time"
}
cpu_per_minute() { awk -v s="$1" -v m="$minutes" 'BEGIN { printf "%.4f", s / m }'; }

printf 'image: %d minutes of audio in %d tracks\n' "$minutes" "$tracks"
mkdir -p "$work/vantaro"
read -r ours _ < <(measure "$vantaro" rip --drive "cue:$work/image.cue,timing=0" --speed "$speed" --track all --preset BURST \
    --format raw --cddb off --output "$work/vantaro")
printf '%-34s %8s CPU s/min\n' "vantaro rip BURST (timing=0)" "$(cpu_per_minute "$ours")"
if command -v cd-paranoia > /dev/null; then
    mkdir -p "$work/paranoia"
    read -r theirs _ < <(cd "$work/paranoia" && measure cd-paranoia -Z -d "$work/image.cue" -B -r)
    printf '%-34s %8s CPU s/min\n' "cd-paranoia -Z" "$(cpu_per_minute "$theirs")"
    awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b > 0) printf "%-34s %8.1fx\n", "ratio", a / b }'
else
    echo "cd-paranoia not installed (Debian package cd-paranoia): comparison skipped"
fi
rm -rf "$work/vantaro" "$work/paranoia"

mkdir -p "$work/paced"
read -r _ wall < <(measure "$vantaro" rip --drive "cue:$work/image.cue,speed=$speed" --speed "$speed" --track all \
    --preset BURST --format raw --cddb off --output "$work/paced")
awk -v w="$wall" -v m="$minutes" -v x="$speed" -v t="$tracks" 'BEGIN {
    nominal = m * 60 / x + t * 1.0
    printf "paced rip at %dx: %.2f s wall, nominal %.2f s: %.1f%%\n", x, w, nominal, 100 * nominal / w
}'
