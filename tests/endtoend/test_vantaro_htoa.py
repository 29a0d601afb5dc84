"""Hidden track one audio end to end: music before track 1's INDEX 01 is
ripped as track 00, byte for byte the image's (WAVE, FLAC, raw, with a read
offset, from a generated disc), its CRC32 in the log and the JSON, the CUE
sheet holding it as track 1's INDEX 00; --htoa skip, a silent pregap, a
track list without track 1 and a bad sector in the pregap each say what
became of it."""
import json
import os
import subprocess
import unittest
import zlib

from test_vantaro import BIN, VANTARO, isolated_env
from test_vantaro_disc import (SECTOR, DiscTest, accuraterip_id, cddb_id, flac_tags, parse_cue, wave_pcm,
                               write_image)
from test_vantaro_musicbrainz import musicbrainz_disc_id
from test_vantaro_schema import load_schema

DISC_DUMP = os.path.join(BIN, "disc_dump")
MOCK_SR = os.path.join(BIN, "kv_mock_sr")
HIDDEN = 375  # 5 s before track 1's INDEX 01


def flac_pcm(path):
    """The PCM of a FLAC file as the reference decoder gives it."""
    return subprocess.run(["flac", "-d", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed",
                           path], capture_output=True, check=True).stdout


class HiddenTrackTest(DiscTest):
    """Track 1 of 1500 sectors whose first 375 are its INDEX 00, then track
    2 of 1500; the image's audio is a counter, so every sector differs."""

    def setUp(self):
        super().setUp()
        self.schema = load_schema()
        self.cue = self.image()
        with open(os.path.join(self.home, "disc.bin"), "rb") as f:
            self.pregap = f.read(HIDDEN * SECTOR)
        self.out = os.path.join(self.home, "out")

    def image(self, silent=()):
        return write_image(self.home, [("AUDIO", 1500, [(0, 0), (1, HIDDEN)]), ("AUDIO", 1500, [(1, 0)])],
                           silent=silent)

    def rip(self, drive, *args, status=0, template="track{nn}.{ext}"):
        result = self.vantaro("rip", "--drive", drive, "--cddb", "off", "--no-accuraterip", "--json",
                              "--metadata", "cdtext", "--name-template", template, "-o", self.out, *args,
                              status=status)
        document = json.loads(result.stdout)
        self.schema.validate(document)
        return document, result.stderr

    def log(self):
        with open(os.path.join(self.out, "disc.log")) as f:
            return f.read()

    def test_track_00_is_the_images_pregap_and_the_cue_gives_back_the_toc(self):
        document, stderr = self.rip("cue:" + self.cue)
        self.assertEqual(wave_pcm(os.path.join(self.out, "track00.wav")), self.pregap)
        crc = "%08x" % zlib.crc32(self.pregap)
        hidden = document["hiddenTrack"]
        self.assertEqual((hidden["status"], hidden["sectors"], hidden["file"], hidden["crc32"]),
                         ("ripped", HIDDEN, "track00.wav", crc))
        self.assertEqual(hidden["line"], "hidden track one audio: ripped as track 00 (375 sectors)")
        self.assertIn("not covered", hidden["accurateRip"])
        self.assertIn(hidden["line"], stderr)
        log = self.log()
        self.assertIn(hidden["line"] + "\n", log)
        self.assertIn("Track 00 (hidden track one audio)\n  File: track00.wav\n", log)
        self.assertIn("  Copy CRC32: %s\n" % crc.upper(), log)
        self.assertIn("Track 01\n  File: track01.wav\n  Pregap: 00:05.00 (375 sectors)\n", log)
        self.assertIn("Track 02\n  File: track02.wav\n  Pregap: none\n", log)
        self.vantaro("verify-log", os.path.join(self.out, "disc.log"))

        tracks, _, _, end = parse_cue(os.path.join(self.out, "disc.cue"))
        self.assertEqual({n: (t["start"], t["pregapStart"]) for n, t in tracks.items()},
                         {1: (HIDDEN, 0), 2: (1500, None)})
        self.assertEqual(end, 3000)
        starts = [tracks[n]["start"] for n in sorted(tracks)]
        cddb = cddb_id(starts, end)
        self.assertEqual(cddb, document["ids"]["cddb"])
        self.assertEqual(accuraterip_id(starts, end, cddb), document["ids"]["accurateRip"])
        self.assertEqual(musicbrainz_disc_id(starts, end), document["ids"]["musicBrainz"])
        # Track 1's own file starts at its INDEX 01, as AccurateRip sums it.
        with open(os.path.join(self.home, "disc.bin"), "rb") as f:
            f.seek(HIDDEN * SECTOR)
            self.assertEqual(wave_pcm(os.path.join(self.out, "track01.wav")), f.read((1500 - HIDDEN) * SECTOR))

    def test_flac_decodes_to_the_pregap_and_is_tagged_as_the_hidden_track(self):
        document, _ = self.rip("cue:" + self.cue, "--format", "flac", template="{nn} - {title}.{ext}")
        path = os.path.join(self.out, "00 - Hidden track.flac")
        self.assertEqual(flac_pcm(path), self.pregap)
        tags = flac_tags(path)
        self.assertEqual((tags["TITLE"], tags["TRACKNUMBER"]), ("Hidden track", "0"))
        # The disc was ripped whole: track 00 is part of the album's gain.
        # (Its own gain is gated out: the counter's 5 s are below -70 LUFS.)
        self.assertIn("REPLAYGAIN_ALBUM_GAIN", tags)
        self.assertEqual(document["hiddenTrack"]["crc32"], "%08x" % zlib.crc32(self.pregap))

    def test_every_format_has_its_track_00_and_its_cue_sheet(self):
        document, _ = self.rip("cue:" + self.cue, "--format", "flac,wav")
        self.assertEqual(flac_pcm(os.path.join(self.out, "track00.flac")), self.pregap)
        self.assertEqual(wave_pcm(os.path.join(self.out, "track00.wav")), self.pregap)
        self.assertEqual(document["hiddenTrack"]["files"],
                         [{"format": "flac", "file": "track00.flac"}, {"format": "wav", "file": "track00.wav"}])
        for ext in ("flac", "wav"):
            with open(os.path.join(self.out, "disc.%s.cue" % ext)) as f:
                self.assertIn('FILE "track00.%s"' % ext, f.read())

    def test_an_image_starts_at_track_1_and_says_track_00_was_not_ripped(self):
        document, _ = self.rip("cue:" + self.cue, "--image", template="")
        self.assertEqual(document["hiddenTrack"]["status"], "not-ripped")
        self.assertNotIn("track00", " ".join(os.listdir(self.out)))

    def test_the_read_offset_applies_as_to_any_track(self):
        # +6 reads into track 1; -30 asks for 30 samples before sector 0,
        # given as silence (sector 0 of the image is silence too). Track 1
        # then needs the pregap's last samples, which its grab does not
        # hold: a loss of track 1 (exit 1), not of track 00.
        for offset, silence, status in ((6, 0, 0), (-30, 30, 1)):
            with self.subTest(offset=offset):
                document, _ = self.rip("cue:%s,offset=%d" % (self.cue, offset), "--offset", str(offset),
                                       "--overwrite", status=status)
                self.assertEqual(wave_pcm(os.path.join(self.out, "track00.wav")), self.pregap)
                self.assertEqual(document["hiddenTrack"]["silenceSamples"], silence)

    def test_a_generated_disc_with_an_audio_pregap(self):
        spec = "gen:tracks=2,len=1m,pregap=1:5s"
        reference = os.path.join(self.home, "pregap.raw")
        subprocess.run([DISC_DUMP, spec, "lba:0-%d" % (HIDDEN - 1), reference], check=True)
        self.rip(spec, "--format", "flac")
        path = os.path.join(self.out, "track00.flac")
        with open(reference, "rb") as want:
            self.assertEqual(flac_pcm(path), want.read())
        # Music-like audio has a gain of its own.
        self.assertIn("REPLAYGAIN_TRACK_GAIN", flac_tags(path))

    def test_over_sg_io_of_a_mocked_real_drive(self):
        # The program's own READ CD goes the unmodified Linux path too.
        result = subprocess.run([MOCK_SR, "--drive", "sr0@2:0:0:0=cue:" + self.cue, "--", VANTARO, "rip",
                                 "--drive", "/dev/sr0", "--cddb", "off", "--no-accuraterip", "--metadata",
                                 "cdtext", "-o", self.out], env=isolated_env(self.home), capture_output=True,
                                text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(wave_pcm(os.path.join(self.out, "track00.wav")), self.pregap)

    def test_a_name_template_that_gives_track_00_another_tracks_name_is_refused(self):
        result = self.vantaro("rip", "--drive", "cue:" + self.cue, "--cddb", "off", "--no-accuraterip",
                              "--metadata", "cdtext", "--track", "1", "--name-template", "take.{ext}", "-o",
                              self.out, status=2)
        self.assertIn("track 00 (hidden track one audio)", result.stderr)
        self.assertIn("--htoa skip", result.stderr)
        self.vantaro("rip", "--drive", "cue:" + self.cue, "--cddb", "off", "--no-accuraterip", "--metadata",
                     "cdtext", "--track", "1", "--name-template", "take.{ext}", "-o", self.out, "--htoa", "skip")
        self.assertEqual(sorted(os.listdir(self.out)), ["disc.cue", "disc.log", "take.wav"])

    def test_skip_writes_no_track_00_and_the_cue_gives_a_pregap(self):
        document, stderr = self.rip("cue:" + self.cue, "--htoa", "skip")
        self.assertNotIn("track00.wav", os.listdir(self.out))
        self.assertEqual(document["hiddenTrack"]["status"], "skipped")
        self.assertIn("hidden track one audio: skipped (--htoa skip)", stderr)
        self.assertIn("hidden track one audio: skipped (--htoa skip)\n", self.log())
        with open(os.path.join(self.out, "disc.cue")) as f:
            self.assertIn("    PREGAP 00:05:00\n    INDEX 01 00:00:00\n", f.read())
        tracks, _, _, end = parse_cue(os.path.join(self.out, "disc.cue"))
        self.assertEqual({n: (t["start"], t["pregapStart"]) for n, t in tracks.items()},
                         {1: (HIDDEN, 0), 2: (1500, None)})
        self.assertEqual(end, 3000)

    def test_a_silent_pregap_is_never_written(self):
        silent = self.image(silent=[(0, HIDDEN)])
        document, _ = self.rip("cue:" + silent)
        self.assertEqual(sorted(os.listdir(self.out)), ["disc.cue", "disc.log", "track01.wav", "track02.wav"])
        self.assertEqual(document["hiddenTrack"]["status"], "silent")
        self.assertIn("hidden track one audio: silent, not written\n", self.log())
        self.assertEqual(document["status"], "ok")

    def test_track_00_comes_only_with_track_1(self):
        document, stderr = self.rip("cue:" + self.cue, "--track", "2")
        self.assertEqual(sorted(os.listdir(self.out)), ["disc.cue", "disc.log", "track02.wav"])
        self.assertEqual(document["hiddenTrack"]["status"], "not-ripped")
        self.assertIn("hidden track one audio: not ripped (track 1 is not among the tracks ripped)", stderr)

    def test_a_bad_sector_in_the_pregap_is_counted(self):
        drive = "cue:%s,bad=100" % self.cue
        document, stderr = self.rip(drive, "--on-error", "silence", "--retries", "1", status=1)
        want = self.pregap[:100 * SECTOR] + bytes(SECTOR) + self.pregap[101 * SECTOR:]
        self.assertEqual(wave_pcm(os.path.join(self.out, "track00.wav")), want)
        hidden = document["hiddenTrack"]
        self.assertEqual((hidden["status"], hidden["trackStatus"]), ("ripped", "error"))
        self.assertEqual(hidden["lostSectors"], [{"lba": 100, "replaced": True}])
        self.assertIn("track 00: 1 sector unreadable at 00:01.25, silenced", stderr)
        self.assertIn("1 sectors lost", stderr)
        log = self.log()
        self.assertIn("  Lost or replaced sectors: 1\n    LBA 100 (00:01.25) replaced\n", log)
        self.assertIn("Verdict: 1 of 3 tracks with errors\n", log)
        self.assertEqual(document["status"], "errors")
        # The program's own error action, stop, gives no file; the rip goes on.
        self.out = os.path.join(self.home, "stopped")
        document, stderr = self.rip(drive, "--retries", "1", status=1)
        self.assertEqual(sorted(os.listdir(self.out)), ["disc.cue", "disc.log", "track01.wav", "track02.wav"])
        self.assertEqual(document["hiddenTrack"]["status"], "error")
        self.assertEqual(len(document["hiddenTrack"]["lostSectors"]), HIDDEN - 100)
        self.assertIn("track 00: unreadable at 00:01.25, stopped", stderr)
        self.assertEqual([t["status"] for t in document["tracks"]], ["ok", "ok"])


if __name__ == "__main__":
    unittest.main()
