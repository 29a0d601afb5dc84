#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets into
tests/fuzz/corpus/NAME/seed-*. Each seed follows its target's input layout
(the fields its InputReader takes first, then the rest)."""
import os
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fuzz", "corpus")


def text(s, limit):
    b = s.encode("latin-1")
    assert len(b) <= limit
    return bytes([len(b)]) + b


def u16(v):
    return struct.pack(">H", v)


def u32(v):
    return struct.pack(">I", v)


def toc(entries, first, last, msf):
    """A READ TOC answer: entries are (track, control, lba)."""
    body = b""
    for track, control, lba in entries:
        if msf:
            f = lba + 150
            address = bytes([0, f // 4500, f // 75 % 60, f % 75])
        else:
            address = u32(lba)
        body += bytes([0, 0x10 | control, track, 0]) + address
    return u16(2 + len(body)) + bytes([first, last]) + body


def subchannel_crc(data):
    """CRC of Q and CD-Text packs: x^16 + x^12 + x^5 + 1, no preset, inverted."""
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc ^ 0xFFFF


def bcd(v):
    return (v // 10) << 4 | v % 10


def formatted_q(track, index, relative, lba):
    """READ CD sub-channel 010b: Q of one sector, its CRC, the P bit."""
    rel = abs(relative)
    absolute = lba + 150
    q = bytes([0x01, bcd(track), bcd(index), bcd(rel // 4500), bcd(rel // 75 % 60), bcd(rel % 75), 0,
               bcd(absolute // 4500), bcd(absolute // 75 % 60), bcd(absolute % 75)])
    return q + u16(subchannel_crc(q)) + bytes([0, 0, 0, 0x80 if index == 0 else 0])


def cd_text_pack(kind, track, sequence, position, text):
    pack = bytes([kind, track, sequence, position]) + text.ljust(12, b"\0")
    return pack + u16(subchannel_crc(pack))


def cd_text(packs):
    body = b"".join(packs)
    return u16(len(body) + 2) + b"\0\0" + body


def session(ops, script):
    if len(ops) % 2:
        ops += b"\x00"
    return bytes([len(ops) // 2]) + ops + script


SEEDS = {
    "cue_sheet": {
        "one-file": u16(2352 * 6) + u16(0) + b'FILE "a.bin" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n'
        b"  TRACK 02 AUDIO\r\n    INDEX 00 00:00:02\r\n    INDEX 01 00:00:03\r\n",
        "two-files": u16(2352 * 5) + u16(2352 * 4) + b'REM SESSION 01\nFILE "a.bin" BINARY\n TRACK 01 AUDIO\n'
        b"  FLAGS PRE DCP\n  PREGAP 00:00:02\n  INDEX 01 00:00:00\n  POSTGAP 00:00:01\nREM SESSION 02\n"
        b'FILE "b.bin" BINARY\n TRACK 02 MODE1/2352\n  INDEX 01 00:00:00\n',
        "mode2-catalog": u16(2352 * 3 + 100) + u16(7) + b'CATALOG 0000000000000\nTITLE "x"\nFILE "a.bin" BINARY\n'
        b' TRACK 01 MODE2/2352\n  ISRC ABCDE1234567\n  INDEX 01 00:00:00\n',
    },
    "drive_spec": {
        "demo": b"demo",
        "generated": b"gen:tracks=3,len=10s:2m:300,data=last,gap=2,preemph=1,silence=5-9,repeat=10-20@3,discseed=7",
        "faults": b"demo,jitter=2,anchored,bad=100-200,badretries=2,wrongdata=5-6,wrongreads=3,seed=9,readcmd=be+28|d8,"
        b"nodata=d4,cache=64,speed=8,timing=1,spinup=500,seek=20,load=900",
        "events": b"empty,removeat=100,insertat=200,notready=0-50,failtoc=2,mediachanged=1,mcilen=1:300,"
        b"mcifail,readonly,pausefails,addr=1:2:3,vendor=ACME,product=Fuzz,revision=1.0",
        "cue": b"cue:/nonexistent/disc.cue",
    },
    "toc": {
        "lba-three": b"\x00" + toc([(1, 0, 0), (2, 0, 14120), (3, 4, 34795), (0xAA, 0, 53855)], 1, 3, False),
        "msf-three": b"\x00" + toc([(1, 0, 0), (2, 0, 14120), (3, 0, 34795), (0xAA, 0, 53855)], 1, 3, True),
        "short-count": b"\x01" + u16(0x0322) + bytes([1, 99]),
    },
    "cddb_reply": {
        "inexact": bytes([5, 81]) + b"HTTP/1.0 200 OK\r\nServer: x\r\n\r\n211 Found inexact matches\r\n"
        b"rock 7a0b3c04 Artist / Album\r\nmisc 7a0b3c05 Other Artist / Other\r\n.\r\n",
        "exact": bytes([1, 81]) + b"200 rock 7a0b3c04 Artist / Album\r\n",
        "entry": bytes([2, 128]) + b"HTTP/1.1 200 OK\r\n\r\n210 rock 7a0b3c04\r\nDTITLE=A / B\r\nTTITLE0=One\r\n.\r\n",
    },
    "cddb_exchange": {
        "query-and-read": bytes([0x07, 4]) + u16(2048) + u16(9000) + b"\x00" + bytes([60])
        + b"HTTP/1.0 200 OK\r\n\r\n211 Found\r\nrock 20000003 Art / Alb\r\nmisc 20000004 A / B\r\n.\r\n".ljust(60)
        + b"\x00" + b"\x00" + bytes([80]) + b"210 rock 20000003\r\nDTITLE=Art / Alb\r\nTTITLE0=One\r\nTTITLE1=Two\r\n.\r\n".ljust(80) + b"\x00",
        "exact-proxy": bytes([0x05, 1]) + u16(512) + u16(3000) + b"\x00" + bytes([40])
        + b"200 rock 20000003 Art / Alb\r\n".ljust(40) + b"\xff",
        "unresolved": bytes([0x02, 2]) + u16(100) + u16(0) + b"\xee\xee",
    },
    "cdplayer_ini": {
        "entry": text("1A2B3C", 24) + text("ARTIST", 24) + u16(80) + u16(1024) + text("TTITLE0=New\r\nTTITLE1=Two\r\n", 255)
        + bytes([2]) + b"[1A2B3C]\r\nEntryType=1\r\nartist=Someone\r\ntitle=Album\r\nnumtracks=3\r\n0=One\r\n1=Two\r\n2=Three\r\n",
        "huge-count": text("ff", 24) + text("numtracks", 24) + u16(8) + u16(300) + text("", 255) + bytes([119])
        + b"[ff]\nnumtracks=2147483647\n0=x\n[other]\nk=v\n",
        "odd-lines": text("a]b", 24) + text("=", 24) + u16(0) + u16(0) + text("TTITLE=\r\n", 255) + bytes([0])
        + b"[a]b]\n=x\n[\n;comment\n  key  =  value  \n[a]b]\nnumtracks=-5\n",
    },
    "registry_store": {
        "classes": u16(64) + text("Sub", 32) + b"kv-registry 1\nK\tHKCR\tCLSID\nK\tHKCR\tCLSID\\{1}\n"
        b"V\tHKCR\tCLSID\\{1}\t@\t1\t41424300\nV\tHKLM\tSoftware%20X\tn%40me\t4\t01000000\n",
        "binary": u16(2) + text("", 32) + b"kv-registry 1\nK\tHKLM\tSoftware\nV\tHKLM\tSoftware\tbin\t3\t00112233445566\n",
        "damaged": u16(10) + text("x", 32) + b"kv-registry 1\nV\tHKLM\n",
    },
    "codepage": {
        "ansi": "Caf\u00e9 \u2013 \u20ac5 \u0152uvre".encode("cp1252"),
        "utf8": "Caf\u00e9 \u2013 \u20ac5 \ud83c\udfb5".encode("utf-8", "surrogatepass") + b"\xc3\x28\xe2\x82",
        "utf16": "A\u20ac".encode("utf-16-le") + b"\x00\xd8\x41\x00\x00\xdc",
    },
    "drive_answers": {
        "silent-drive": bytes([0, 2, 4]) + u32(0),
        "full-answers": bytes([2, 3, 1]) + u32(150) + bytes([0x40]) * 64,
        "aspi-library": bytes([0x82, 3, 1]) + u32(150) + bytes([0x40]) * 64,
        "check-conditions": bytes([0, 5, 2]) + u32(0) + (bytes([0x08, 18, 0x70, 0, 0x02, 0, 0, 0, 0, 10]) + bytes(10) + b"\x00\x00") * 8,
    },
    "structure_answers": {
        "cd-text": b"\x00" + cd_text([cd_text_pack(0x80, 0, 0, 0, b"Disc\0First t"),
                                        cd_text_pack(0x80, 1, 1, 7, b"itle\0Second\0"),
                                        cd_text_pack(0x81, 0, 2, 0, b"Kest\0\t\0")]),
        "position": b"\x00" + bytes([0, 0x15, 0, 12, 1, 0x10, 2, 2]) + u32(1050) + u32(150),
        "isrc": b"\x00" + bytes([0, 0x15, 0, 20, 3, 0x10, 2, 0, 0x80]) + b"GBAYE0000001" + bytes(3),
        "sessions": b"\x00" + bytes([0, 10, 1, 2, 0, 0x14, 4, 0]) + u32(12825),
        # Two tracks of 1001 sectors, the second with a 150-sector pregap: the
        # probe before it, then the window and its binary search.
        "search": b"\x01" + bytes([1]) + u16(0) + u16(1000) + bytes([1, 0]) + u16(1000) + bytes([1, 0])
        + formatted_q(2, 0, -1, 1000) + formatted_q(1, 1, 251, 251) + formatted_q(1, 1, 626, 626)
        + formatted_q(2, 0, -188, 813) + formatted_q(1, 1, 719, 719) + formatted_q(1, 1, 766, 766),
    },
    "extract_sync": {
        "secure": bytes([26, 3, 3]) + u16(100) + u16(250) + b"\x01" + u16(0) + u16(0)
        + bytes([0, 2, 0, 0xFE, 0, 1, 0, 0xFD, 0, 3, 0, 0]) * 4,
        "paranoid-late": bytes([6, 3, 3]) + u16(2) + u16(40) + b"\x00" + u16(10) + u16(5)
        + bytes([0x80, 2, 0x80, 0xF0, 0xFF, 0, 1, 0x20, 1, 0, 5]) * 4,
        "no-overlap": bytes([13, 0, 0]) + u16(0) + u16(30) + b"\x01" + u16(0) + u16(0),
    },
    "object_session": {
        # The first byte counts the operation bytes in pairs; the drive's script follows them.
        "stream": session(bytes([0, 0, 2, 4, 3, 1]) + u16(5000) + bytes([4, 1]) + u16(1000) + bytes([12, 3, 1])
                          + u16(3000) + bytes([5]), b""),
        "secure-grab": session(bytes([0, 6, 12, 7, 4, 0, 1, 4, 12]), bytes([0x10]) * 40 + bytes([0xC5, 2, 0, 10, 7, 0, 20, 9])),
        "lookup": session(bytes([0, 0, 20, 4, 11, 20, 0, 4]),
                          bytes(80) + bytes([120]) + b"HTTP/1.0 200 OK\r\n\r\n200 rock 0a02b303 Art / Alb\r\n".ljust(120)
                          + bytes([0, 0, 120]) + b"210 rock 0a02b303\r\nTTITLE0=One\r\nTTITLE1=Two\r\nTTITLE2=3\r\n.\r\n".ljust(120)),
        "paranoid-safe-mode": session(bytes([1, 14, 1, 1]) + u16(2) + bytes([1]) + u16(1) + bytes([6, 16, 0, 2, 8, 3, 1])
                                      + u16(20000) + bytes([16, 17, 19]), bytes([0x20, 0xA3, 1, 0xB2, 18]) + bytes(18)),
    },
    "musicbrainz_answer": {
        # three tracks of 4500 sectors, the disc id, no country; then the answer
        "one-release": bytes([2, 1]) + u16(4500) * 3 + b"\x00"
        + b'{"releases": [{"id": "r1", "title": "T", "date": "2001", "country": "GB",'
        b' "artist-credit": [{"name": "A", "joinphrase": "", "artist": {"id": "a1"}}],'
        b' "label-info": [{"catalog-number": "C1", "label": {"name": "L"}}],'
        b' "release-group": {"id": "g1", "first-release-date": "2000"},'
        b' "media": [{"position": 1, "format": "CD", "discs": [{"id": "lwHl8fGzJyLXQR33ug60E8jhf4k-"}],'
        b' "tracks": [{"id": "t1", "position": 1, "title": "One", "length": 60000,'
        b' "recording": {"id": "e1", "isrcs": ["GBAAA0100001"]}},'
        b' {"id": "t2", "position": 2, "title": "Two", "length": 60000, "recording": {"id": "e2"}},'
        b' {"id": "t3", "position": 3, "title": "Three", "length": 60000, "recording": {"id": "e3"}}]}]}]}',
        "toc-none": bytes([0, 0]) + u16(100) + b"\x00" + b'{"release-count": 0, "release-offset": 0, "releases": []}',
        "not-found": bytes([0, 0]) + u16(100) + b"\x00" + b'{"error": "Not Found", "help": "x"}',
    },
    "earlier_run": {
        # The first byte picks the reader: 0 progress record, 1 rip log, 2 WAVE, 3 FLAC, 4 raw.
        "record": b"\x00" + b'{"record": "vantaro rip progress", "version": 1, "readOffset": 6,'
        b' "ids": {"cddb": "1b02ce03", "musicBrainz": "", "accurateRip": "003-0001b2c3-00d4e5f6-1b02ce03"},'
        b' "tracks": [{"number": 1, "file": "track01.wav", "crc32": "0000abcd", "testCrc32": null,'
        b' "accurateRip": {"v1": "00000011", "v2": "00000022", "result": "accurately ripped (v2, confidence 3)",'
        b' "verdict": {"status": "matched", "version": 2, "confidence": 3}}, "lostSectors": [{"lba": 7, "replaced": true}],'
        b' "silenceSamples": 0, "status": "ok", "reads": {"verdict": "two reads agree", "passes":'
        b' [{"kind": "test", "crc32": "0000abcd", "accurateRipMatch": false, "kept": false},'
        b' {"kind": "copy", "crc32": "0000abcd", "accurateRipMatch": false, "kept": true}]},'
        b' "databaseSums": [{"checksum": "12345678", "confidence": 2}], "peakDbfs": "-0.10", "readSpeed": 8.5,'
        b' "offsetSilenceSamples": 6, "unreadSilenceSamples": 0, "keptFromEarlierRun": true}]}',
        "log": b"\x01" + b"vantaro 2.2.4 rip log\n\nRead offset: 6 samples\nPreset: BURST\n\n"
        b"CDDB disc id: 1b02ce03\nMusicBrainz disc id: x\nAccurateRip disc id: 003-0001b2c3-00d4e5f6-1b02ce03\n\n"
        b"Track 01\n  File: track01.wav\n  Kept from the earlier run\n  Test CRC32: 0000ABCD\n  Copy CRC32: 0000ABCD\n"
        b"  Reads: 2, two reads agree\n    Read 1 (test): CRC32 0000ABCD\n    Read 2 (copy): CRC32 0000ABCD, kept\n"
        b"  AccurateRip v1: 00000011\n  AccurateRip v2: 00000022\n  AccurateRip: not matched (3 submissions)\n"
        b"  AccurateRip database: 12345678 (confidence 2)\n  Peak level: -0.10 dBFS\n  Read speed: 8.5x\n"
        b"  Beyond the readable disc, given as silence: 6 samples\n  Lost or replaced sectors: 1\n"
        b"    LBA 7 (00:00.07) replaced\n  Status: error: audio missing or replaced\n\n"
        b"Verdict: 1 of 1 tracks with errors\n",
        "wave": b"\x02" + b"RIFF" + struct.pack("<I", 36 + 8) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 2, 44100,
                                                                                      176400, 4, 16)
        + b"data" + struct.pack("<I", 8) + bytes(range(8)),
        "raw": b"\x04" + bytes(range(16)),
    },
    "variant_dispatch": {
        "text-to-number": bytes([6, 12]) + b"12.5e1" + bytes([0, 3, 0, 2, 0, 0, 1, 0, 0, 7, 3, 1, 7]),
        "object-value": bytes([7, 0, 3, 0, 0, 0, 42, 2, 1, 7, 0, 2, 7]),
        "arrays": bytes([0x80 | 0, 0, 3, 5, 1, 2, 3, 4, 5, 0, 1, 0x80 | 2, 0, 0, 2, 9, 9, 0, 2, 7]),
    },
}


def main():
    for target, seeds in SEEDS.items():
        folder = os.path.join(ROOT, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, "seed-" + name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
