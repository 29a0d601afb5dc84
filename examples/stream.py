#!/usr/bin/env python3
"""Streams one track into memory, showing the progress, and prints its peak level.

    KV_DRIVES=demo python3 stream.py [DRIVE [TRACK]]
"""
import sys
from array import array

import kestvantaro


def show(fraction: float) -> None:
    print(f"\rreading {fraction:4.0%}", end="\n" if fraction >= 1 else "", flush=True)


def main() -> None:
    number = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    track_number = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    with kestvantaro.Vantaro() as cd:
        track = cd.drive(number).disc().audio_tracks[track_number - 1]
        samples = array("h")
        for block in track.read(progress=show):  # left and right interleaved
            samples.extend(block)
    peak = max((abs(s) for s in samples), default=0)
    print(f"track {track_number}: {len(samples) // 2} samples in memory, peak {peak / 32768:.1%} of full scale")


if __name__ == "__main__":
    main()
