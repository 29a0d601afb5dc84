"""End-to-end tests of the rip log as a proof: a real rip's log is sealed
with its checksum line, tells when and how the rip ran and what each track
held, and `verify-log` accepts it as written and refuses it once any one
byte changes."""
import math
import os
import re
import struct
import unittest

import test_vantaro_rip as image
from test_vantaro import run_vantaro


def setUpModule():
    image.setUpModule()


def tearDownModule():
    image.tearDownModule()


def peak_dbfs(track):
    """The track's largest sample magnitude in dBFS, worked out here."""
    samples = struct.unpack("<%dh" % (len(track) // 2), track)
    peak = max(abs(s) for s in samples)
    return "-inf" if peak == 0 else "%.2f" % (20 * math.log10(peak / 32768))


class SealedLogTest(image.RipTestBase):
    def rip_with_one_wrong_sum(self):
        sums = image.true_v2()
        sums[1] ^= 0x5A5A
        server = image.Server({image.dbar_path(): (200, image.dbar_file(sums, confidence=7))})
        try:
            result = self.rip(self.out("disc"), "--format", "raw", "--cddb", "off",
                              "--accuraterip-server", server.address)
        finally:
            server.close()
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.out("disc"), "disc.log"), "rb") as f:
            return f.read(), sums

    def test_the_log_tells_when_how_and_what_each_track_held(self):
        log, sums = self.rip_with_one_wrong_sum()
        text = log.decode()
        self.assertRegex(text, r"\nRipped: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\n")
        self.assertIn("\nCommand line: vantaro rip --drive cue:", text)
        self.assertIn("--accuraterip-server 127.0.0.1:", text)
        tracks = text.split("\nTrack ")[1:]
        self.assertEqual(len(tracks), 3)
        for i, track in enumerate(tracks):
            with self.subTest(track=i + 1):
                self.assertIn("  Peak level: %s dBFS\n" % peak_dbfs(image.IMAGE["tracks"][i]), track)
                self.assertRegex(track, r"\n  Read speed: \d+\.\dx\n")
        # The database's sum beside ours only where they differ.
        self.assertIn("  AccurateRip database: %08X (confidence 7)\n" % sums[1], tracks[1])
        for i in (0, 2):
            self.assertNotIn("AccurateRip database:", tracks[i])

    def test_verify_log_accepts_the_log_and_refuses_any_byte_changed(self):
        log, _ = self.rip_with_one_wrong_sum()
        last = log.rstrip(b"\n").rsplit(b"\n", 1)[1]
        self.assertTrue(re.fullmatch(rb"Log checksum: [0-9a-f]{64}", last), last)
        path = os.path.join(self.out("disc"), "disc.log")
        result = run_vantaro(self.home, "verify-log", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        for at in (0, len(log) // 3, len(log) - len(last) - 2, len(log) - 5):
            with self.subTest(byte=at):
                changed = bytearray(log)
                changed[at] ^= 0x01
                with open(self.out("changed.log"), "wb") as f:
                    f.write(changed)
                self.assertEqual(run_vantaro(self.home, "verify-log", self.out("changed.log")).returncode, 1)


if __name__ == "__main__":
    unittest.main()
