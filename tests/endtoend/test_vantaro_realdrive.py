"""End-to-end tests of vantaro on drives the kernel interface presents as
real: kv_mock_sr puts /dev/srN nodes and their sysfs tree
(/sys/class/block/srN/device -> .../H:C:T:L, vendor, model, rev) in a umockdev
test bed and answers every SG_IO with a virtual drive, so the program's own
Linux backend (the sysfs scan, open(2), the SG_IO marshalling with its sense,
status, residual and errno) runs unchanged. No KV_DRIVES: the drives are
found by the scan, and named by their device paths.

The disc is the three-track image of test_vantaro; ripped audio is checked
against the image's bytes.
"""
import concurrent.futures
import glob
import grp
import os
import tempfile
import unittest

import test_vantaro
from test_vantaro import BIN, IMAGE, VANTARO, isolated_env, md5, ripped

MOCK_SR = os.path.join(BIN, "kv_mock_sr")
CUE = "cue:{cue}"
BAD = CUE + ",bad=400-402"


def setUpModule():
    test_vantaro.setUpModule()


def tearDownModule():
    test_vantaro.tearDownModule()


def run_on_drives(home, mock_args, *args, cwd=None, timeout=300):
    """vantaro ARGS on the mocked machine: mock_args are kv_mock_sr's own
    (--drive srN@H:C:T:L=SPEC, --gone, --open-error, --group)."""
    import subprocess
    fill = {"cue": IMAGE["cue"], "root": IMAGE["root"]}
    mock = [a.format(**fill) for a in mock_args]
    return subprocess.run([MOCK_SR, *mock, "--", VANTARO, *args], env=isolated_env(home), capture_output=True,
                          text=True, timeout=timeout, cwd=cwd or IMAGE["root"])


def columns(header, row):
    """The fields of a table row, cut where the header's words begin (a
    product name may hold blanks of its own)."""
    starts = [i for i, c in enumerate(header) if c != " " and (i == 0 or header[i - 1] == " ")]
    return [row[a:b].strip() for a, b in zip(starts, starts[1:] + [None])]


class RealDriveTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(dir=IMAGE["root"])
        self.out = os.path.join(self.home, "out")

    def rip(self, mock_args, *args):
        return run_on_drives(self.home, mock_args, "rip", "--output", self.out + "/", "--cddb", "off",
                             "--no-accuraterip", *args)

    def test_scan_lists_drives_on_hosts_0_2_and_6_with_their_fields(self):
        result = run_on_drives(self.home, [
            "--drive", "sr0@2:0:0:0=demo,vendor=HL-DT-ST,product=DVDRAM GH24NSD1,revision=LG00",
            "--drive", "sr1@0:0:1:0=empty,vendor=PLEXTOR,product=DVDR   PX-760A,revision=1.07",
            "--drive", "sr2@6:0:0:0=empty,vendor=ASUS,product=SDRW-08D2S-U,revision=B901"], "drives")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0].split(), ["#", "letter", "device", "vendor", "product", "revision", "address"])
        rows = lines[1:]
        self.assertEqual(len(rows), 3, result.stdout)
        # Ports are the hosts compacted (0 -> 0, 2 -> 1, 6 -> 2); the
        # component lists the drives by adapter.
        expected = [("/dev/sr1", "PLEXTOR", "DVDR   PX-760A", "1.07", "0:1:0"),
                    ("/dev/sr0", "HL-DT-ST", "DVDRAM GH24NSD1", "LG00", "1:0:0"),
                    ("/dev/sr2", "ASUS", "SDRW-08D2S-U", "B901", "2:0:0")]
        for row, (device, vendor, product, revision, address) in zip(rows, expected):
            with self.subTest(device):
                self.assertEqual(columns(lines[0], row)[2:], [device, vendor, product, revision, address], row)

    def test_two_channels_of_one_host_are_both_listed(self):
        result = run_on_drives(self.home, ["--drive", "sr0@4:0:0:0=empty", "--drive", "sr1@4:1:0:0=empty"],
                               "drives")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("/dev/sr0", result.stdout)
        self.assertIn("/dev/sr1", result.stdout)

    def test_toc_over_sg_io(self):
        result = run_on_drives(self.home, ["--drive", "sr0@2:0:0:0=" + CUE], "toc", "--drive", "/dev/sr0",
                               "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        import json
        document = json.loads(result.stdout)
        self.assertEqual([(t["number"], t["start"], t["length"]) for t in document["tracks"]],
                         [(1, 0, 300), (2, 300, 450), (3, 750, 337)])
        self.assertEqual(document["leadOut"], 1087)
        self.assertEqual(document["ids"]["cddb"], "%08x" % 0x0b000e03)

    def test_rip_over_sg_io_is_exact(self):
        result = self.rip(["--drive", "sr0@2:0:0:0=" + CUE + ",jitter=6,anchored,seed=7"], "--drive",
                          "/dev/sr0", "--preset", "SECURE")
        self.assertEqual(result.returncode, 0, result.stderr)
        for n in (1, 2, 3):
            self.assertEqual(md5(ripped(os.path.join(self.out, "track0%d.wav" % n))),
                             md5(IMAGE["tracks"][n - 1]))

    def test_drive_named_by_a_symlink_or_by_number(self):
        mock = ["--drive", "sr0@0:0:0:0=empty", "--drive", "sr1@1:0:0:0=" + CUE, "--link", "cdrom=sr1"]
        for drive in ("/dev/sr1", "/dev/cdrom", "2"):
            with self.subTest(drive):
                result = run_on_drives(self.home, mock, "id", "--drive", drive)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.strip(), "%08x" % 0x0b000e03)

    def test_a_device_path_that_is_no_drive_is_refused(self):
        result = run_on_drives(self.home, ["--drive", "sr0@0:0:0:0=" + CUE], "toc", "--drive", "/dev/sr7")
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertIn("/dev/sr7 is not a CD drive found here", result.stderr)
        self.assertIn("/dev/sr0", result.stderr)


# The honest pipeline's faults over SG_IO: name, kv_mock_sr arguments, rip
# arguments, exit status, texts on stderr, files (as test_vantaro's table).
CASES = [
    ("clean rip", ["--drive", "sr0@2:0:0:0=" + CUE], [], 0, ["ripped 3 of 3 tracks complete, 0 sectors lost"],
     {"track01.wav": "exact", "track02.wav": "exact", "track03.wav": "exact"}),
    ("unreadable sectors, default stop", ["--drive", "sr0@2:0:0:0=" + BAD], ["--retries", "1"], 1,
     ["track 02: unreadable at", ", stopped:", "ripped 2 of 3 tracks complete, 1 failed"],
     {"track01.wav": "exact", "track02.wav": "absent", "track03.wav": "exact"}),
    ("unreadable sectors, cut", ["--drive", "sr0@2:0:0:0=" + BAD], ["--track", "2", "--on-error", "cut",
                                                                   "--retries", "1"], 1,
     ["sectors unreadable at", ", cut"], {"track02.wav": "cut"}),
    ("unreadable sectors, silence", ["--drive", "sr0@2:0:0:0=" + BAD],
     ["--track", "2", "--on-error", "silence", "--retries", "1"], 1, ["sectors unreadable at", ", silenced"],
     {"track02.wav": "silenced"}),
    ("wrong data under PARANOID", ["--drive", "sr0@2:0:0:0=" + CUE + ",wrongdata=400-400"],
     ["--track", "2", "--preset", "PARANOID", "--retries", "1"], 1, [", stopped:"], {"track02.wav": "absent"}),
    ("becoming ready when the rip begins", ["--drive", "sr0@2:0:0:0=" + CUE + ",notready=0-2500"],
     ["--track", "1"], 0, ["is becoming ready; waiting"], {"track01.wav": "exact"}),
    ("empty drive", ["--drive", "sr0@2:0:0:0=empty"], [], 3, ["no disc in drive"], {}),
    ("unreadable table of contents", ["--drive", "sr0@2:0:0:0=" + CUE + ",failtoc=100"], [], 3,
     ["table of contents", "cannot be read"], {}),
    ("disc removed mid-rip", ["--drive", "sr0@2:0:0:0=" + CUE + ",removeat=4500"], ["--speed", "1"], 1,
     [", stopped:"],
     {"track01.wav": "exact-if-there", "track02.wav": "exact-if-there", "track03.wav": "absent"}),
]


# A group the test may give the node, whoever runs it.
GROUP = grp.getgrgid(os.getgid()).gr_name
DRIVE = ["--drive", "sr0@2:0:0:0=" + CUE]

# Errors of a real device: name, kv_mock_sr arguments, vantaro arguments
# (rip ones get the output folder), exit status, texts on stderr, files.
DEVICE_ERRORS = [
    ("permission denied, named drive", DRIVE + ["--open-error", "sr0=EACCES", "--group", "sr0=" + GROUP],
     ["toc", "--drive", "/dev/sr0"], 3,
     ["cannot open /dev/sr0: permission denied", "group '%s'" % GROUP, "usermod -aG %s $USER" % GROUP], {}),
    ("permission denied, first drive", DRIVE + ["--open-error", "sr0=EACCES", "--group", "sr0=" + GROUP],
     ["rip"], 3, ["cannot open /dev/sr0: permission denied", "group '%s'" % GROUP], {"track01.wav": "absent"}),
    ("no medium", DRIVE + ["--open-error", "sr0=ENOMEDIUM"], ["toc"], 3, ["no disc in /dev/sr0"], {}),
    ("busy", DRIVE + ["--open-error", "sr0=EBUSY"], ["rip", "--drive", "/dev/sr0"], 3,
     ["/dev/sr0 is busy: another program holds the drive"], {"track01.wav": "absent"}),
    ("unplugged mid-rip", DRIVE + ["--gone", "sr0@120=ENODEV"], ["rip"], 1,
     ["track 02: unreadable at", "/dev/sr0 is gone", "track 03: not ripped",
      "ripped 1 of 3 tracks complete, 2 failed"],
     {"track01.wav": "exact", "track02.wav": "absent", "track03.wav": "absent"}),
    ("I/O errors mid-rip", DRIVE + ["--gone", "sr0@120=EIO"], ["rip"], 1,
     ["/dev/sr0 answers with I/O errors", "track 03: not ripped"],
     {"track01.wav": "exact", "track03.wav": "absent"}),
    ("host time-out mid-rip", DRIVE + ["--gone", "sr0@120=TIMEOUT"], ["rip"], 1,
     ["/dev/sr0 does not answer", "host status time-out", "track 03: not ripped"],
     {"track01.wav": "exact", "track03.wav": "absent"}),
    ("unexpected sense key mid-rip", DRIVE + ["--sense", "sr0@120=04/44/00"], ["rip"], 1,
     ["/dev/sr0 reports HARDWARE ERROR (sense 04/44/00)", "track 03: not ripped"],
     {"track01.wav": "exact", "track03.wav": "absent"}),
    ("disc taken out mid-rip", ["--drive", "sr0@2:0:0:0=" + CUE + ",removeat=4500"], ["rip", "--speed", "1"], 1,
     ["the disc left /dev/sr0", "not ripped"], {"track03.wav": "absent"}),
]


class DeviceErrorTest(unittest.TestCase):
    check_file = test_vantaro.RipCaseTest.check_file

    def run_case(self, case):
        _, mock, args, _, _, _ = case
        home = tempfile.mkdtemp(dir=IMAGE["root"])
        out = os.path.join(home, "out")
        if args[0] == "rip":
            args = args + ["--cddb", "off", "--no-accuraterip", "--output", out + "/"]
        return run_on_drives(home, mock, *args), out

    def test_table_of_device_errors(self):
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            runs = list(pool.map(self.run_case, DEVICE_ERRORS))
        for case, (result, out) in zip(DEVICE_ERRORS, runs):
            name, _, _, status, texts, files = case
            with self.subTest(name):
                self.assertEqual(result.returncode, status, result.stderr)
                for text in texts:
                    self.assertIn(text, result.stderr)
                for file, want in files.items():
                    self.check_file(file, os.path.join(out, file), want, result.stderr)
                # The tracks after the drive went away are not retried one by one.
                self.assertLessEqual(result.stderr.count("retries 5"), 1, result.stderr)


class GoneDriveReportTest(unittest.TestCase):
    def test_the_documents_name_the_tracks_a_gone_drive_left(self):
        home = tempfile.mkdtemp(dir=IMAGE["root"])
        out = os.path.join(home, "out")
        result = run_on_drives(home, DRIVE + ["--gone", "sr0@120=ENODEV"], "rip", "--json", "--cddb", "off",
                               "--no-accuraterip", "--output", out + "/")
        self.assertEqual(result.returncode, 1, result.stderr)
        import json
        document = json.loads(result.stdout)
        self.assertEqual(document["status"], "errors")
        tracks = {t["number"]: t for t in document["tracks"]}
        self.assertEqual(sorted(tracks), [1, 2, 3])
        self.assertEqual(tracks[1]["status"], "ok")
        self.assertEqual(tracks[3]["status"], "error")
        self.assertIn("not ripped", tracks[3]["problem"])
        with open(os.path.join(out, "disc.log"), encoding="utf-8") as f:
            self.assertIn("not ripped: the drive no longer answers", f.read())


class RealDriveCaseTest(unittest.TestCase):
    check_file = test_vantaro.RipCaseTest.check_file

    def run_case(self, case):
        _, mock, args, _, _, _ = case
        home = tempfile.mkdtemp(dir=IMAGE["root"])
        out = os.path.join(home, "out")
        argv = ["rip", "--drive", "/dev/sr0", "--cddb", "off", "--no-accuraterip", "--output", out + "/", *args]
        return run_on_drives(home, mock, *argv), out

    def test_table_of_faults_over_sg_io(self):
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            runs = list(pool.map(self.run_case, CASES))
        for case, (result, out) in zip(CASES, runs):
            name, _, _, status, texts, files = case
            with self.subTest(name):
                self.assertEqual(result.returncode, status, result.stderr)
                for text in texts:
                    self.assertIn(text, result.stderr)
                for file, want in files.items():
                    self.check_file(file, os.path.join(out, file), want, result.stderr)
                parts = glob.glob(os.path.join(out, "**", ".*.part*"), recursive=True)
                parts += glob.glob(os.path.join(out, "**", ".*.grab*"), recursive=True)
                self.assertEqual(parts, [])


if __name__ == "__main__":
    unittest.main()
