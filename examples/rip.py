#!/usr/bin/env python3
"""Rips one track of a drive into NAME.wav through the kestvantaro module.

    KV_DRIVES=demo python3 rip.py [DRIVE [TRACK [NAME]]]

The component must be registered (kvregsvr KestVantaro2.so, or one run of
vantaro).
"""
import sys

import kestvantaro


class Progress:
    def GrabBlock(self, percent: int) -> None:
        print(f"\rtrack {track}: {percent:3d}%", end="\n" if percent == 100 else "", flush=True)

    def GrabRetry(self) -> None:
        print(" retry", end="", flush=True)


drive = int(sys.argv[1]) if len(sys.argv) > 1 else 1
track = int(sys.argv[2]) if len(sys.argv) > 2 else 1
name = sys.argv[3] if len(sys.argv) > 3 else f"track{track:02d}"

v = kestvantaro.Dispatch("KestVantaro2.Vantaro2")
v.DriverOpen()
v.driveNum = drive
v.RefreshCD()
print(f"{v.driveName}: {v.trackCount} tracks, disc id {v.cdID & 0xFFFFFFFF:08x}")
v.GrabModePreset = 3  # SECURE
v.trackNum = track
with kestvantaro.WithEvents(v, Progress()):
    try:
        v.GrabTrackToWav(name)
    except kestvantaro.Error as error:
        sys.exit(f"{name}.wav: {error.description} (0x{error.hresult:08X})")
v.DriverClose()
print(f"{name}.wav written")
