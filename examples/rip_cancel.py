#!/usr/bin/env python3
"""Rips one track with the SECURE preset, showing progress and retries, and
cancels from the progress handler once STOP_AT percent are done.

    KV_DRIVES=demo python3 rip_cancel.py [DRIVE [TRACK [NAME.wav [STOP_AT]]]]
"""
import sys
from typing import Optional

import kestvantaro


class Progress:
    def __init__(self, stop_at: int) -> None:
        self.stop_at = stop_at

    def __call__(self, percent: int) -> Optional[bool]:
        print(f"\rripping {percent:3d}%", end="", flush=True)
        return percent < self.stop_at  # False cancels the grab


def main() -> None:
    number = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    track_number = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    name = sys.argv[3] if len(sys.argv) > 3 else f"track{track_number:02d}.wav"
    stop_at = int(sys.argv[4]) if len(sys.argv) > 4 else 101
    with kestvantaro.Vantaro() as cd:
        cd.preset = kestvantaro.GrabModePreset.SECURE
        cd.on_error = kestvantaro.ErrorAction.SILENCE
        track = cd.drive(number).disc().audio_tracks[track_number - 1]
        result = track.rip(name, progress=Progress(stop_at))
    print(f"\n{result.path}: {'cancelled, the part read is kept' if result.cancelled else 'ripped'}")


if __name__ == "__main__":
    main()
