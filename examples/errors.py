#!/usr/bin/env python3
"""What failures look like: the component's own, and arguments Python refuses.

    KV_DRIVES=demo python3 errors.py
"""
import kestvantaro


def main() -> None:
    with kestvantaro.Vantaro() as cd:
        cd.drive(1).disc()
        try:
            cd.raw.OpenTrack(99)  # no such track
        except kestvantaro.Error as error:
            print(f"component error 0x{error.hresult:08X}: {error.description} ({error.source});"
                  f" LastErrorNum {cd.last_error.name}")
        try:
            cd.raw.SeekTrack("a string")
        except TypeError as error:
            print(f"refused: {error}")
        try:
            cd.raw.trackNum = 2 ** 40
        except OverflowError as error:
            print(f"refused: {error}")


if __name__ == "__main__":
    main()
