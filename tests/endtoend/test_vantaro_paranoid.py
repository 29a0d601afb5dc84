"""End-to-end tests of the PARANOID preset on a drive that delivers some
sectors with good status but different bytes on every read: exactly those
sectors are replaced (or cut), and every account of the rip names them at
their true place.
"""
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ.get("KV_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/asan/bin"))
VANTARO = os.path.join(BIN, "vantaro")
DISC_DUMP = os.path.join(BIN, "disc_dump")

SECTOR = 2352
# One generated track of 1000 sectors; 700-702 come back wrong on every read.
DISC = "gen:tracks=1,len=1000,timing=0"
WRONG = range(700, 703)


class WrongDataUnderParanoidTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vantaro-paranoid-")
        reference = os.path.join(cls.root, "disc.raw")
        subprocess.run([DISC_DUMP, DISC, "1", reference], check=True)
        with open(reference, "rb") as f:
            cls.disc = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def rip(self, home, action, seed):
        env = dict(os.environ)
        env.update({
            "KV_STATE_DIR": os.path.join(home, "state"),
            "KV_REGISTRY_FILE": os.path.join(home, "registry.txt"),
            "KV_WINDOWS_DIR": os.path.join(home, "windows"),
            "KV_DRIVES": "",
            # No way out to the web: the public metadata services are never asked.
            "http_proxy": "http://127.0.0.1:9",
            "https_proxy": "http://127.0.0.1:9",
            "no_proxy": "127.0.0.1,localhost",
        })
        drive = "%s,wrongdata=%d-%d,seed=%d" % (DISC, WRONG[0], WRONG[-1], seed)
        return subprocess.run([VANTARO, "rip", "--drive", drive, "--preset", "PARANOID", "--speed", "32",
                               "--retries", "3",
                               "--on-error", action, "--format", "raw", "--no-accuraterip", "--cddb", "off",
                               "--json", "--output", os.path.join(home, "out") + "/"],
                              env=env, capture_output=True, text=True, timeout=600)

    def test_only_the_wrong_sectors_are_replaced_and_named_where_they_are(self):
        first, last = WRONG[0] * SECTOR, (WRONG[-1] + 1) * SECTOR
        expected = {
            "silence": (self.disc[:first] + bytes(last - first) + self.disc[last:], "replaced", "silenced", True),
            "cut": (self.disc[:first] + self.disc[last:], "lost", "cut", False),
        }
        for action, (audio, word, told, replaced) in expected.items():
            for seed in (1, 2, 3):
                with self.subTest(action=action, seed=seed):
                    home = tempfile.mkdtemp(dir=self.root)
                    result = self.rip(home, action, seed)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    # 700 is 9 s 25 frames into the track.
                    self.assertIn("track 01: 3 sectors unreadable at 00:09.25, %s" % told, result.stderr)
                    self.assertIn("3 sectors lost", result.stderr)
                    out = os.path.join(home, "out")
                    self.assertEqual(sorted(os.listdir(out)), ["disc.cue", "disc.log", "track01.raw"])
                    with open(os.path.join(out, "track01.raw"), "rb") as f:
                        ripped = f.read()
                    self.assertEqual(len(ripped), len(audio))
                    self.assertEqual(hashlib.md5(ripped).hexdigest(), hashlib.md5(audio).hexdigest())
                    with open(os.path.join(out, "disc.log")) as f:
                        log = f.read()
                    named = [line.strip() for line in log.splitlines() if line.strip().startswith("LBA ")]
                    self.assertEqual(named, ["LBA %d (00:09.%02d) %s" % (lba, lba - 675, word) for lba in WRONG])
                    track = json.loads(result.stdout)["tracks"][0]
                    self.assertEqual(track["status"], "error")
                    self.assertEqual(track["lostSectors"], [{"lba": lba, "replaced": replaced} for lba in WRONG])


if __name__ == "__main__":
    unittest.main()
