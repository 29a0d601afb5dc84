#!/usr/bin/env python3
"""Lists the drives, then the tracks of the disc in one of them.

    KV_DRIVES=demo python3 list_tracks.py [DRIVE]
"""
import sys

import kestvantaro


def main() -> None:
    number = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    with kestvantaro.Vantaro() as cd:
        for drive in cd.drives:
            print(f"drive {drive.number}: {drive.letter} {drive.name}")
        disc = cd.drive(number).disc()
        print(f"disc {disc.cddb_id} ({disc.type.name}), {len(disc.tracks)} tracks")
        for track in disc.tracks:
            minutes, seconds = divmod(track.length // kestvantaro.SECTORS_PER_SECOND, 60)
            print(f"  track {track.number:2d}  {track.type:5s}  from sector {track.start:6d}"
                  f"  {minutes:2d}:{seconds:02d}  {track.length} sectors")


if __name__ == "__main__":
    main()
