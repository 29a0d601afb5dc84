"""End-to-end tests of `vantaro rip --resume` on a generated disc of four
tracks of 225 sectors (3 s) each: a rip killed in track 3 (SIGTERM, and
SIGKILL, which leaves no chance to tidy up) is resumed from track 3 with
one log for the whole disc; a kept file changed by one byte is ripped
again; several formats are kept or ripped again together; track 00 is
read again; a different disc, another read offset (given or stored), a
changed log, a lossy format and an image are refused; files that are not
the plan's are never replaced.
Every file is compared byte for byte with a clean rip of the same disc."""
import glob
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from test_vantaro import VANTARO, isolated_env, run_vantaro
from test_vantaro_formats import probe_tags
from test_vantaro_schema import load_schema

DISC = "gen:tracks=4,len=225"
FAST = DISC + ",timing=0"
NAMES = ["track0%d.wav" % n for n in range(1, 5)]
DISC_FILES = ["disc.cue", "disc.log"]


def contents(folder):
    """name -> bytes of every file in folder, hidden ones too."""
    found = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            found[name] = f.read()
    return found


class ResumeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.validator = load_schema()
        cls.root = tempfile.mkdtemp(prefix="vantaro-resume-")
        result = run_vantaro(cls.root, "rip", "--drive", FAST, "--cddb", "off", "--no-accuraterip", "-o",
                             os.path.join(cls.root, "clean") + "/")
        assert result.returncode == 0, result.stderr
        cls.clean = contents(os.path.join(cls.root, "clean"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.home = tempfile.mkdtemp(dir=self.root)
        self.out = os.path.join(self.home, "out")

    def rip(self, *args, drive=FAST, status=0, out=None):
        result = run_vantaro(self.home, "rip", "--drive", drive, "--cddb", "off", "--no-accuraterip", "-o",
                             (out or self.out) + "/", *args)
        self.assertEqual(result.returncode, status, result.stderr)
        return result

    def resume(self, *args, drive=FAST, status=0):
        result = self.rip("--resume", "--json", *args, drive=drive, status=status)
        document = json.loads(result.stdout)
        self.assertEqual([e.message for e in self.validator.iter_errors(document)], [])
        return result.stderr, document

    def assertWholeDisc(self, kept, err, document):
        """Every track's file is the clean rip's, the kept ones were not
        read, the log covers every track and is sealed, nothing else is left."""
        folder = contents(self.out)
        self.assertEqual(sorted(folder), sorted(NAMES + DISC_FILES), err)
        for name in NAMES:
            self.assertEqual(folder[name], self.clean[name], name)
        log = folder["disc.log"].decode()
        for number in range(1, 5):
            label = "track 0%d" % number
            self.assertIn("Track 0%d\n  File: track0%d.wav\n" % (number, number), log)
            self.assertEqual(label + ": kept from the earlier run" in err, number in kept, err)
            # A track that is read gets its line of sums; a kept one does not.
            self.assertEqual(label + ": CRC32 " in err, number not in kept, err)
            entry = document["tracks"][number - 1]
            self.assertEqual(entry.get("keptFromEarlierRun", False), number in kept)
            self.assertEqual(entry["status"], "ok")
        self.assertEqual(log.count("  Kept from the earlier run\n"), len(kept))
        self.assertIn("Verdict: all 4 tracks ripped without errors\n", log)
        # The CRC32s in the log are the clean rip's, kept or read again.
        clean_log = self.clean["disc.log"].decode()
        crcs = [line for line in log.splitlines() if "CRC32" in line or "AccurateRip v" in line]
        self.assertEqual(crcs, [line for line in clean_log.splitlines() if "CRC32" in line or "AccurateRip v" in line])
        self.assertEqual(run_vantaro(self.home, "verify-log", os.path.join(self.out, "disc.log")).returncode, 0)

    def kill_in_track(self, number, sig, *args, expect=None):
        # At 1x the drive reads a track in 3 s: the grab of the track is caught.
        proc = subprocess.Popen([VANTARO, "rip", "--drive", DISC, "--speed", "1", "--cddb", "off",
                                 "--no-accuraterip", "-o", self.out + "/", *args], env=isolated_env(self.home),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.time() + 120
        while time.time() < deadline and proc.poll() is None:
            if glob.glob(os.path.join(self.out, ".track0%d-*.part.*" % number)):
                break
            time.sleep(0.02)
        proc.send_signal(sig)
        _, err = proc.communicate(timeout=120)
        self.assertIn(proc.returncode, (130, -signal.SIGKILL), err)
        visible = sorted(n for n in os.listdir(self.out) if not n.startswith("."))
        self.assertEqual([n for n in visible if n.endswith(".wav")], expect or NAMES[:number - 1], err)
        return err

    def test_a_rip_killed_in_track_3_is_resumed_from_track_3(self):
        for sig in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(sig.name):
                shutil.rmtree(self.out, ignore_errors=True)
                self.kill_in_track(3, sig)
                err, document = self.resume()
                self.assertIn("resume: 2 of 4 tracks kept from the earlier run", err)
                self.assertWholeDisc({1, 2}, err, document)

    def test_a_resume_killed_in_its_turn_keeps_what_both_rips_finished(self):
        # Track 2 of a finished rip is cut, track 3 gone; the resume keeps 1
        # and 4, rips 2 and is killed in 3: its progress record must name
        # track 4 too, which it had not reached.
        self.rip()
        with open(os.path.join(self.out, "track02.wav"), "r+b") as f:
            f.truncate(1000)
        os.remove(os.path.join(self.out, "track03.wav"))
        err = self.kill_in_track(3, signal.SIGKILL, "--resume", expect=["track01.wav", "track02.wav", "track04.wav"])
        self.assertIn("resume: 2 of 4 tracks kept from the earlier run (disc.log), 2 to rip", err)
        err, document = self.resume()
        self.assertIn("resume: 3 of 4 tracks kept from the earlier run (.vantaro-resume-", err)
        self.assertWholeDisc({1, 2, 4}, err, document)

    def test_a_second_resume_keeps_every_track(self):
        self.rip()
        err, document = self.resume()
        self.assertIn("resume: 4 of 4 tracks kept from the earlier run (disc.log), 0 to rip", err)
        self.assertWholeDisc({1, 2, 3, 4}, err, document)

    def test_a_kept_file_that_changed_is_ripped_again(self):
        def flip(f, size):
            f.seek(size // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0x40]))

        cases = [  # format, damage, what the line says
            ("wav", flip, "its file's audio has CRC32 "),
            ("flac", flip, "track02.flac: the FLAC stream is damaged"),
            ("wav", lambda f, size: f.truncate(size - 4), "track02.wav: the file ends 4 bytes before its audio does"),
            ("raw", lambda f, size: f.truncate(size - 4), "its file holds 132299 samples of the track's 132300"),
            # Sparse: 64 MiB that cost nothing, and are not read through.
            ("wav", lambda f, size: f.truncate(64 << 20), "its file holds 67108864 bytes, more than the track's"),
        ]
        for fmt, damage, line in cases:
            with self.subTest(fmt=fmt, line=line):
                shutil.rmtree(self.out, ignore_errors=True)
                self.rip("--format", fmt)
                path = os.path.join(self.out, "track02." + fmt)
                with open(path, "r+b") as f:
                    damage(f, os.path.getsize(path))
                err, document = self.resume("--format", fmt)
                self.assertIn("track 02: ripped again: ", err)
                self.assertIn(line, err)
                self.assertIn("resume: 3 of 4 tracks kept from the earlier run (disc.log), 1 to rip", err)
                self.assertEqual([t.get("keptFromEarlierRun", False) for t in document["tracks"]],
                                 [True, False, True, True])
                if fmt == "wav":
                    self.assertWholeDisc({1, 3, 4}, err, document)

    def test_the_album_gain_counts_the_kept_files(self):
        whole = os.path.join(self.home, "whole")
        self.rip("--format", "flac", out=whole)
        self.rip("--format", "flac", "--track", "1-2")
        self.assertNotIn("REPLAYGAIN_ALBUM_GAIN", probe_tags(os.path.join(self.out, "track01.flac")))
        self.resume("--format", "flac")
        for number in range(1, 5):
            name = "track0%d.flac" % number
            with self.subTest(name):
                tags = probe_tags(os.path.join(self.out, name))
                expected = probe_tags(os.path.join(whole, name))
                self.assertEqual(tags["REPLAYGAIN_ALBUM_GAIN"], expected["REPLAYGAIN_ALBUM_GAIN"])
                self.assertEqual(tags["REPLAYGAIN_TRACK_GAIN"], expected["REPLAYGAIN_TRACK_GAIN"])

    def test_a_different_disc_is_refused_and_nothing_changes(self):
        self.rip()
        before = contents(self.out)
        err, document = self.resume(drive="gen:tracks=4,len=226,timing=0", status=2)
        self.assertIn("is of another disc (AccurateRip disc id 004-", err)
        self.assertIn("not resumed", document["error"])
        self.assertEqual(contents(self.out), before)

    def test_another_read_offset_is_refused(self):
        self.rip()
        before = contents(self.out)
        err, _ = self.resume("--offset", "6", status=2)
        self.assertIn("the earlier run read at offset 0 samples, this one at 6", err)
        self.assertEqual(contents(self.out), before)

    def test_a_changed_log_is_not_trusted(self):
        self.rip("--track", "1-2")
        path = os.path.join(self.out, "disc.log")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text.replace("Status: ok", "Status: OK", 1))
        before = contents(self.out)
        err, _ = self.resume(status=2)
        self.assertIn("disc.log cannot be trusted: its checksum does not hold", err)
        self.assertEqual(contents(self.out), before)

    def test_without_an_earlier_rip_every_track_is_ripped(self):
        err, document = self.resume()
        self.assertIn("resume: no earlier run in %s (no rip log or progress record); every track is ripped"
                      % (self.out + "/"), err)
        self.assertWholeDisc(set(), err, document)

    def test_without_an_earlier_rip_a_file_of_the_plan_is_not_replaced(self):
        os.makedirs(self.out)
        with open(os.path.join(self.out, "track03.wav"), "wb") as f:
            f.write(b"someone else's\n")
        err, _ = self.resume(status=1)
        self.assertIn("track03.wav exists; not replaced (use --overwrite)", err)
        self.assertEqual(contents(self.out), {"track03.wav": b"someone else's\n"})

    def test_files_that_are_not_the_plans_are_never_replaced(self):
        # The earlier rip's WAVE files are not the names of a FLAC rip.
        self.rip()
        with open(os.path.join(self.out, "notes.txt"), "w") as f:
            f.write("mine\n")
        before = contents(self.out)
        err, document = self.resume("--format", "flac")
        self.assertIn("track 01: ripped again: the earlier run wrote no track01.flac", err)
        self.assertFalse(any(t.get("keptFromEarlierRun") for t in document["tracks"]))
        after = contents(self.out)
        for name in NAMES + ["notes.txt"]:
            self.assertEqual(after[name], before[name], name)
        self.assertEqual(sorted(n for n in after if n.endswith(".flac")), [n[:-3] + "flac" for n in NAMES])

    def test_several_formats_are_kept_together_or_ripped_again_together(self):
        both = ("--format", "flac,wav")
        whole = os.path.join(self.home, "whole")
        self.rip(*both, out=whole)
        self.kill_in_track(3, signal.SIGKILL, *both)
        visible = sorted(n for n in os.listdir(self.out) if not n.startswith("."))
        self.assertEqual(visible, ["track01.flac", "track01.wav", "track02.flac", "track02.wav"])
        err, document = self.resume(*both)
        self.assertIn("resume: 2 of 4 tracks kept from the earlier run (.vantaro-resume-", err)
        self.assertEqual([t.get("keptFromEarlierRun", False) for t in document["tracks"]],
                         [True, True, False, False])
        for number, entry in enumerate(document["tracks"], 1):
            self.assertEqual(entry["files"], [{"format": "flac", "file": "track0%d.flac" % number},
                                              {"format": "wav", "file": "track0%d.wav" % number}])
        self.assertEqual(sorted(contents(self.out)), sorted(contents(whole)))
        for name, data in contents(whole).items():
            if not name.endswith(".log"):
                self.assertEqual(contents(self.out)[name], data, name)
        with open(os.path.join(self.out, "disc.log")) as f:
            log = f.read()
        self.assertIn("Track 01\n  File: track01.flac\n  File: track01.wav\n  Kept from the earlier run\n", log)
        # One format's file damaged: the track is ripped again, both files replaced.
        with open(os.path.join(self.out, "track02.flac"), "r+b") as f:
            f.seek(os.path.getsize(f.name) // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0x40]))
        os.utime(os.path.join(self.out, "track02.wav"), (0, 0))
        err, document = self.resume(*both)
        self.assertIn("track 02: ripped again: ", err)
        self.assertIn("track02.flac: the FLAC stream is damaged", err)
        self.assertIn("resume: 3 of 4 tracks kept from the earlier run (disc.log), 1 to rip", err)
        self.assertEqual(contents(self.out)["track02.flac"], contents(whole)["track02.flac"])
        self.assertNotEqual(os.path.getmtime(os.path.join(self.out, "track02.wav")), 0)

    def test_track_00_is_read_again_and_its_outcome_reported(self):
        drive = "gen:tracks=4,len=225,pregap=1:1s,timing=0"
        self.rip(drive=drive)
        with open(os.path.join(self.out, "track00.wav"), "rb") as f:
            hidden = f.read()
        err, document = self.resume(drive=drive)
        self.assertIn("track 00: read again (hidden track one audio is never kept)", err)
        self.assertIn("resume: 4 of 4 tracks kept from the earlier run (disc.log), 0 to rip", err)
        self.assertEqual(document["hiddenTrack"]["status"], "ripped")
        self.assertEqual(document["hiddenTrack"]["file"], "track00.wav")
        with open(os.path.join(self.out, "track00.wav"), "rb") as f:
            self.assertEqual(f.read(), hidden)
        with open(os.path.join(self.out, "disc.log")) as f:
            log = f.read()
        self.assertIn("hidden track one audio: ripped as track 00 (75 sectors)\n", log)
        self.assertIn("Track 00 (hidden track one audio)\n  File: track00.wav\n", log)
        self.assertEqual(log.count("  Kept from the earlier run\n"), 4)

    def test_the_stored_read_offset_is_the_one_checked(self):
        settings = os.path.join(self.home, "config", "kestvantaro", "drives.json")
        os.makedirs(os.path.dirname(settings))
        with open(settings, "w") as f:
            json.dump({"schema": 1, "drives": [{"vendor": "KESTSIM", "product": "Virtual CD-ROM",
                                                "revision": "1.00", "readOffset": 6}]}, f)
        self.rip("--track", "1-2")
        err, document = self.resume()
        self.assertEqual((document["readOffset"], document["readOffsetSource"]), (6, "stored"))
        self.assertIn("resume: 2 of 4 tracks kept from the earlier run (disc.log), 2 to rip", err)
        before = contents(self.out)
        err, _ = self.resume("--offset", "0", status=2)
        self.assertIn("the earlier run read at offset 6 samples, this one at 0", err)
        self.assertEqual(contents(self.out), before)

    def test_an_image_is_refused(self):
        err, document = self.resume("--image", status=2)
        self.assertIn("vantaro: --resume cannot take --image: an image is written whole, in one run\n", err)
        self.assertEqual(document["exitStatus"], 2)
        self.assertFalse(os.path.exists(self.out))

    def test_a_lossy_format_is_refused(self):
        for fmt, lossy in (("opus", "opus"), ("mp3", "mp3"), ("flac,opus", "opus")):
            with self.subTest(fmt):
                err, document = self.resume("--format", fmt, status=2)
                self.assertIn("--resume needs --format wav, flac or raw: a lossy (%s) file" % lossy, err)
                self.assertEqual(document["exitStatus"], 2)
                self.assertFalse(os.path.exists(self.out))


if __name__ == "__main__":
    unittest.main()
