"""End-to-end tests of the drive tools: `offset find` on virtual drives with
a constant read offset against a loopback AccurateRip database made from
the image's true sums (tests/tools/accuraterip_oracle.py), the per-drive
settings it stores and `rip` uses, and `analyze` on drives with and without
a cache, over-read and C2 pointers.

The image is test_vantaro_rip's: three audio tracks at LBAs 0, 300 and 750
(lead-out 1087). The search reads track 2 first (the only one with a track
on both sides), then the shortest others.
"""
import concurrent.futures
import json
import os
import unittest

import test_vantaro_rip as image
from test_vantaro import run_vantaro
from test_vantaro_schema import dbar, load_schema

DRIVE_NAME = "KESTSIM Virtual CD-ROM 1.00"  # the virtual drive's INQUIRY texts


def setUpModule():
    image.setUpModule()


def tearDownModule():
    image.tearDownModule()


def true_v1():
    return [s["v1"] for s in image.IMAGE["sums"]]


def database(v1, v2):
    """Two pressings' worth of submissions, as the real database holds them:
    one response of v1 sums (what the one-pass search finds), one of v2."""
    return image.dbar_file(v1, confidence=5) + image.dbar_file(v2, confidence=7)


def data_first_cue(home):
    """A Mode 1 track of 300 sectors, then the image's three audio tracks."""
    root = os.path.join(home, "datafirst")
    os.makedirs(root)
    with open(os.path.join(root, "disc.bin"), "wb") as f:
        f.write(bytes(300 * image.SECTOR) + b"".join(image.IMAGE["tracks"]))
    with open(os.path.join(root, "disc.cue"), "w") as f:
        f.write('FILE "disc.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n')
        for i, lba in enumerate(image.TRACK_START):
            lba += 300
            f.write("  TRACK %02d AUDIO\n    INDEX 01 %02d:%02d:%02d\n" % (i + 2, lba // 4500, lba // 75 % 60, lba % 75))
    return os.path.join(root, "disc.cue")


class DriveToolsBase(unittest.TestCase):
    validator = None

    @classmethod
    def setUpClass(cls):
        cls.validator = load_schema()

    def setUp(self):
        self.home = image.tempfile.mkdtemp(dir=image.IMAGE["root"])

    def drive(self, extra=""):
        return "cue:" + image.IMAGE["cue"] + ",timing=0" + extra

    def run_in(self, home, *args):
        return run_vantaro(home, *args, timeout=300)

    def settings_file(self, home):
        return os.path.join(home, "config", "kestvantaro", "drives.json")

    def stored(self, home):
        with open(self.settings_file(home)) as f:
            return json.load(f)

    def assertValid(self, document):
        errors = [e.message for e in self.validator.iter_errors(document)]
        self.assertEqual(errors, [], document)


class OffsetFindTest(DriveToolsBase):
    def find_and_rip(self, offset, server):
        home = os.path.join(self.home, "offset%d" % offset)
        os.makedirs(home)
        drive = self.drive(",offset=%d" % offset)
        found = self.run_in(home, "offset", "find", "--drive", drive, "--accuraterip-server", server.address,
                            "--json")
        ripped = self.run_in(home, "rip", "--drive", drive, "--format", "raw", "--cddb", "off", "--json",
                             "--accuraterip-server", server.address, "--output", os.path.join(home, "out") + "/")
        return home, found, ripped

    def test_finds_stores_and_rips_with_each_offset(self):
        offsets = [-1234, -6, 0, 6, 102, 667, 1776]
        server = image.Server({image.dbar_path(): (200, database(true_v1(), image.true_v2()))})
        try:
            with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
                results = list(pool.map(lambda n: self.find_and_rip(n, server), offsets))
        finally:
            server.close()
        for offset, (home, found, ripped) in zip(offsets, results):
            with self.subTest(offset=offset):
                self.assertEqual(found.returncode, 0, found.stderr)
                document = json.loads(found.stdout)
                self.assertValid(document)
                self.assertEqual(document["readOffset"], offset)
                self.assertEqual([t["number"] for t in document["tracks"]], [2, 1])
                self.assertEqual(document["tracks"][0]["version"], 2)
                self.assertIn("tracks 02 and 01 agree at %+d" % offset, found.stderr)
                self.assertIn("stored for " + DRIVE_NAME, found.stderr)
                self.assertEqual(self.stored(home)["drives"],
                                 [{"vendor": "KESTSIM", "product": "Virtual CD-ROM", "revision": "1.00",
                                   "readOffset": offset}])
                # The rip that follows, without --offset, takes it and matches.
                self.assertEqual(ripped.returncode, 0, ripped.stderr)
                self.assertIn("Read offset: %+d (stored for %s)" % (offset, DRIVE_NAME), ripped.stderr)
                rip = json.loads(ripped.stdout)
                self.assertValid(rip)
                self.assertEqual((rip["readOffset"], rip["readOffsetSource"]), (offset, "stored"))
                for track in rip["tracks"]:
                    self.assertEqual(track["accurateRip"]["verdict"]["status"], "matched", track)
                with open(os.path.join(home, "out", "disc.log")) as f:
                    log = f.read()
                self.assertIn("Read offset: %d samples (stored for %s)\n" % (offset, DRIVE_NAME), log)
                self.assertIn("Drive features: not analysed\n", log)

    def test_prints_the_offset_without_json(self):
        server = image.Server({image.dbar_path(): (200, database(true_v1(), image.true_v2()))})
        try:
            result = self.run_in(self.home, "offset", "find", "--drive", self.drive(",offset=6"),
                                 "--accuraterip-server", server.address)
        finally:
            server.close()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "read offset: +6\n")

    def test_a_damaged_first_track_hands_over_to_the_others(self):
        # Track 2, read first, has sectors no read gets; tracks 1 and 3 agree.
        server = image.Server({image.dbar_path(): (200, database(true_v1(), image.true_v2()))})
        try:
            result = self.run_in(self.home, "offset", "find", "--drive", self.drive(",offset=102,bad=400-404"),
                                 "--accuraterip-server", server.address)
        finally:
            server.close()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("track 02: sectors ", result.stderr)
        self.assertIn("cannot be read (sense 03/11/00); trying another track", result.stderr)
        self.assertIn("tracks 01 and 03 agree at +102", result.stderr)
        self.assertEqual(self.stored(self.home)["drives"][0]["readOffset"], 102)

    def test_nothing_found_ends_with_exit_3_and_a_line(self):
        wrong = [s ^ 0x5A5A for s in true_v1()]
        cases = [  # name, drive, database replies, the line, asked --track
            ("one audio track", "gen:tracks=1,len=300,timing=0", {}, "the disc has one audio track", None),
            ("a disc the database does not know", self.drive(",offset=6"), {},
             "the AccurateRip database does not know this disc", None),
            ("no shift that matches", self.drive(",offset=6"),
             {image.dbar_path(): (200, database(wrong, wrong))},
             "no read offset within +-3000 samples matches the database on two tracks", None),
            # Only track 2 holds its true sums: one track alone never decides.
            ("one track matches", self.drive(",offset=6"),
             {image.dbar_path(): (200, database([wrong[0], true_v1()[1], wrong[2]], wrong))},
             "no read offset within +-3000 samples matches the database on two tracks", None),
        ]
        for name, drive, replies, line, _ in cases:
            with self.subTest(name):
                home = os.path.join(self.home, name.replace(" ", "-"))
                os.makedirs(home)
                server = image.Server(replies)
                try:
                    result = self.run_in(home, "offset", "find", "--drive", drive, "--accuraterip-server",
                                         server.address, "--json")
                finally:
                    server.close()
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertIn("vantaro: " + line, result.stderr)
                document = json.loads(result.stdout)
                self.assertValid(document)
                self.assertEqual((document["command"], document["exitStatus"]), ("offset find", 3))
                self.assertIn(line, document["error"])
                self.assertFalse(os.path.exists(self.settings_file(home)))

    def test_a_track_over_half_an_hour_is_not_searched(self):
        # Its window would hold 318 MB; the others are searched (and match nothing here).
        drive = "gen:tracks=3,len=300:135001:300,timing=0"
        ids = json.loads(self.run_in(self.home, "id", "--drive", drive, "--json").stdout)
        path, body = dbar(ids["accurateRip"], [1, 2, 3])
        server = image.Server({path: (200, body)})
        try:
            result = self.run_in(self.home, "offset", "find", "--drive", drive, "--accuraterip-server",
                                 server.address)
        finally:
            server.close()
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertIn("track 02: over half an hour; not searched\n", result.stderr)
        self.assertIn("track 01: no shift within +-3000 samples matches the database\n", result.stderr)
        self.assertIn("track 03: no shift within +-3000 samples matches the database\n", result.stderr)

    def test_a_data_track_first_is_not_read_as_audio(self):
        # The first audio track's window stops at its start.
        drive = "cue:" + data_first_cue(self.home) + ",timing=0,offset=6"
        ids = json.loads(self.run_in(self.home, "id", "--drive", drive, "--json").stdout)
        path, v1 = dbar(ids["accurateRip"], true_v1())
        _, v2 = dbar(ids["accurateRip"], image.true_v2())
        server = image.Server({path: (200, v1 + v2)})
        try:
            result = self.run_in(self.home, "offset", "find", "--drive", drive, "--accuraterip-server",
                                 server.address)
        finally:
            server.close()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("cannot be read", result.stderr)
        self.assertIn("tracks 03 and 02 agree at +6", result.stderr)

    def test_track_chooses_the_first_track_read(self):
        server = image.Server({image.dbar_path(): (200, database(true_v1(), image.true_v2()))})
        try:
            result = self.run_in(self.home, "offset", "find", "--drive", self.drive(",offset=-6"), "--track", "3",
                                 "--accuraterip-server", server.address)
            beyond = self.run_in(self.home, "offset", "find", "--drive", self.drive(), "--track", "4",
                                 "--accuraterip-server", server.address)
        finally:
            server.close()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("tracks 03 and 01 agree at -6", result.stderr)
        self.assertEqual(beyond.returncode, 2, beyond.stderr)
        self.assertIn("the disc has 3 audio tracks", beyond.stderr)


class StoredSettingsTest(DriveToolsBase):
    def write_settings(self, text):
        os.makedirs(os.path.dirname(self.settings_file(self.home)), exist_ok=True)
        with open(self.settings_file(self.home), "w") as f:
            f.write(text)

    def rip(self, *args, extra=""):
        return self.run_in(self.home, "rip", "--drive", self.drive(extra), "--track", "2", "--format", "raw",
                           "--cddb", "off", "--no-accuraterip", "--output", os.path.join(self.home, "out") + "/",
                           "--overwrite", *args)

    def test_offset_overrides_the_stored_one_for_the_run(self):
        self.write_settings(json.dumps({"schema": 1, "drives": [
            {"vendor": "KESTSIM", "product": "Virtual CD-ROM", "revision": "1.00", "readOffset": 6}]}))
        result = self.rip("--offset", "0", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Read offset: +0 (--offset; +6 is stored for %s)" % DRIVE_NAME, result.stderr)
        document = json.loads(result.stdout)
        self.assertEqual((document["readOffset"], document["readOffsetSource"]), (0, "option"))
        with open(os.path.join(self.home, "out", "disc.log")) as f:
            self.assertIn("Read offset: 0 samples (--offset; +6 is stored for %s)\n" % DRIVE_NAME, f.read())
        # Another drive model's offset is not this drive's.
        self.write_settings(json.dumps({"schema": 1, "drives": [
            {"vendor": "PLEXTOR", "product": "Virtual CD-ROM", "revision": "1.00", "readOffset": 6}]}))
        result = self.rip("--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout)["readOffsetSource"], "default")
        self.assertNotIn("Read offset:", result.stderr)

    def test_a_damaged_settings_file_gives_one_line_and_is_left_alone(self):
        cases = [
            ("not JSON", "{\"schema\": 1, \"drives\": [", "not JSON"),
            ("an offset out of range", json.dumps({"schema": 1, "drives": [
                {"vendor": "KESTSIM", "product": "Virtual CD-ROM", "revision": "1.00", "readOffset": 99999}]}),
             "a read offset that is no whole number within +-5000"),
            ("another schema", json.dumps({"schema": 7, "drives": []}), "not a drive settings file of schema 1"),
            ("too deep", "[" * 100000 + "]" * 100000, "not JSON"),
            ("too large", " " * (2 << 20), "larger than 1 MiB"),
        ]
        for name, text, problem in cases:
            with self.subTest(name):
                self.write_settings(text)
                result = self.rip()
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(problem, result.stderr)
                self.assertEqual(result.stderr.count("drive settings " + self.settings_file(self.home)), 1,
                                 result.stderr)
                server = image.Server({image.dbar_path(): (200, database(true_v1(), image.true_v2()))})
                try:
                    found = self.run_in(self.home, "offset", "find", "--drive", self.drive(",offset=6"),
                                        "--accuraterip-server", server.address)
                finally:
                    server.close()
                # Found, but the file that cannot be read is not replaced.
                self.assertEqual(found.returncode, 1, found.stderr)
                self.assertIn("read offset: +6", found.stdout)
                self.assertIn("vantaro: the offset is not stored:", found.stderr)
                with open(self.settings_file(self.home)) as f:
                    self.assertEqual(f.read(), text)


class AnalyzeTest(DriveToolsBase):
    # The cache test times reads, so these drives charge time (real time:
    # a few seconds a run). A drive that charges none (timing=0) is left to
    # the unit test of the rules: on a loaded machine its untimed reads may
    # take as long as a disc read.
    def analyze(self, name, extra):
        home = os.path.join(self.home, name)
        os.makedirs(home)
        result = self.run_in(home, "analyze", "--drive", "cue:" + image.IMAGE["cue"] + extra, "--json")
        return home, result

    def test_tells_drives_apart(self):
        cases = [  # name, drive options, expected features
            ("plain", "", {"cache": "no", "cacheFlushDefeats": "unknown", "leadIn": "no", "leadOut": "no",
                           "c2": "untested"}),
            ("cache, over-read, exact C2", ",cache=64,overread=10,c2=exact,wrongdata=20-21",
             {"cache": "yes", "cacheFlushDefeats": "yes", "leadIn": "yes", "leadOut": "yes", "c2": "accurate"}),
            ("blind C2 with wrong data", ",c2=blind,wrongdata=20-21",
             {"cache": "no", "cacheFlushDefeats": "unknown", "leadIn": "no", "leadOut": "no", "c2": "blind"}),
            ("no C2", ",c2=none", {"cache": "no", "cacheFlushDefeats": "unknown", "leadIn": "no",
                                   "leadOut": "no", "c2": "not-returned"}),
        ]
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            results = list(pool.map(lambda c: self.analyze(c[0].replace(" ", "-").replace(",", ""), c[1]), cases))
        for (name, _, expected), (home, result) in zip(cases, results):
            with self.subTest(name):
                self.assertEqual(result.returncode, 0, result.stderr)
                document = json.loads(result.stdout)
                self.assertValid(document)
                features = dict(document["features"])
                self.assertRegex(features.pop("analysed"), r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC$")
                self.assertEqual(features, expected)
                self.assertEqual(self.stored(home)["drives"][0]["features"], document["features"])

    def test_a_flush_that_reads_data_leaves_the_cache(self):
        # LBA 0 is the data track's: PARANOID's flush read of it fails, and
        # the cache keeps the block, which analyze says rather than assumes.
        cue = data_first_cue(self.home)
        result = self.run_in(self.home, "analyze", "--drive", "cue:" + cue + ",cache=64", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        features = json.loads(result.stdout)["features"]
        self.assertEqual((features["cache"], features["cacheFlushDefeats"]), ("yes", "no"))

    def test_the_rip_log_tells_the_features_and_offset_find_keeps_them(self):
        home, result = self.analyze("analysed", ",cache=64,overread=10")
        self.assertEqual(result.returncode, 0, result.stderr)
        text = self.run_in(home, "analyze", "--drive", "cue:" + image.IMAGE["cue"] + ",cache=64,overread=10")
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertIn("cache: caches audio; PARANOID's flush (a read at LBA 0) defeats it\n", text.stdout)
        self.assertIn("over-read: lead-in yes, lead-out yes\n", text.stdout)
        self.assertIn("C2 pointers: returned (accuracy not tested)\n", text.stdout)
        server = image.Server({image.dbar_path(): (200, database(true_v1(), image.true_v2()))})
        try:
            found = self.run_in(home, "offset", "find", "--drive", self.drive(",offset=6"),
                                "--accuraterip-server", server.address)
        finally:
            server.close()
        self.assertEqual(found.returncode, 0, found.stderr)
        entry = self.stored(home)["drives"][0]
        self.assertEqual((entry["readOffset"], entry["features"]["cache"]), (6, "yes"))
        out = os.path.join(home, "out")
        ripped = self.run_in(home, "rip", "--drive", self.drive(",offset=6"), "--track", "2", "--format", "raw",
                             "--cddb", "off", "--no-accuraterip", "--json", "--output", out + "/")
        self.assertEqual(ripped.returncode, 0, ripped.stderr)
        self.assertEqual(json.loads(ripped.stdout)["driveFeatures"], entry["features"])
        log_file = os.path.join(out, "disc.log")
        with open(log_file) as f:
            log = f.read()
        self.assertIn("Drive features: cache: caches audio; PARANOID's flush (a read at LBA 0) defeats it; "
                      "over-read: lead-in yes, lead-out yes; C2 pointers: returned (accuracy not tested) "
                      "(analysed %s)\n" % entry["features"]["analysed"], log)
        verified = self.run_in(home, "verify-log", log_file)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)


if __name__ == "__main__":
    unittest.main()
