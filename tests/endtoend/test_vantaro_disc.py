"""What a pressed disc holds beyond its TOC, end to end on CUE/BIN images:
pregaps (INDEX 00) and later indexes in the toc command's text and JSON,
and an enhanced CD's last audio track at its real length."""
import json
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import wave
import zlib

from test_vantaro import run_vantaro
from test_vantaro_musicbrainz import musicbrainz_disc_id
from test_vantaro_schema import load_schema

SECTOR = 2352


def msf(sectors):
    return "%02d:%02d:%02d" % (sectors // 4500, sectors // 75 % 60, sectors % 75)


def accuraterip_sums(pcm, first, last):
    """AccurateRip v1 and v2 of a track's PCM, worked out here: each stereo
    sample as one 32-bit word times its 1-based place, the first track's
    first five sectors but one sample and the last track's last five sectors
    left out."""
    words = struct.unpack("<%dI" % (len(pcm) // 4), pcm)
    begin = 5 * 588 if first else 1
    end = len(words) - 5 * 588 if last else len(words)
    v1 = v2 = 0
    for place in range(begin, end + 1):
        product = words[place - 1] * place
        v1 += product
        v2 += (product & 0xFFFFFFFF) + (product >> 32)
    return "%08x" % (v1 & 0xFFFFFFFF), "%08x" % (v2 & 0xFFFFFFFF)


def wave_pcm(path):
    with wave.open(path, "rb") as w:
        return w.readframes(w.getnframes())


def flac_tags(path):
    out = subprocess.run(["metaflac", "--export-tags-to=-", path], capture_output=True, text=True, check=True)
    return dict(line.split("=", 1) for line in out.stdout.splitlines())


def cddb_id(starts, lead_out):
    """The CDDB disc id of every track's start and the lead-out (LBAs)."""
    digits = sum(sum(int(d) for d in str((s + 150) // 75)) for s in starts)
    seconds = (lead_out + 150) // 75 - (starts[0] + 150) // 75
    return "%08x" % ((digits % 255) << 24 | seconds << 8 | len(starts))


def accuraterip_id(audio_starts, audio_end, cddb):
    id1 = sum(audio_starts) + audio_end
    id2 = sum(max(s, 1) * (i + 1) for i, s in enumerate(audio_starts)) + audio_end * (len(audio_starts) + 1)
    return "%03d-%08x-%08x-%s" % (len(audio_starts), id1 & 0xFFFFFFFF, id2 & 0xFFFFFFFF, cddb)


def frames(text):
    m, s, f = (int(part) for part in text.split(":"))
    return (m * 60 + s) * 75 + f


def sectors_of(path):
    """A ripped file's length in sectors: a WAVE or FLAC file's audio, or a
    raw file's bytes."""
    if path.endswith(".wav"):
        with wave.open(path, "rb") as w:
            return w.getnframes() // 588
    if path.endswith(".flac"):
        out = subprocess.run(["metaflac", "--show-total-samples", path], capture_output=True, text=True,
                             check=True).stdout
        return int(out) // 588
    return os.path.getsize(path) // SECTOR


def parse_cue(path):
    """The disc a CUE sheet describes, by this test's own reading: files one
    after the other, each file as long as its audio; a track's INDEX
    lines count from the start of the FILE they stand in, PREGAP adds
    sectors no file holds, and REM DATA names a data track the rip left out.
    Gives {number: {start, pregapStart, indexes, isrc, flags, title}},
    the disc's catalogue number and its data tracks."""
    folder = os.path.dirname(path)
    tracks, data, catalog = {}, {}, None
    file_start = position = 0
    current = None
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == "FILE":
                name = line.split('"')[1]
                file_start = position
                position += sectors_of(os.path.join(folder, name))
            elif words[0] == "TRACK":
                current = tracks.setdefault(int(words[1]), {"indexes": [], "flags": [], "pregapStart": None,
                                                           "isrc": None, "title": None, "pregap": 0})
            elif words[0] == "PREGAP":
                current["pregap"] = frames(words[1])
                file_start += current["pregap"]
                position += current["pregap"]
            elif words[0] == "INDEX":
                at = file_start + frames(words[2])
                index = int(words[1])
                if index == 0:
                    current["pregapStart"] = at
                elif index == 1:
                    current["start"] = at
                else:
                    current["indexes"].append(at)
            elif words[0] == "ISRC":
                current["isrc"] = words[1]
            elif words[0] == "FLAGS":
                current["flags"] = words[1:]
            elif words[0] == "TITLE" and current is not None:
                current["title"] = line.split('"')[1]
            elif words[0] == "CATALOG":
                catalog = words[1]
            elif words[:3] == ["REM", "DATA", "TRACK"]:
                data[int(words[3])] = {"start": int(words[5]), "length": int(words[7])}
    for number, track in tracks.items():
        if track["pregap"]:
            track["pregapStart"] = track["start"] - track["pregap"]
        del track["pregap"]
    return tracks, catalog, data, position


def write_image(root, tracks, name="disc", sessions=None, disc_lines=(), track_lines=None, silent=()):
    """A one-BIN image: tracks as (mode, sectors, [(index, offset in the
    track's span)]); a track's span holds its pregap before INDEX 01. The
    audio is a counter, so no two sectors are alike."""
    lines = list(disc_lines) + ['FILE "%s.bin" BINARY' % name]
    at = 0
    body = bytearray()
    for number, (mode, sectors, indexes) in enumerate(tracks, 1):
        if sessions and number in sessions:
            lines.append("REM SESSION %02d" % sessions[number])
        lines.append("  TRACK %02d %s" % (number, mode))
        lines.extend("    " + line for line in (track_lines or {}).get(number, []))
        for index, offset in indexes:
            lines.append("    INDEX %02d %s" % (index, msf(at + offset)))
        for s in range(sectors):
            quiet = any(first <= at + s < end for first, end in silent)
            body += (0 if quiet else (at + s) & 0xFFFF).to_bytes(2, "little") * (SECTOR // 2)
        at += sectors
    with open(os.path.join(root, name + ".bin"), "wb") as f:
        f.write(body)
    cue = os.path.join(root, name + ".cue")
    with open(cue, "w") as f:
        f.write("\n".join(lines) + "\n")
    return cue


class DiscTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vantaro-disc-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)

    def vantaro(self, *args, status=0):
        result = run_vantaro(self.home, *args, timeout=300)
        self.assertEqual(result.returncode, status, result.stderr)
        return result


class IndexTest(DiscTest):
    """Track 2 has a 150-sector pregap stored as INDEX 00, track 3 an INDEX 02
    600 sectors after its INDEX 01, track 1 none."""

    def setUp(self):
        super().setUp()
        self.cue = write_image(self.home, [
            ("AUDIO", 1200, [(1, 0)]),
            ("AUDIO", 1500, [(0, 0), (1, 150)]),
            ("AUDIO", 1800, [(1, 0), (2, 600)]),
        ])

    def test_toc_json_gives_each_tracks_pregap_and_later_indexes(self):
        toc = json.loads(self.vantaro("toc", "--drive", "cue:" + self.cue, "--json").stdout)
        load_schema().validate(toc)
        found = [(t["number"], t["start"], t.get("pregapStart"), t.get("indexes")) for t in toc["tracks"]]
        self.assertEqual(found, [(1, 0, None, []), (2, 1350, 1200, []), (3, 2700, None, [3300])])

    def test_a_drive_that_refuses_the_q_alone_gives_it_after_the_audio(self):
        toc = json.loads(self.vantaro("toc", "--drive", "cue:" + self.cue + ",readcmd=be10", "--json").stdout)
        found = [(t["number"], t.get("pregapStart"), t.get("indexes")) for t in toc["tracks"]]
        self.assertEqual(found, [(1, None, []), (2, 1200, []), (3, None, [3300])])

    def test_toc_text_names_index_00_and_index_02(self):
        out = self.vantaro("toc", "--drive", "cue:" + self.cue).stdout
        self.assertIn("track 02: INDEX 00 at LBA 1200 (pregap 150 sectors)", out)
        self.assertIn("track 03: INDEX 02 at LBA 3300", out)
        self.assertNotIn("track 01: INDEX", out)


class EnhancedCdTest(DiscTest):
    """Two audio tracks in session 1, a data track in session 2: the data
    track's TOC start is 11,400 sectors after the audio's real end."""

    def setUp(self):
        super().setUp()
        self.cue = write_image(self.home, [
            ("AUDIO", 1200, [(1, 0)]),
            ("AUDIO", 1500, [(1, 0)]),
            ("MODE1/2352", 600, [(1, 0)]),
        ], sessions={3: 2})
        with open(os.path.join(self.home, "disc.bin"), "rb") as f:
            self.image = f.read()

    def test_last_audio_track_has_its_real_length_in_files_sums_cue_and_json(self):
        out = os.path.join(self.home, "out")
        result = self.vantaro("rip", "--drive", "cue:" + self.cue, "--metadata", "cddb", "--cddb", "off",
                              "--no-accuraterip", "--json", "-o", out)
        document = json.loads(result.stdout)
        self.assertEqual([(t["number"], t["start"], t["length"]) for t in document["toc"]["tracks"]],
                         [(1, 0, 1200), (2, 1200, 1500), (3, 14100, 600)])
        spans = {1: (0, 1200), 2: (1200, 2700)}
        for track in document["tracks"]:
            first, end = spans[track["number"]]
            expected = self.image[first * SECTOR:end * SECTOR]
            pcm = wave_pcm(os.path.join(out, track["file"]))
            self.assertEqual(pcm, expected, "track %d" % track["number"])
            self.assertEqual(track["crc32"], "%08x" % zlib.crc32(expected))
            v1, v2 = accuraterip_sums(expected, track["number"] == 1, track["number"] == 2)
            self.assertEqual((track["accurateRip"]["v1"], track["accurateRip"]["v2"]), (v1, v2))
        self.assertEqual(sorted(t["number"] for t in document["tracks"]), [1, 2])

    def test_the_data_track_is_never_ripped_as_audio(self):
        result = self.vantaro("rip", "--drive", "cue:" + self.cue, "--track", "3", "--cddb", "off",
                              "-o", os.path.join(self.home, "out"), status=2)
        self.assertIn("2 audio tracks", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.home, "out", "track03.wav")))


class DiscCodesAndCdTextTest(DiscTest):
    """A CATALOG, an ISRC on track 2 only, and CD-Text of the disc and of
    each track."""

    def setUp(self):
        super().setUp()
        self.cue = write_image(self.home, [("AUDIO", 1200, [(1, 0)]), ("AUDIO", 1500, [(1, 0)])],
                               disc_lines=["CATALOG 0724384960650", 'PERFORMER "The Band"',
                                           'TITLE "Songs on a Disc"'],
                               track_lines={1: ['TITLE "Opening"', 'PERFORMER "The Band"'],
                                            2: ['TITLE "Second Song"', 'PERFORMER "The Band"',
                                                "ISRC GBAYE0000123"]})
        self.out = os.path.join(self.home, "out")

    def rip(self, *args):
        result = self.vantaro("rip", "--drive", "cue:" + self.cue, "--cddb", "off", "--no-accuraterip",
                              "--format", "flac", "--json", "-o", self.out, *args)
        return json.loads(result.stdout), result.stderr

    def test_cdtext_names_and_tags_the_files_with_isrc_and_barcode(self):
        document, stderr = self.rip("--metadata", "cdtext,cddb")
        load_schema().validate(document)
        toc = json.loads(self.vantaro("toc", "--drive", "cue:" + self.cue, "--json").stdout)
        load_schema().validate(toc)
        self.assertEqual((toc["mcn"], toc["tracks"][1]["isrc"]), ("0724384960650", "GBAYE0000123"))
        text = self.vantaro("toc", "--drive", "cue:" + self.cue).stdout
        self.assertIn("track 02: ISRC GBAYE0000123\ncatalogue number (MCN): 0724384960650\n", text)
        self.assertNotIn("track 01: ISRC", text)
        self.assertEqual(sorted(os.listdir(self.out)),
                         ["01 - Opening.flac", "02 - Second Song.flac", "The Band - Songs on a Disc.cue",
                          "The Band - Songs on a Disc.log"])
        self.assertIn("metadata: from cdtext", stderr)
        first = flac_tags(os.path.join(self.out, "01 - Opening.flac"))
        second = flac_tags(os.path.join(self.out, "02 - Second Song.flac"))
        self.assertEqual((first["TITLE"], first["ARTIST"], first["ALBUM"]),
                         ("Opening", "The Band", "Songs on a Disc"))
        self.assertEqual((second["ISRC"], second["BARCODE"]), ("GBAYE0000123", "0724384960650"))
        self.assertNotIn("ISRC", first)
        self.assertEqual(first["BARCODE"], "0724384960650")
        tracks = document["toc"]["tracks"]
        self.assertEqual([t.get("isrc") for t in tracks], [None, "GBAYE0000123"])
        self.assertEqual(document["toc"]["mcn"], "0724384960650")
        with open(os.path.join(self.out, "The Band - Songs on a Disc.log")) as f:
            log = f.read()
        self.assertIn("Catalogue number (MCN): 0724384960650", log)
        self.assertIn("  ISRC: GBAYE0000123", log)
        self.assertIn("metadata: cdtext", log)

    def test_metadata_order_puts_cddb_before_cdtext(self):
        # CDDB is off, so it knows nothing and CD-Text names the files
        # all the same; without cdtext in the list nothing does.
        _, stderr = self.rip("--metadata", "cddb")
        self.assertEqual(sorted(os.listdir(self.out)), ["disc.cue", "disc.log", "track01.flac", "track02.flac"])
        self.assertIn("metadata: no source knew the disc", stderr)
        self.assertEqual(flac_tags(os.path.join(self.out, "track02.flac"))["ISRC"], "GBAYE0000123")

    def test_a_disc_without_cdtext_says_so_and_asks_the_next_source(self):
        plain = write_image(self.home, [("AUDIO", 1200, [(1, 0)])], name="plain")
        result = self.vantaro("rip", "--drive", "cue:" + plain, "--cddb", "off", "--no-accuraterip",
                              "--metadata", "cdtext,cddb", "-o", self.out)
        self.assertIn("CD-Text: the disc has none", result.stderr)
        self.assertIn("CDDB: off", result.stderr)
        self.assertEqual(sorted(os.listdir(self.out)), ["disc.cue", "disc.log", "track01.wav"])


class CueSheetTest(DiscTest):
    """Track 1's silent pregap (INDEX 00 at 0), track 2's pregap stored in
    the image with an ISRC, track 3's INDEX 02 and pre-emphasis, a CATALOG and
    CD-Text: the sheet the rip writes, read back by the test's own parser,
    gives the image's TOC and disc ids."""

    def setUp(self):
        super().setUp()
        self.cue = write_image(self.home, [
            ("AUDIO", 1350, [(0, 0), (1, 150)]),
            ("AUDIO", 1500, [(0, 0), (1, 150)]),
            ("AUDIO", 1800, [(1, 0), (2, 600)]),
        ], silent=[(0, 150)], disc_lines=["CATALOG 0724384960650", 'TITLE "Album"', 'PERFORMER "Band"'],
            track_lines={1: ['TITLE "One"'], 2: ["ISRC GBAYE0000123", 'TITLE "Two"'],
                         3: ["FLAGS PRE", 'TITLE "Three"']})

    def rip(self, drive, *args):
        out = os.path.join(self.home, "out")
        result = self.vantaro("rip", "--drive", drive, "--cddb", "off", "--no-accuraterip", "--json",
                              "--metadata", "cdtext", "--name-template", "track{nn}", "-o", out, *args)
        document = json.loads(result.stdout)
        cues = [n for n in os.listdir(out) if n.endswith(".cue")]
        self.assertEqual(len(cues), 1, os.listdir(out))
        return document, os.path.join(out, cues[0])

    def test_the_sheet_read_back_gives_the_discs_toc_and_ids(self):
        document, cue = self.rip("cue:" + self.cue)
        tracks, catalog, data, end = parse_cue(cue)
        self.assertEqual(catalog, "0724384960650")
        self.assertEqual(data, {})
        self.assertEqual({n: (t["start"], t["pregapStart"], t["indexes"]) for n, t in tracks.items()},
                         {1: (150, 0, []), 2: (1500, 1350, []), 3: (2850, None, [3450])})
        self.assertEqual({n: (t["isrc"], t["flags"], t["title"]) for n, t in tracks.items()},
                         {1: (None, [], "One"), 2: ("GBAYE0000123", [], "Two"), 3: (None, ["PRE"], "Three")})
        self.assertEqual(end, 4650)
        starts = [tracks[n]["start"] for n in sorted(tracks)]
        cddb = cddb_id(starts, end)
        self.assertEqual(document["toc"]["leadOut"], end)
        self.assertEqual(cddb, document["ids"]["cddb"])
        self.assertEqual(accuraterip_id(starts, end, cddb), document["ids"]["accurateRip"])
        self.assertEqual(musicbrainz_disc_id(starts, end), document["ids"]["musicBrainz"])

    def test_an_enhanced_cds_data_track_is_a_rem_line_and_keeps_the_ids(self):
        enhanced = write_image(self.home, [("AUDIO", 1200, [(1, 0)]), ("AUDIO", 1500, [(1, 0)]),
                                           ("MODE1/2352", 600, [(1, 0)])], name="enh", sessions={3: 2})
        document, cue = self.rip("cue:" + enhanced)
        tracks, _, data, end = parse_cue(cue)
        self.assertEqual(data, {3: {"start": 14100, "length": 600}})
        starts = [tracks[n]["start"] for n in sorted(tracks)]
        self.assertEqual((starts, end), ([0, 1200], 2700))
        lead_out = data[3]["start"] + data[3]["length"]
        cddb = cddb_id(starts + [data[3]["start"]], lead_out)
        self.assertEqual(cddb, document["ids"]["cddb"])
        # AccurateRip counts the audio tracks and the disc's own lead-out.
        self.assertEqual(accuraterip_id(starts, lead_out, cddb), document["ids"]["accurateRip"])
        # MusicBrainz ends the audio session where its last track ends.
        self.assertEqual(musicbrainz_disc_id(starts, end), document["ids"]["musicBrainz"])


if __name__ == "__main__":
    unittest.main()
