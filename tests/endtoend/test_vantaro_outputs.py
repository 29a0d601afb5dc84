"""End-to-end tests of vantaro rip's outputs beyond one file per track:
several formats from one read (--format flac,wav,...) and one-file disc
images (--image), checked against the disc's own bytes, each format's own
tools (flac, metaflac, opusdec) and the tests' own CUE parser.

Two discs: the three tracks of test_vantaro (LBAs 0, 300, 750), and the
disc of test_vantaro_disc.CueSheetTest: track 1's silent pregap (INDEX 00
at 0), track 2's pregap inside the image with an ISRC, track 3's INDEX 02
and pre-emphasis, a CATALOG and CD-Text.
"""
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import zlib

from test_vantaro import TRACK_SECTORS, VANTARO, isolated_env, run_vantaro, track_bytes, write_cue
from test_vantaro_disc import (accuraterip_id, accuraterip_sums, cddb_id, flac_tags, parse_cue, wave_pcm,
                               write_image)
from test_vantaro_formats import decode as decode_to, probe_tags
from test_vantaro_musicbrainz import musicbrainz_disc_id
from test_vantaro_schema import load_schema

SECTOR = 2352
DISC = {}


def setUpModule():
    root = tempfile.mkdtemp(prefix="vantaro-outputs-e2e-")
    tracks = [track_bytes(i, n) for i, n in enumerate(TRACK_SECTORS)]
    with open(os.path.join(root, "disc.bin"), "wb") as f:
        f.write(b"".join(tracks))
    write_cue(os.path.join(root, "disc.cue"), "disc.bin")
    # The same disc with track 2 flagged for pre-emphasis.
    with open(os.path.join(root, "disc.cue")) as f:
        flagged = f.read().replace("  TRACK 02 AUDIO\n", "  TRACK 02 AUDIO\n    FLAGS PRE\n")
    with open(os.path.join(root, "pre.cue"), "w") as f:
        f.write(flagged)
    structured = write_image(root, [
        ("AUDIO", 1350, [(0, 0), (1, 150)]),
        ("AUDIO", 1500, [(0, 0), (1, 150)]),
        ("AUDIO", 1800, [(1, 0), (2, 600)]),
    ], name="structured", silent=[(0, 150)],
        disc_lines=["CATALOG 0724384960650", 'TITLE "Album"', 'PERFORMER "Band"'],
        track_lines={1: ['TITLE "One"'], 2: ["ISRC GBAYE0000123", 'TITLE "Two"'],
                     3: ["FLAGS PRE", 'TITLE "Three"']})
    with open(os.path.join(root, "structured.bin"), "rb") as f:
        disc = f.read()
    DISC.update(root=root, tracks=tracks, structured=structured,
                # The audio from track 1's INDEX 01 to the end: what an image holds.
                structured_audio=disc[150 * SECTOR:])


def tearDownModule():
    shutil.rmtree(DISC["root"], ignore_errors=True)


def decode(path):
    """The file's PCM by its format's own decoder (into a folder of its own)."""
    return decode_to(path, os.path.join(tempfile.mkdtemp(dir=DISC["root"]), "pcm"))


def cue_indexes(text):
    """[(track, index, MSF)] of a CUE sheet's text, and its CATALOG and ISRCs."""
    found, codes, track = [], [], None
    for line in text.splitlines():
        words = line.split()
        if words[:1] == ["TRACK"]:
            track = int(words[1])
        elif words[:1] == ["INDEX"]:
            found.append((track, int(words[1]), words[2]))
        elif words[:1] in (["CATALOG"], ["ISRC"]):
            codes.append((track, words[0], words[1]))
    return found, codes


class OutputsTestBase(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(dir=DISC["root"])

    def out(self, *names):
        return os.path.join(self.home, *names)

    def rip(self, name, *args, drive=None, status=0, preexec_fn=None):
        drive = drive or "cue:%s,timing=0" % os.path.join(DISC["root"], "disc.cue")
        command = [VANTARO, "rip", "--drive", drive, "--cddb", "off", "--no-accuraterip", "--output",
                   self.out(name) + "/", *args]
        result = subprocess.run(command, env=isolated_env(self.home), capture_output=True, text=True,
                                timeout=300, preexec_fn=preexec_fn)
        self.assertEqual(result.returncode, status, result.stderr)
        return result


class SeveralFormatsTest(OutputsTestBase):
    def test_one_read_gives_every_format_with_its_tags_gain_and_cue_sheet(self):
        result = self.rip("all", "--format", "flac,wav,opus", "--json")
        document = json.loads(result.stdout)
        load_schema().validate(document)
        # Each track read once: one line of sums, and three files, per track.
        self.assertEqual(len(re.findall(r"track \d\d: CRC32", result.stderr)), 3, result.stderr)
        for i, track in enumerate(document["tracks"]):
            names = ["track%02d.%s" % (i + 1, fmt) for fmt in ("flac", "wav", "opus")]
            self.assertEqual(track["files"], [{"format": fmt, "file": name}
                                              for fmt, name in zip(("flac", "wav", "opus"), names)])
            self.assertEqual(track["file"], names[0])
            self.assertEqual(track["crc32"], "%08x" % zlib.crc32(DISC["tracks"][i]))
            for name in names[:2]:
                with self.subTest(file=name):
                    self.assertEqual(decode(self.out("all", name)), DISC["tracks"][i])
            opus = decode(self.out("all", names[2]))
            self.assertLess(abs(len(opus) // 4 - len(DISC["tracks"][i]) // 4), 1152)
            # Each tagged format has its tags and its own gain, the album's too.
            flac = flac_tags(self.out("all", names[0]))
            self.assertEqual((flac["TRACKNUMBER"], flac["DISCID"]), (str(i + 1), "0b000e03"))
            self.assertIn("REPLAYGAIN_ALBUM_GAIN", flac)
            opus_tags = probe_tags(self.out("all", names[2]))
            self.assertIn("R128_ALBUM_GAIN", opus_tags)
            self.assertEqual(opus_tags.get("DISCID"), "0b000e03")
        self.assertEqual(sorted(os.listdir(self.out("all"))),
                         sorted(["disc.flac.cue", "disc.opus.cue", "disc.wav.cue", "disc.log"] +
                                ["track%02d.%s" % (n, fmt) for n in (1, 2, 3) for fmt in ("flac", "wav", "opus")]))
        # One sheet per format, each naming that format's files.
        for fmt, kind in (("flac", "WAVE"), ("wav", "WAVE"), ("opus", "WAVE")):
            with open(self.out("all", "disc.%s.cue" % fmt)) as f:
                files = re.findall(r'^FILE "(.*)" (\w+)$', f.read(), re.M)
            self.assertEqual(files, [("track%02d.%s" % (n, fmt), kind) for n in (1, 2, 3)])
        tracks, _, _, end = parse_cue(self.out("all", "disc.wav.cue"))
        self.assertEqual(([tracks[n]["start"] for n in sorted(tracks)], end), ([0, 300, 750], 1087))
        with open(self.out("all", "disc.log")) as f:
            log = f.read()
        self.assertIn("  format: flac,wav,opus\n", log)
        self.assertIn("Track 02\n  File: track02.flac\n  File: track02.wav\n  File: track02.opus\n", log)

    def test_names_of_two_formats_that_clash_are_refused_naming_both(self):
        result = self.rip("clash", "--format", "flac,wav", "--name-template", "t{nn}", status=2)
        self.assertIn("planned twice: for the flac file of track 01 and for the wav file of track 01",
                      result.stderr)
        self.assertFalse(os.path.exists(self.out("clash", "t01")))
        # {ext} in a sub-folder keeps them apart.
        self.rip("apart", "--format", "flac,wav", "--name-template", "{ext}/{nn}", "--track", "1")
        self.assertEqual(sorted(os.listdir(self.out("apart", "flac")) + os.listdir(self.out("apart", "wav"))),
                         ["01", "01"])

    def test_one_output_file_gives_each_format_its_stem(self):
        take = self.out("one", "take.wav")
        result = run_vantaro(self.home, "rip", "--drive", "cue:" + os.path.join(DISC["root"], "disc.cue"),
                             "--cddb", "off", "--no-accuraterip", "--track", "2", "--format", "flac,wav",
                             "-o", take)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(self.out("one"))),
                         ["take.flac", "take.flac.cue", "take.log", "take.wav", "take.wav.cue"])
        self.assertEqual(decode(self.out("one", "take.flac")), DISC["tracks"][1])

    def test_a_format_that_cannot_be_written_fails_the_track_and_keeps_no_file(self):
        # Room for track 1's FLAC file, not for its WAVE file (44 header
        # bytes beyond the audio): the one format lost is the track lost.
        limit = TRACK_SECTORS[0] * SECTOR + 20

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        result = self.rip("lost", "--track", "1", "--format", "flac,wav", "--json", status=1,
                          preexec_fn=small_files)
        self.assertRegex(result.stderr, r"cannot write .*\.track01-\d+\.part\.wav: File too large")
        self.assertEqual(sorted(os.listdir(self.out("lost"))), [])
        track = json.loads(result.stdout)["tracks"][0]
        self.assertEqual((track["status"], track["problem"], track["files"]), ("error", "write failed", []))
        kept = self.rip("kept", "--track", "1", "--format", "flac,wav", "--keep-partial", status=1,
                        preexec_fn=small_files)
        self.assertEqual(sorted(os.listdir(self.out("kept"))), ["track01.partial.flac", "track01.partial.wav"],
                         kept.stderr)


class ImageTest(OutputsTestBase):
    def drive(self, *options):
        return ",".join(["cue:" + DISC["structured"], "timing=0"] + list(options))

    def rip_image(self, name, *args, status=0, options=()):
        return self.rip(name, "--image", "--metadata", "cdtext", "--json", *args, drive=self.drive(*options),
                        status=status)

    def test_a_flac_and_wave_image_hold_the_per_track_rip_with_the_discs_sheet(self):
        per_track = json.loads(self.rip("tracks", "--format", "raw", "--metadata", "cdtext", "--json",
                                        "--name-template", "{nn}.{ext}", drive=self.drive()).stdout)
        raw = b""
        for n in (1, 2, 3):
            with open(self.out("tracks", "%02d.raw" % n), "rb") as f:
                raw += f.read()
        self.assertEqual(raw, DISC["structured_audio"])
        document = json.loads(self.rip_image("image", "--format", "flac,wav").stdout)
        load_schema().validate(document)
        self.assertTrue(document["image"])
        flac, wav = self.out("image", "Band - Album.flac"), self.out("image", "Band - Album.wav")
        self.assertEqual(decode(flac), raw)
        self.assertEqual(wave_pcm(wav), raw)
        # Checksums and AccurateRip stay per track, as a per-track rip has them.
        keys = ("number", "crc32", "accurateRip", "lostSectors", "status")
        self.assertEqual([{k: t[k] for k in keys} for t in document["tracks"]],
                         [{k: t[k] for k in keys} for t in per_track["tracks"]])
        starts = {1: 150, 2: 1500, 3: 2850}
        ends = {1: 1500, 2: 2850, 3: 4650}
        for track in document["tracks"]:
            n = track["number"]
            pcm = DISC["structured_audio"][(starts[n] - 150) * SECTOR:(ends[n] - 150) * SECTOR]
            self.assertEqual(track["crc32"], "%08x" % zlib.crc32(pcm))
            self.assertEqual((track["accurateRip"]["v1"], track["accurateRip"]["v2"]),
                             accuraterip_sums(pcm, n == 1, n == 3))
            self.assertEqual(track["files"], [{"format": "flac", "file": "Band - Album.flac"},
                                              {"format": "wav", "file": "Band - Album.wav"}])
        self.assertEqual(sorted(os.listdir(self.out("image"))),
                         ["Band - Album.flac", "Band - Album.flac.cue", "Band - Album.log", "Band - Album.wav",
                          "Band - Album.wav.cue"])
        # Each sheet, read back by the test's own parser, gives the disc.
        for sheet in ("Band - Album.flac.cue", "Band - Album.wav.cue"):
            with self.subTest(sheet=sheet):
                tracks, catalog, data, end = parse_cue(self.out("image", sheet))
                self.assertEqual((catalog, data, end), ("0724384960650", {}, 4650))
                self.assertEqual({n: (t["start"], t["pregapStart"], t["indexes"], t["isrc"], t["flags"])
                                  for n, t in tracks.items()},
                                 {1: (150, 0, [], None, []), 2: (1500, 1350, [], "GBAYE0000123", []),
                                  3: (2850, None, [3450], None, ["PRE"])})
                found = [tracks[n]["start"] for n in sorted(tracks)]
                cddb = cddb_id(found, end)
                self.assertEqual(cddb, document["ids"]["cddb"])
                self.assertEqual(accuraterip_id(found, end, cddb), document["ids"]["accurateRip"])
                self.assertEqual(musicbrainz_disc_id(found, end), document["ids"]["musicBrainz"])
        # The CUESHEET block inside the FLAC file has the same indexes and codes.
        with open(self.out("image", "Band - Album.flac.cue")) as f:
            ours = cue_indexes(f.read())
        embedded = subprocess.run(["metaflac", "--export-cuesheet-to=-", flac], capture_output=True, text=True,
                                  check=True).stdout
        self.assertEqual(cue_indexes(embedded), ours)
        self.assertEqual(ours[0], [(1, 1, "00:00:00"), (2, 0, "00:16:00"), (2, 1, "00:18:00"),
                                   (3, 1, "00:36:00"), (3, 2, "00:44:00")])
        self.assertIn("REM FLAC__lead-out 170 %d" % (len(raw) // 4), embedded)
        tags = flac_tags(flac)
        self.assertEqual((tags["ALBUM"], tags["ARTIST"], tags["DISCID"]), ("Album", "Band", document["ids"]["cddb"]))
        self.assertNotIn("TITLE", tags)

    def test_an_images_gain_is_the_albums(self):
        # (The structured disc's audio is a constant per sector, which has
        # no loudness: the three-track disc has.)
        self.rip("image", "--image", "--format", "flac")
        self.rip("tracks", "--format", "flac")
        image = flac_tags(self.out("image", "disc.flac"))
        track = flac_tags(self.out("tracks", "track02.flac"))
        self.assertEqual(image["REPLAYGAIN_TRACK_GAIN"], image["REPLAYGAIN_ALBUM_GAIN"])
        self.assertEqual(image["REPLAYGAIN_ALBUM_PEAK"], track["REPLAYGAIN_ALBUM_PEAK"])
        # One meter over the whole disc gates blocks across the track edges too.
        self.assertLess(abs(float(image["REPLAYGAIN_ALBUM_GAIN"].split()[0]) -
                            float(track["REPLAYGAIN_ALBUM_GAIN"].split()[0])), 0.05)

    def test_a_raw_image_and_its_sheet_are_a_disc_the_drive_reads_back(self):
        self.rip_image("bin", "--format", "raw")
        toc = json.loads(run_vantaro(self.home, "toc", "--drive", "cue:" + self.out("bin", "Band - Album.cue"),
                                     "--json").stdout)
        original = json.loads(run_vantaro(self.home, "toc", "--drive", "cue:" + DISC["structured"],
                                          "--json").stdout)
        self.assertEqual(toc, original)

    def test_a_failed_track_fails_the_image_and_the_tracks_after_it_are_not_read(self):
        result = self.rip_image("failed", "--format", "flac", status=1, options=("bad=2000-2001",))
        document = json.loads(result.stdout)
        load_schema().validate(document)
        self.assertEqual([(t["number"], t["status"], t["files"]) for t in document["tracks"]],
                         [(1, "error", []), (2, "error", []), (3, "error", [])])
        self.assertIn("not ripped: the image cannot be complete (track 02", document["tracks"][2]["problem"])
        self.assertEqual(os.listdir(self.out("failed")), [])
        self.assertIn("ripped 0 of 3 tracks complete", result.stderr)
        kept = self.rip_image("kept", "--format", "flac", "--keep-partial", status=1, options=("bad=2000-2001",))
        self.assertEqual(os.listdir(self.out("kept")), ["Band - Album.partial.flac"], kept.stderr)
        # What it holds is what was read: track 1 whole, then track 2's copy
        # up to its unreadable sectors (LBA 2000), as it streamed in.
        partial = decode(self.out("kept", "Band - Album.partial.flac"))
        self.assertEqual(partial, DISC["structured_audio"][:len(partial)])
        self.assertGreaterEqual(len(partial), 1350 * SECTOR)
        self.assertLessEqual(len(partial), (2000 - 150) * SECTOR)

    def test_the_reads_that_settle_an_image_track_confirm_the_copy_it_holds(self):
        # Track 2's LBAs 2000-2002 read wrong in their first reads. Once: a
        # re-read agrees with the copy already in the image. Twice: the
        # re-reads agree on audio the image does not hold, so it fails.
        wrong = ("wrongdata=2000-2002", "wrongreads=%d")
        confirmed = json.loads(self.rip_image("confirmed", "--format", "wav", "--verify",
                                              options=(wrong[0], wrong[1] % 1)).stdout)
        self.assertEqual([(t["status"], t["crc32"]) for t in confirmed["tracks"]][1],
                         ("ok", "%08x" % zlib.crc32(DISC["structured_audio"][1350 * SECTOR:2700 * SECTOR])))
        self.assertEqual(wave_pcm(self.out("confirmed", "Band - Album.wav")), DISC["structured_audio"])
        # Test, copy, and the test read again that agreed with the copy.
        self.assertEqual([p["kind"] for p in confirmed["tracks"][1]["reads"]["passes"]], ["test", "copy", "test"])
        other = self.rip_image("other", "--format", "wav", "--verify", status=1,
                               options=(wrong[0], wrong[1] % 2))
        track = json.loads(other.stdout)["tracks"][1]
        self.assertEqual((track["status"], track["problem"]),
                         ("error", "the reads agree on other audio than the image's copy"), other.stderr)
        self.assertEqual(os.listdir(self.out("other")), [])

    def test_an_image_name_taken_during_the_rip_stops_the_renames_there(self):
        # The WAVE image's name is taken while the drive reads: the FLAC
        # image, renamed before it, stays and is listed; the WAVE one is not
        # written, and the image is not complete.
        out = self.out("taken")
        proc = subprocess.Popen([VANTARO, "rip", "--drive", "cue:" + os.path.join(DISC["root"], "disc.cue"),
                                 "--speed", "4", "--cddb", "off", "--no-accuraterip", "--image", "--format",
                                 "flac,wav", "--json", "-o", out + "/"], env=isolated_env(self.home),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.time() + 120
        while time.time() < deadline and proc.poll() is None:
            if os.path.isdir(out) and any(n.endswith(".image.wav") for n in os.listdir(out)):
                break
            time.sleep(0.02)
        with open(os.path.join(out, "disc.wav"), "wb") as f:
            f.write(b"not ours")
        stdout, stderr = proc.communicate(timeout=300)
        self.assertEqual(proc.returncode, 1, stderr)
        self.assertIn("disc.wav exists; not replaced", stderr)
        document = json.loads(stdout)
        self.assertEqual({t["status"] for t in document["tracks"]}, {"error"})
        self.assertEqual(document["tracks"][0]["files"], [{"format": "flac", "file": "disc.flac"}])
        self.assertEqual(decode(os.path.join(out, "disc.flac")), b"".join(DISC["tracks"]))
        with open(os.path.join(out, "disc.wav"), "rb") as f:
            self.assertEqual(f.read(), b"not ours")
        self.assertEqual(sorted(n for n in os.listdir(out) if n.startswith(".")), [])

    def test_de_emphasis_filters_the_flagged_track_alike_in_every_file(self):
        drive = "cue:%s,timing=0" % os.path.join(DISC["root"], "pre.cue")
        self.rip("tracks", "--format", "wav,flac", "--deemphasis", drive=drive)
        self.rip("image", "--image", "--format", "wav", "--deemphasis", drive=drive)
        tracks = [wave_pcm(self.out("tracks", "track%02d.wav" % n)) for n in (1, 2, 3)]
        for n in (1, 2, 3):
            self.assertEqual(decode(self.out("tracks", "track%02d.flac" % n)), tracks[n - 1])
        self.assertEqual((tracks[0], tracks[2]), (DISC["tracks"][0], DISC["tracks"][2]))
        self.assertNotEqual(tracks[1], DISC["tracks"][1])
        # The image's filter starts afresh at the flagged track, as its own file's does.
        self.assertEqual(wave_pcm(self.out("image", "disc.wav")), b"".join(tracks))

    def test_a_cancelled_image_leaves_no_file(self):
        out = self.out("cancelled")
        # At 1x a track of the disc takes four seconds and more: the signal
        # comes while track 2 is read, track 1 already in the image.
        proc = subprocess.Popen([VANTARO, "rip", "--drive", "cue:" + os.path.join(DISC["root"], "disc.cue"),
                                 "--speed", "1", "--cddb", "off",
                                 "--no-accuraterip", "--image", "--format", "flac,wav", "-o", out + "/"],
                                env=isolated_env(self.home), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        deadline = time.time() + 120
        while time.time() < deadline and proc.poll() is None:
            images = [n for n in os.listdir(out) if n.endswith(".image.flac")] if os.path.isdir(out) else []
            if images and os.path.getsize(os.path.join(out, images[0])) > 100000:
                break
            time.sleep(0.1)
        proc.send_signal(signal.SIGINT)
        stdout, stderr = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 130, stderr)
        self.assertIn("the image: cancelled; no file written", stderr)
        self.assertEqual((os.listdir(out), stdout), ([], ""))

    def test_what_an_image_cannot_be_is_refused_before_the_drive_reads(self):
        for args, why in ((["--track", "2"], "--image is the whole disc"),
                          (["--format", "opus"], "--image writes wav, flac or raw"),
                          (["--on-error", "cut"], "--image cannot take --on-error cut"),
                          (["--name-template", "{nn} {title}.{ext}"], "an image is the whole disc")):
            with self.subTest(args=args):
                result = self.rip("refused", "--image", *args, drive=self.drive(), status=2)
                self.assertIn(why, result.stderr)
                self.assertFalse(os.path.exists(self.out("refused", "disc.wav")))
        named = self.rip_image("named", "--format", "flac", "--name-template", "{artist}/{album}.{ext}")
        self.assertTrue(os.path.isfile(self.out("named", "Band", "Album.flac")), named.stderr)


if __name__ == "__main__":
    unittest.main()
