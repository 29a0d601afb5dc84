"""End-to-end tests of AccurateRip's other pressings: a database entry made
from the image's audio shifted by +12 samples (another pressing of the
disc) is reported as an other-pressing match with that offset, on stderr,
in the log and in the JSON; our own pressing's entry stays a plain match."""
import json
import os
import struct
import unittest

import test_vantaro_rip as image
from accuraterip_oracle import accuraterip

SHIFT = 12  # samples: the pressing's tracks begin this much after ours


def setUpModule():
    image.setUpModule()


def tearDownModule():
    image.tearDownModule()


def shifted_v1(shift):
    """Each track's v1 (the sum the one-pass search finds) over the image's samples [start + shift, end + shift),
    silence beyond the disc's ends, worked out here by the Python oracle."""
    disc = b"".join(image.IMAGE["tracks"])
    padded = bytes(4 * abs(shift)) + disc + bytes(4 * abs(shift))
    sums, start = [], 0
    tracks = image.IMAGE["tracks"]
    for i, track in enumerate(tracks):
        at = 4 * (start + shift + abs(shift))
        piece = padded[at:at + len(track)]
        samples = struct.unpack("<%dI" % (len(piece) // 4), piece)
        sums.append(accuraterip(samples, i == 0, i == len(tracks) - 1)[0])
        start += len(track) // 4
    return sums


class OtherPressingTest(image.RipTestBase):
    def rip_against(self, sums):
        server = image.Server({image.dbar_path(): (200, image.dbar_file(sums, confidence=9))})
        try:
            result = self.rip(self.out("disc"), "--format", "raw", "--cddb", "off", "--json",
                              "--accuraterip-server", server.address)
        finally:
            server.close()
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.out("disc"), "disc.log")) as f:
            return result, f.read(), json.loads(result.stdout)

    def test_an_entry_made_at_another_offset_is_an_other_pressing(self):
        # +12 as asked; -301 crosses a sector edge the other way.
        for shift in (SHIFT, -301):
            with self.subTest(shift=shift):
                self.home = self.out("shift%d" % shift)
                os.makedirs(self.home)
                result, log, document = self.rip_against(shifted_v1(shift))
                verdict = "accurately ripped, other pressing (offset %+d, confidence 9)" % shift
                for i, track in enumerate(document["tracks"]):
                    s = image.IMAGE["sums"][i]
                    self.assertIn("track %02d: CRC32 %08x, AccurateRip v1 %08x v2 %08x: %s" %
                                  (i + 1, s["crc32"], s["v1"], s["v2"], verdict), result.stderr)
                    self.assertEqual(track["accurateRip"]["result"], verdict)
                    self.assertEqual(track["accurateRip"]["verdict"],
                                     {"status": "other-pressing", "version": 1, "confidence": 9, "offset": shift})
                self.assertEqual(log.count("  AccurateRip: " + verdict + "\n"), 3, log)
                self.assertNotIn("AccurateRip database:", log)

    def test_our_own_pressing_stays_a_plain_match(self):
        result, _, document = self.rip_against(image.true_v2())
        for track in document["tracks"]:
            self.assertEqual(track["accurateRip"]["result"], "accurately ripped (v2, confidence 9)")
            self.assertEqual(track["accurateRip"]["verdict"], {"status": "matched", "version": 2, "confidence": 9})
        self.assertNotIn("other pressing", result.stderr)


if __name__ == "__main__":
    unittest.main()
