"""End-to-end tests of the rip's track list (--track 1,3 or 2-3) and of
--eject: the files a list rip writes, the refusals, and the tray of a drive
the kernel interface presents as real (kv_mock_sr keeps its virtual drives
across the commands one shell runs, so `vantaro toc` afterwards sees an open
tray as no disc).

The disc is the three-track image of test_vantaro.
"""
import os
import subprocess
import tempfile
import unittest

import test_vantaro
from test_vantaro import BIN, IMAGE, VANTARO, isolated_env, ripped, run_vantaro

MOCK_SR = os.path.join(BIN, "kv_mock_sr")


def setUpModule():
    test_vantaro.setUpModule()


def tearDownModule():
    test_vantaro.tearDownModule()


class TrackListTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(dir=IMAGE["root"])
        self.out = os.path.join(self.home, "out")

    def rip(self, out, *args):
        return run_vantaro(self.home, "rip", "--drive", "cue:" + IMAGE["cue"] + ",timing=0", "--output",
                           out + "/", "--cddb", "off", "--no-accuraterip", *args, cwd=IMAGE["root"])

    def test_a_list_rips_exactly_its_tracks(self):
        for spec, tracks in (("3,1", [1, 3]), ("2-3", [2, 3]), ("1-2,2", [1, 2])):
            with self.subTest(spec=spec):
                out = os.path.join(self.home, "out-" + spec)
                result = self.rip(out, "--track", spec)
                self.assertEqual(result.returncode, 0, result.stderr)
                wavs = sorted(n for n in os.listdir(out) if n.endswith(".wav"))
                self.assertEqual(wavs, ["track%02d.wav" % t for t in tracks])
                for t in tracks:
                    self.assertEqual(ripped(os.path.join(out, "track%02d.wav" % t)), IMAGE["tracks"][t - 1])

    def test_bad_lists_are_refused_with_one_line(self):
        for spec, says in (("4", "the disc has 3 audio tracks"), ("2,4-5", "the disc has 3 audio tracks"),
                           ("0", "0"), ("3-1", "3-1"), ("1,,2", "1,,2")):
            with self.subTest(spec=spec):
                result = self.rip(self.out, "--track", spec)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(says, result.stderr)
                self.assertFalse(os.path.exists(self.out) and os.listdir(self.out), result.stderr)


def on_mocked_drive(home, shell):
    """A shell command with $V the program, on one mocked drive /dev/sr0
    holding the image (its first two sectors of track 2 unreadable when the
    command's rip asks for track 2)."""
    spec = "sr0@0:0:0:0=cue:%s,timing=0,bad=400-401" % IMAGE["cue"]
    env = isolated_env(home)
    env["V"] = VANTARO
    return subprocess.run([MOCK_SR, "--drive", spec, "--", "sh", "-c", shell], env=env, capture_output=True,
                          text=True, timeout=300, cwd=IMAGE["root"])


class EjectTest(unittest.TestCase):
    def test_the_tray_opens_for_the_outcomes_asked_for(self):
        # (--eject, track ripped, exit status of the rip, tray open after)
        cases = [
            ("never", "1", 0, False),
            ("always", "1", 0, True),
            ("always", "2", 1, True),
            ("success", "1", 0, True),
            ("success", "2", 1, False),
            ("failure", "1", 0, False),
            ("failure", "2", 1, True),
        ]
        for when, track, status, opened in cases:
            with self.subTest(eject=when, track=track):
                home = tempfile.mkdtemp(dir=IMAGE["root"])
                out = os.path.join(home, "out")
                result = on_mocked_drive(
                    home, '"$V" rip --drive /dev/sr0 --cddb off --no-accuraterip --output %s/ --track %s '
                    '--eject %s; echo "rip $?"; "$V" toc --drive /dev/sr0; echo "toc $?"' % (out, track, when))
                lines = result.stdout.splitlines()
                self.assertIn("rip %d" % status, lines, result.stderr)
                self.assertIn("toc 3" if opened else "toc 0", lines, result.stderr)
                if opened:
                    self.assertIn("no disc", result.stderr)


if __name__ == "__main__":
    unittest.main()
