"""End-to-end tests of `vantaro verify-log`: a log sealed with the SHA-256
of everything above its last line (hashed here by Python's hashlib, not by
the program) is accepted, and refused once any byte of it changes."""
import hashlib
import os
import shutil
import tempfile
import unittest

from test_vantaro import run_vantaro

LOG = ("vantaro 1.0 rip log\n\nDrive: KV Virtual 1.0\nRead offset: 6 samples\n"
       "Track  1  CRC32 1cfe55d2  accurately ripped (v2, confidence 12)\n").encode()


def sealed(text):
    return text + b"Log checksum: " + hashlib.sha256(text).hexdigest().encode() + b"\n"


class VerifyLogTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vantaro-proofs-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)

    def write(self, name, data):
        path = os.path.join(self.home, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_a_sealed_log_matches(self):
        result = run_vantaro(self.home, "verify-log", self.write("rip.log", sealed(LOG)))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("log checksum matches", result.stdout)

    def test_one_byte_changed_anywhere_is_refused(self):
        log = sealed(LOG)
        hash_at = len(LOG) + len(b"Log checksum: ")
        for at in (0, len(LOG) // 2, len(LOG) - 1, len(LOG), hash_at, len(log) - 2, len(log) - 1):
            with self.subTest(byte=at):
                changed = bytearray(log)
                changed[at] ^= 0x01
                result = run_vantaro(self.home, "verify-log", self.write("changed.log", bytes(changed)))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertNotIn("matches", result.stdout)

    def test_what_is_not_a_sealed_log(self):
        cases = [
            ("no checksum line", LOG, 1, "no log checksum"),
            ("a line after the checksum", sealed(LOG) + b"Added\n", 1, "no log checksum"),
            ("a line added above", b"Added\n" + sealed(LOG), 1, "does not match"),
        ]
        for name, data, status, line in cases:
            with self.subTest(name):
                result = run_vantaro(self.home, "verify-log", self.write("case.log", data))
                self.assertEqual(result.returncode, status)
                self.assertIn(line, result.stdout)

    def test_usage_and_unreadable_files(self):
        missing = run_vantaro(self.home, "verify-log", os.path.join(self.home, "absent.log"))
        self.assertEqual(missing.returncode, 1)
        self.assertIn("cannot read", missing.stderr)
        self.assertEqual(run_vantaro(self.home, "verify-log").returncode, 2)
        self.assertEqual(run_vantaro(self.home, "verify-log", "a.log", "b.log").returncode, 2)


if __name__ == "__main__":
    unittest.main()
