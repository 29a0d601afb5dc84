#!/usr/bin/env python3
"""Independent CRC32 and AccurateRip v1/v2 sums for the checksum test table.

Written from the published description, not from the program's code: a
bitwise CRC32 (reflected polynomial 0xEDB88320) and the AccurateRip track
sums, where each 32-bit little-endian stereo sample is weighted by its
1-based position, positions below 5*588 are left out of the disc's first
track and the last 5*588 positions out of its last track. v1 keeps the low
32 bits of every product, v2 adds the high 32 bits too.

The audio is xorshift32 words from a seed, as the test makes it.
Run: python3 accuraterip_oracle.py   (prints the C++ table rows)
"""

M = 0xFFFFFFFF


def words(seed, count):
    x = seed
    for _ in range(count):
        x ^= (x << 13) & M
        x ^= x >> 17
        x ^= (x << 5) & M
        yield x


def crc32(data):
    crc = M
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ (0xEDB88320 if crc & 1 else 0)
    return crc ^ M


def accuraterip(samples, first, last):
    n = len(samples)
    lo_pos = 5 * 588 if first else 1
    hi_pos = n - 5 * 588 if last else n
    v1 = v2 = 0
    for pos, s in enumerate(samples, start=1):
        if lo_pos <= pos <= hi_pos:
            p = s * pos
            v1 = (v1 + (p & M)) & M
            v2 = (v2 + (p & M) + (p >> 32)) & M
    return v1, v2


CASES = [  # seed, sectors, first, last
    (1, 10, False, False),
    (2, 10, True, False),
    (3, 10, False, True),
    (4, 12, True, True),
    (5, 5, True, True),
    (6, 1, False, False),
]

if __name__ == "__main__":
    for seed, sectors, first, last in CASES:
        s = list(words(seed, sectors * 588))
        data = b"".join(w.to_bytes(4, "little") for w in s)
        v1, v2 = accuraterip(s, first, last)
        print("    {%d, %d, %s, %s, 0x%08x, 0x%08x, 0x%08x}," % (
            seed, sectors, str(first).lower(), str(last).lower(), crc32(data), v1, v2))
