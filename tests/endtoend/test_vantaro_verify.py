"""End-to-end tests of the reads that settle a track: with --verify a track
whose test and copy differ is read again (a test and a copy each time) until
two reads agree or one matches AccurateRip, at most --max-retries times;
without it, a read the AccurateRip database does not match is read once
more. The drive's wrong data (LBAs 400-402 of track 2) differs on every
read, and with wrongreads=K reads right after its first K reads.

The image and the loopback AccurateRip server are those of
test_vantaro_rip.py; checksums come from zlib and the oracle, never from
the program.
"""
import concurrent.futures
import json
import os
import re
import unittest
import zlib

import test_vantaro_rip as base
from test_vantaro import SECTOR, TRACK_START, wave_frames
from test_vantaro_schema import load_schema

IMAGE = base.IMAGE
setUpModule = base.setUpModule
tearDownModule = base.tearDownModule

WRONG = ",wrongdata=400-402"
WRONG_FIRST = (400 - TRACK_START[1]) * SECTOR, (403 - TRACK_START[1]) * SECTOR


def track2_crc():
    return IMAGE["sums"][1]["crc32"]


# Each case: name, drive options, arguments, the AccurateRip database
# (None: not asked; "true": the image's sums; "other": track 2's sum of
# another pressing), exit status, the reads (None: none listed; else the
# verdict, each read's kind with whether it gave the disc's audio, the kept
# read), and the output folder's files: "exact" (the track), "first copy"
# (the first copy's audio, wrong in LBAs 400-402 only) or "any" (cue, log).
CASES = [
    ("a clean drive needs no re-read", "", ["--verify"], None, 0, None,
     {"track02.wav": "exact", "disc.cue": "any", "disc.log": "any"}),
    ("intermittent wrong data: the re-reads agree", WRONG + ",wrongreads=2", ["--verify"], None, 0,
     ("two reads agree", [("test", False), ("copy", False), ("test", True), ("copy", True)], 3),
     {"track02.wav": "exact", "disc.cue": "any", "disc.log": "any"}),
    ("a re-read agrees at once with an earlier one", WRONG + ",wrongreads=1", ["--verify"], None, 0,
     ("two reads agree", [("test", False), ("copy", True), ("test", True)], 2),
     {"track02.wav": "exact", "disc.cue": "any", "disc.log": "any"}),
    ("wrong data on every read: no file", WRONG, ["--verify", "--max-retries", "2"], None, 1,
     ("no two reads agree", [("test", False), ("copy", False)] * 3, 1), {}),
    ("wrong data on every read, kept as partial", WRONG, ["--verify", "--max-retries", "1", "--keep-partial"],
     None, 1, ("no two reads agree", [("test", False), ("copy", False)] * 2, 1),
     {"track02.partial.wav": "first copy", "disc.cue": "any", "disc.log": "any"}),
    ("no re-reads allowed", WRONG, ["--verify", "--max-retries", "0"], None, 1,
     ("no two reads agree", [("test", False), ("copy", False)], 1), {}),
    ("a copy AccurateRip matches is accepted", WRONG + ",wrongreads=1", ["--verify"], "true", 0,
     ("matches AccurateRip", [("test", False), ("copy", True)], 1),
     {"track02.wav": "exact", "disc.cue": "any", "disc.log": "any"}),
    ("without --verify an unmatched read is read again and matches", WRONG + ",wrongreads=1", [], "true", 0,
     ("matches AccurateRip", [("copy", False), ("re-read", True)], 1),
     {"track02.wav": "exact", "disc.cue": "any", "disc.log": "any"}),
    ("without --verify another pressing's second read agrees", "", [], "other", 0,
     ("two reads agree", [("copy", True), ("re-read", True)], 1),
     {"track02.wav": "exact", "disc.cue": "any", "disc.log": "any"}),
    ("without --verify a second read that differs fails the track", WRONG, [], "true", 1,
     ("no two reads agree", [("copy", False), ("re-read", False)], 0), {}),
]


def database(kind):
    sums = base.true_v2()
    if kind == "other":
        sums[1] ^= 0x5A5A
    return base.dbar_file(sums)


class VerifyReadsTest(base.RipTestBase):
    def run_case(self, case):
        name, drive, args, db, _, _, _ = case
        out = self.out(re.sub(r"\W+", "_", name))
        if db is None:
            return out, self.rip(out, "--track", "2", "--cddb", "off", "--no-accuraterip", "--json", *args,
                                 drive=drive)
        server = base.Server({base.dbar_path(): (200, database(db))})
        try:
            return out, self.rip(out, "--track", "2", "--cddb", "off", "--accuraterip-server", server.address,
                                 "--json", *args, drive=drive)
        finally:
            server.close()

    def test_reads_that_settle_a_track(self):
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            results = list(pool.map(self.run_case, CASES))
        for case, (out, result) in zip(CASES, results):
            name, _, args, db, status, reads, files = case
            with self.subTest(name):
                self.assertEqual(result.returncode, status, result.stderr)
                document = json.loads(result.stdout)
                self.assertEqual([e.message for e in load_schema().iter_errors(document)], [])
                track = document["tracks"][0]
                self.assertEqual(track["status"], "ok" if status == 0 else "error")
                self.check_folder(out, files, track)
                if reads is None:
                    self.assertNotIn("reads", track)
                    self.assertNotIn("reads,", result.stderr)
                    self.assertEqual(track["testCrc32"], "%08x" % track2_crc())
                else:
                    self.check_reads(reads, track, result.stderr, "--verify" in args)
                    if files:
                        with open(os.path.join(out, "disc.log")) as f:
                            self.check_log(f.read(), reads, track)

    def check_folder(self, out, files, track):
        self.assertEqual(sorted(os.listdir(out)) if os.path.isdir(out) else [], sorted(files))
        for file, kind in files.items():
            if kind == "any":
                continue
            self.assertEqual(track["file"], file)
            audio = wave_frames(os.path.join(out, file))
            disc = IMAGE["tracks"][1]
            if kind == "exact":
                self.assertEqual(audio, disc)
            else:
                first, end = WRONG_FIRST
                self.assertEqual((audio[:first], audio[end:]), (disc[:first], disc[end:]))
                self.assertTrue(all(a != b for a, b in zip(audio[first:end], disc[first:end])))
                self.assertEqual(track["crc32"], "%08x" % zlib.crc32(audio))

    def check_reads(self, reads, track, stderr, verify):
        verdict, kinds, kept = reads
        listed = track["reads"]
        self.assertEqual(listed["verdict"], verdict)
        self.assertEqual([(p["kind"], p["kept"]) for p in listed["passes"]],
                         [(k, i == kept) for i, (k, _) in enumerate(kinds)])
        crcs = [p["crc32"] for p in listed["passes"]]
        right = "%08x" % track2_crc()
        self.assertEqual([c == right for c in crcs], [r for _, r in kinds])
        if verdict == "no two reads agree":
            self.assertEqual(len(set(crcs)), len(crcs))
        self.assertEqual(track["crc32"], crcs[kept])
        if verify:
            self.assertIn("track 02: test and copy differ: test CRC32 %s, copy CRC32 %s\n" % (crcs[0], crcs[1]),
                          stderr)
        else:
            self.assertIn("track 02: not matched by AccurateRip; reading it again\n", stderr)
            self.assertIsNone(track["testCrc32"])
        for i in range(2 if verify else 1, len(crcs)):
            self.assertIn("track 02: read %d (%s): CRC32 %s\n" % (i + 1, kinds[i][0], crcs[i]), stderr)
        self.assertIn("track 02: %d reads, %s: read %d kept (CRC32 %s)\n" % (len(crcs), verdict, kept + 1,
                                                                           crcs[kept]), stderr)

    def check_log(self, log, reads, track):
        verdict, kinds, kept = reads
        lines = ["  Reads: %d, %s" % (len(kinds), verdict)]
        for i, p in enumerate(track["reads"]["passes"]):
            lines.append("    Read %d (%s): CRC32 %s%s%s" % (i + 1, p["kind"], p["crc32"].upper(),
                                                            ", AccurateRip match" if p["accurateRipMatch"] else "",
                                                            ", kept" if i == kept else ""))
        self.assertIn("\n".join(lines) + "\n  AccurateRip v1", log)
        self.assertIn("  File: %s\n" % track["file"], log)

    def test_one_seed_replays_the_same_reads(self):
        args = ["--verify", "--max-retries", "1"]
        first = self.rip(self.out("one"), "--track", "2", "--cddb", "off", "--no-accuraterip", *args,
                         drive=WRONG + ",seed=5")
        again = self.rip(self.out("two"), "--track", "2", "--cddb", "off", "--no-accuraterip", *args,
                         drive=WRONG + ",seed=5")
        other = self.rip(self.out("three"), "--track", "2", "--cddb", "off", "--no-accuraterip", *args,
                         drive=WRONG + ",seed=6")

        def crcs(result):
            return re.findall(r"CRC32 ([0-9a-f]{8})", result.stderr)

        self.assertEqual(len(set(crcs(first))), 4, first.stderr)  # the four reads
        self.assertEqual(crcs(first), crcs(again))
        self.assertNotEqual(crcs(first), crcs(other))


if __name__ == "__main__":
    unittest.main()
