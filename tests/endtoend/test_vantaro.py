"""End-to-end tests of the vantaro program on virtual drives.

Every run is the built program in its own state, registry and Windows
folders, on a demo disc or on a small CUE/BIN image written here, and what it
ripped is compared with the disc's own bytes. Most situations are one row of
the table in RipCaseTest: the drive, the arguments, the exit status, the
lines the program must print and the files that must (and must not) be on
disk afterwards.
"""
import concurrent.futures
import fcntl
import glob
import hashlib
import http.server
import os
import resource
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import wave

BIN = os.environ.get("KV_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/asan/bin"))
VANTARO = os.path.join(BIN, "vantaro")
DISC_DUMP = os.path.join(BIN, "disc_dump")

SECTOR = 2352
# Image layout: three audio tracks of 300, 450 and 337 sectors (the last
# one 4 s 37 f, not whole seconds), each a different deterministic pattern
# with no all-zero sector. Track 2 starts at LBA 300, track 3 at LBA 750.
TRACK_SECTORS = [300, 450, 337]
TRACK_START = [0, 300, 750]


def track_bytes(index, sectors):
    out = bytearray()
    for s in range(sectors):
        for i in range(588):
            n = s * 588 + i
            left = ((n * (index + 3) * 37) % 65536) - 32768
            right = ((n * (index + 5) * 91 + 12345) % 65536) - 32768
            out += struct.pack("<hh", left, right)
    return bytes(out)


def md5(data):
    return hashlib.md5(data).hexdigest()


def wave_frames(path):
    with wave.open(path, "rb") as w:
        assert w.getnchannels() == 2 and w.getsampwidth() == 2 and w.getframerate() == 44100
        return w.readframes(w.getnframes())


IMAGE = {}


def write_cue(path, bin_name):
    with open(path, "w") as f:
        f.write('FILE "%s" BINARY\n' % bin_name)
        for i, start in enumerate(TRACK_START):
            f.write("  TRACK %02d AUDIO\n" % (i + 1))
            f.write("    INDEX 01 %02d:%02d:%02d\n" % (start // 4500, start // 75 % 60, start % 75))


def setUpModule():
    root = tempfile.mkdtemp(prefix="vantaro-e2e-")
    tracks = [track_bytes(i, n) for i, n in enumerate(TRACK_SECTORS)]
    with open(os.path.join(root, "disc.bin"), "wb") as f:
        for t in tracks:
            f.write(t)
    cue = os.path.join(root, "disc.cue")
    write_cue(cue, "disc.bin")
    write_cue(os.path.join(root, "nobin.cue"), "missing.bin")
    with open(os.path.join(root, "data.cue"), "w") as f:
        f.write('FILE "disc.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n')
    IMAGE.update(root=root, tracks=tracks, cue=cue)


def tearDownModule():
    shutil.rmtree(IMAGE["root"], ignore_errors=True)


# A loopback port nothing listens on (the discard service's).
NO_PROXY_HERE = "http://127.0.0.1:9"


def isolated_env(home):
    """The program's state, registry, configuration and Windows folders inside home, and no
    way out to the web: every request but those to the tests' own loopback
    servers goes to a proxy that is not there, so the public metadata
    services are never asked."""
    env = dict(os.environ)
    env.update({
        "KV_STATE_DIR": os.path.join(home, "state"),
        "KV_REGISTRY_FILE": os.path.join(home, "registry.txt"),
        "KV_WINDOWS_DIR": os.path.join(home, "windows"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "KV_DRIVES": "",
        "http_proxy": NO_PROXY_HERE,
        "https_proxy": NO_PROXY_HERE,
        "no_proxy": "127.0.0.1,localhost",
    })
    return env


def run_vantaro(home, *args, cwd=None, timeout=600):
    return subprocess.run([VANTARO, *args], env=isolated_env(home), capture_output=True, text=True,
                          timeout=timeout, cwd=cwd)


def ripped(path):
    """The samples of a ripped file, WAVE or raw."""
    if path.endswith(".wav"):
        return wave_frames(path)
    with open(path, "rb") as f:
        return f.read()


def lba_range(track, first, last):
    """Bytes of track (1-based) sectors first..last given as disc LBAs."""
    start = TRACK_START[track - 1]
    return (first - start) * SECTOR, (last - start + 1) * SECTOR


CUE = "cue:{cue}"
# Track 2, LBAs 400-402 unreadable: the whole block that holds them is lost.
BAD = CUE + ",bad=400-402"

# Each case: name, drive spec, arguments, exit status, texts stderr must
# hold, files: name -> "exact" (equals the disc), "absent", "exact-if-there",
# "prefix" (the disc's audio up to where it stopped), "cut" (the disc's audio
# with one stretch left out), "short" (shorter by the sectors reported) or
# "silenced" (the disc's audio with zeros where reported). Every case also checks that no part file is left.
CASES = [
    ("clean rip of every track", CUE, [], 0, ["ripped 3 of 3 tracks complete, 0 sectors lost"],
     {"track01.wav": "exact", "track02.wav": "exact", "track03.wav": "exact"}),
    ("unreadable sectors, default stop", BAD, ["--retries", "1"], 1,
     ["track 02: unreadable at", ", stopped:", "ripped 2 of 3 tracks complete, 1 failed"],
     {"track01.wav": "exact", "track02.wav": "absent", "track03.wav": "exact"}),
    ("unreadable sectors, stop, partial kept", BAD, ["--track", "2", "--keep-partial", "--retries", "1"], 1,
     ["the partial file is kept as"],
     {"track02.wav": "absent", "track02.partial.wav": "prefix"}),
    ("unreadable sectors, cut", BAD, ["--track", "2", "--on-error", "cut", "--retries", "1"], 1,
     ["sectors unreadable at", ", cut", "1 with audio missing or replaced"],
     {"track02.wav": "cut"}),
    ("unreadable sectors, silence", BAD, ["--track", "2", "--on-error", "silence", "--retries", "1"], 1,
     ["sectors unreadable at", ", silenced", "1 with audio missing or replaced"],
     {"track02.wav": "silenced"}),
    ("unreadable sectors, cut, no retries", BAD, ["--track", "2", "--on-error", "cut", "--retries", "0"], 1,
     ["sectors unreadable (where: not known without retries), cut"], {"track02.wav": "cut"}),
    ("wrong data under PARANOID, default stop", CUE + ",wrongdata=400-400",
     ["--track", "2", "--preset", "PARANOID", "--retries", "1"], 1, [", stopped:"], {"track02.wav": "absent"}),
    ("wrong data under PARANOID, cut", CUE + ",wrongdata=400-400",
     ["--track", "2", "--preset", "PARANOID", "--retries", "1", "--on-error", "cut"], 1, [", cut"],
     {"track02.wav": "short"}),
    ("becoming ready when the rip begins", CUE + ",notready=0-2500", ["--track", "1"], 0,
     ["is becoming ready; waiting"], {"track01.wav": "exact"}),
    ("a while not ready, then readable again", CUE + ",notready=4500-5000,timing=1",
     ["--track", "1", "--speed", "1"], 0, ["ripped 1 of 1 tracks complete, 0 sectors lost"],
     {"track01.wav": "exact"}),
    ("not ready mid-track for good", CUE + ",notready=4500-900000", ["--track", "1", "--speed", "1"], 1,
     [", stopped:"], {"track01.wav": "absent"}),
    ("disc removed mid-rip", CUE + ",removeat=4500", ["--speed", "1"], 1, [", stopped:"],
     {"track01.wav": "exact-if-there", "track02.wav": "exact-if-there", "track03.wav": "absent"}),
    ("raw format", CUE, ["--track", "3", "--format", "raw"], 0, [], {"track03.raw": "exact"}),
    ("one track into a named file", CUE, ["--track", "2", "--output", "{out}/song.wav"], 0, [],
     {"song.wav": "exact"}),
    ("a named file for several tracks is refused", CUE, ["--output", "{out}/song.wav"], 2,
     ["is a file name, but 3 tracks are to be ripped"], {"song.wav": "absent"}),
    ("accented and Cyrillic folder", CUE, ["--track", "1", "--output", "{out}/Música/Музыка/"], 0, [],
     {"Música/Музыка/track01.wav": "exact"}),
    ("a path longer than the component's name buffer", CUE, ["--track", "1", "--output", "{out}/" + "/".join(
        ["x" * 200] * 6) + "/"], 0, [], {"/".join(["x" * 200] * 6) + "/track01.wav": "exact"}),
    ("empty drive", "empty", [], 3, ["no disc in drive"], {}),
    ("unreadable table of contents", CUE + ",failtoc=100", [], 3, ["table of contents", "cannot be read"], {}),
    ("disc without an audio track", "cue:{root}/data.cue", [], 3, ["has no audio track"], {}),
    ("bad drive spec", "cue:{root}/nosuch.cue", [], 2, ["bad drive spec"], {}),
    ("cue sheet naming a missing BIN", "cue:{root}/nobin.cue", [], 2, ["nobin.cue:1:", "missing.bin"], {}),
    ("relative cue path", "cue:disc.cue", ["--track", "1"], 0, [], {"track01.wav": "exact"}),
    ("unknown option", CUE, ["--bogus"], 2, ["rip does not take '--bogus'", "vantaro rip --help"], {}),
    ("speed beyond the component's range", CUE, ["--speed", "99"], 2, ["--speed"], {}),
    ("speed beyond the drive's range", CUE + ",speed=8", ["--speed", "16"], 2, ["drive D:\\ reads at most 8x"],
     {"track01.wav": "absent"}),
]


class RipCaseTest(unittest.TestCase):
    def run_case(self, case):
        name, drive, args, _, _, _ = case
        home = tempfile.mkdtemp(dir=IMAGE["root"])
        out = os.path.join(home, "out")
        fill = {"cue": IMAGE["cue"], "root": IMAGE["root"], "out": out}
        argv = ["rip", "--drive", drive.format(**fill), "--cddb", "off", "--no-accuraterip"]
        if "--output" not in args:
            argv += ["--output", out + "/"]
        argv += [a.format(**fill) for a in args]
        started = time.time()
        result = run_vantaro(home, *argv, cwd=IMAGE["root"])
        return result, out, time.time() - started

    def check_file(self, name, path, want, stderr):
        track = int(name.split("track0")[1][0]) if "track0" in name else 2 if "song" in name else 1
        expected = IMAGE["tracks"][track - 1]
        if want == "absent":
            self.assertFalse(os.path.lexists(path), path)
            return
        if want == "exact-if-there" and not os.path.exists(path):
            return
        data = ripped(path)
        if want in ("exact", "exact-if-there"):
            self.assertEqual(md5(data), md5(expected), path)
        elif want == "prefix":
            self.assertLess(len(data), len(expected))
            self.assertEqual(data, expected[:len(data)])
        elif want == "short":
            # Short by whole sectors, and the shortfall is what is reported.
            self.assertLess(len(data), len(expected))
            self.assertEqual(len(data) % SECTOR, 0)
            lost = (len(expected) - len(data)) // SECTOR
            self.assertIn("track 02: %d sector%s unreadable" % (lost, "" if lost == 1 else "s"), stderr)
        elif want == "cut":
            # Short by whole sectors; what is there is the disc's audio with
            # one stretch left out around the bad LBAs.
            self.assertLess(len(data), len(expected))
            self.assertEqual(len(data) % SECTOR, 0)
            lost = len(expected) - len(data)
            first, _ = lba_range(2, 400, 400)
            head = next(i for i in range(0, len(data), SECTOR) if data[i:i + SECTOR] != expected[i:i + SECTOR])
            self.assertLessEqual(head, first)
            self.assertEqual(data[head:], expected[head + lost:])
            lost //= SECTOR
            self.assertIn("track 02: %d sector%s unreadable" % (lost, "" if lost == 1 else "s"), stderr)
        elif want == "silenced":
            self.assertEqual(len(data), len(expected))
            first, end = lba_range(2, 400, 402)
            self.assertEqual(data[first:end], bytes(end - first))
            zero = [i for i in range(0, len(data), SECTOR) if data[i:i + SECTOR] == bytes(SECTOR)]
            for i in range(0, len(data), SECTOR):
                if i not in zero:
                    self.assertEqual(data[i:i + SECTOR], expected[i:i + SECTOR])
            self.assertIn("track 02: %d sectors unreadable" % len(zero), stderr)

    def test_table_of_rip_cases(self):
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            runs = list(pool.map(self.run_case, CASES))
        for case, (result, out, _) in zip(CASES, runs):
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
                # Not a terminal: plain lines, no progress line redrawn.
                self.assertNotIn("\r", result.stderr)
                # stdout names exactly the complete files under final names.
                for line in result.stdout.splitlines():
                    self.assertTrue(os.path.isfile(line), line)
                    self.assertNotIn(".partial.", line)


class VantaroTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(dir=IMAGE["root"])
        self.out = os.path.join(self.home, "out")
        self.cue = IMAGE["cue"]
        self.tracks = IMAGE["tracks"]

    def run_vantaro(self, *args, timeout=600):
        return run_vantaro(self.home, *args, timeout=timeout)

    def rip(self, drive, *args):
        return self.run_vantaro("rip", "--drive", drive, "--output", self.out + "/", "--cddb", "off",
                                "--no-accuraterip", *args)

    def test_jittering_drive_rips_exact_with_secure_and_not_with_burst(self):
        # Reads that begin at a track's first sector are not displaced
        # (anchored): a synchronised rip keeps its first read's displacement,
        # so from that fixed point on it must equal the image exactly.
        drive = "cue:" + self.cue + ",jitter=6,anchored,seed=7"
        outputs = {}
        for preset in ("SECURE", "BURST"):
            self.out = os.path.join(self.home, preset)
            result = self.rip(drive, "--preset", preset, "--speed", "48", "--format", "raw", "--track", "2")
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(self.out, "track02.raw"), "rb") as f:
                outputs[preset] = f.read()
        self.assertEqual(md5(outputs["SECURE"]), md5(self.tracks[1]))
        self.assertNotEqual(md5(outputs["BURST"]), md5(self.tracks[1]))

    def test_demo_track_equals_the_disc(self):
        reference = os.path.join(self.home, "demo1.pcm")
        subprocess.run([DISC_DUMP, "demo", "2", reference], check=True)
        result = self.rip("demo", "--track", "2", "--speed", "48")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(reference, "rb") as f:
            self.assertEqual(md5(wave_frames(os.path.join(self.out, "track02.wav"))), md5(f.read()))

    def test_existing_files_survive_refused_and_failing_re_rips(self):
        self.assertEqual(self.rip("cue:" + self.cue, "--track", "2").returncode, 0)
        good = os.path.join(self.out, "track02.wav")
        with open(good, "rb") as f:
            before = f.read()
        # Without --overwrite: refused before a sector is read.
        again = self.rip("cue:" + self.cue + ",bad=400-402", "--track", "2")
        self.assertEqual(again.returncode, 1)
        self.assertIn(good + " exists; not replaced (use --overwrite)", again.stderr)
        self.assertNotIn("unreadable", again.stderr)
        # With it, a rip that fails leaves the good file byte for byte.
        failing = self.rip("cue:" + self.cue + ",bad=400-402", "--track", "2", "--overwrite", "--retries", "1")
        self.assertEqual(failing.returncode, 1)
        with open(good, "rb") as f:
            self.assertEqual(f.read(), before)
        # And a good one replaces it.
        self.assertEqual(self.rip("cue:" + self.cue, "--track", "2", "--overwrite").returncode, 0)

    def test_a_symlink_in_the_output_folder_is_left_alone_and_reported(self):
        os.makedirs(self.out)
        target = os.path.join(self.home, "precious.txt")
        with open(target, "w") as f:
            f.write("keep me")
        link = os.path.join(self.out, "track01.wav")
        os.symlink(target, link)
        result = self.rip("cue:" + self.cue, "--track", "1")
        self.assertEqual(result.returncode, 1)
        self.assertIn(link + " is a symbolic link", result.stderr)
        self.assertTrue(os.path.islink(link))
        with open(target) as f:
            self.assertEqual(f.read(), "keep me")

    def test_a_write_failure_names_the_file_and_the_reason(self):
        # A file size limit fails the writes as a full disk would, with a
        # reason of the system's own.
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (300000, 300000))

        result = subprocess.run([VANTARO, "rip", "--drive", "cue:" + self.cue, "--cddb", "off", "--output",
                                 self.out + "/", "--track", "2"], env=isolated_env(self.home), capture_output=True,
                                text=True, timeout=300, preexec_fn=limit)
        self.assertEqual(result.returncode, 1, result.stderr)
        # The grab streams into the track's part file: its first write.
        self.assertRegex(result.stderr, r"cannot write .*/\.track02-\d+\.part\.wav: File too large")
        self.assertEqual(os.listdir(self.out), [])
        self.assertEqual(result.stdout, "")

    def signal_mid_track(self, signals):
        proc = subprocess.Popen([VANTARO, "rip", "--drive", "demo", "--track", "1", "--speed", "1",
                                 "--output", self.out + "/", "--cddb", "off", "--no-accuraterip"],
                                env=isolated_env(self.home), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        deadline = time.time() + 120
        while time.time() < deadline and proc.poll() is None:
            parts = glob.glob(os.path.join(self.out, ".*.part.wav"))
            if parts and os.path.getsize(parts[0]) > 10 * SECTOR:
                break
            time.sleep(0.1)
        for sig in signals:
            proc.send_signal(sig)
        out, err = proc.communicate(timeout=120)
        self.assertEqual(os.listdir(self.out), [], err)
        self.assertEqual(out, "")
        return proc.returncode, err

    def test_sigint_and_sigterm_mid_track_cancel_with_130_and_leave_no_file(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig.name):
                status, err = self.signal_mid_track([sig])
                self.assertEqual(status, 130, err)
                self.assertIn("cancelled", err)

    def test_sigint_during_retries_cancels_within_the_block(self):
        # Track 2's first sector is unreadable: the grab retries it from the
        # start, up to 254 times; the cancel must not wait for them all.
        proc = subprocess.Popen([VANTARO, "rip", "--drive", "cue:" + self.cue + ",bad=300-300", "--track", "2",
                                 "--retries", "254", "--output", self.out + "/", "--cddb", "off",
                                 "--no-accuraterip"],
                                env=isolated_env(self.home), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        deadline = time.time() + 120
        while time.time() < deadline and proc.poll() is None and not glob.glob(os.path.join(self.out, ".*.part.wav")):
            time.sleep(0.1)
        time.sleep(1)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=300)
        self.assertEqual(proc.returncode, 130, err)
        self.assertIn("track 02: cancelled at 00:00.00", err)
        retries = int(err.split(" retries")[-2].rsplit(" ", 1)[-1])
        self.assertLess(retries, 254, err)
        self.assertEqual(os.listdir(self.out), [])
        self.assertEqual(out, "")

    def test_a_second_signal_ends_at_once_leaving_no_file(self):
        status, _ = self.signal_mid_track([signal.SIGINT, signal.SIGINT])
        self.assertIn(status, (-signal.SIGINT, 130))

    def test_id_and_toc_of_an_empty_drive_fail_with_3(self):
        for command in ("id", "toc"):
            result = self.run_vantaro(command, "--drive", "empty")
            self.assertEqual(result.returncode, 3, command)
            self.assertEqual(result.stdout, "", command)

    def test_the_progress_line_is_drawn_on_a_terminal(self):
        master, slave = os.openpty()
        try:
            proc = subprocess.run([VANTARO, "rip", "--drive", "cue:" + self.cue, "--track", "1", "--output",
                                   self.out + "/", "--cddb", "off", "--no-accuraterip"], env=isolated_env(self.home),
                                  stdout=subprocess.PIPE, stderr=slave, timeout=300)
            os.close(slave)
            slave = None
            err = b""
            while True:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                err += chunk
        finally:
            if slave is not None:
                os.close(slave)
            os.close(master)
        self.assertEqual(proc.returncode, 0, err)
        self.assertIn(b"\rtrack 01  100%", err)

    def test_help_and_version(self):
        for args in (["--help"], ["rip", "--help"], ["-h"]):
            result = self.run_vantaro(*args)
            self.assertEqual(result.returncode, 0, args)
            self.assertIn("130", result.stdout, args)
        self.assertIn("--keep-partial", self.run_vantaro("rip", "--help").stdout)
        self.assertTrue(self.run_vantaro("--version").stdout.startswith("vantaro "))

    def test_toc_and_id_of_a_known_image(self):
        result = self.run_vantaro("toc", "--drive", "cue:" + self.cue)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertIn("  1      1         0  00:04.00      176400  audio", lines)
        self.assertIn("  2      2       300  00:06.00      264600  audio", lines)
        self.assertIn("  3      3       750  00:04.37      198156  audio", lines)
        # Offsets 150, 450, 900, lead-out 1237 frames (16 s): the CDDB sum of
        # the digits of 2, 6 and 12 seconds is 2 + 6 + 3 = 11, so the id is
        # 0x0b << 24 | (16 - 2) << 8 | 3.
        self.assertIn("CDDB disc id: 0b000e03", lines)
        result = self.run_vantaro("id", "--drive", "cue:" + self.cue)
        self.assertEqual(result.stdout.strip(), "0b000e03")


def cddb_reply(body, titles):
    """What the loopback CDDB server answers a query or a read of the image's disc."""
    if "cddb+query" in body:
        reply = "200 rock 0b000e03 Loopback Artist / Loopback Album\r\n"
    else:
        reply = ("210 rock 0b000e03 CD database entry follows\r\n"
                 "DTITLE=Loopback Artist / Loopback Album\r\nDGENRE=Rock\r\n" +
                 "".join("TTITLE%d=%s\r\n" % (i, t) for i, t in enumerate(titles)) + ".\r\n")
    return reply.encode("latin-1")


def answer_cddb(handler, titles, requests=None):
    """Answers the CDDB POST a loopback server's handler holds (kept in requests when given)."""
    body = handler.rfile.read(int(handler.headers["Content-Length"])).decode("latin-1")
    if requests is not None:
        requests.append(body)
    data = cddb_reply(body, titles)
    handler.send_response(200)
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.write(data)


class CddbTest(unittest.TestCase):
    """vantaro cddb and rip against a CDDB server on loopback."""

    TITLES = ["First", "Caf\xe9 \x1b[31mRed\x1b[0m", "Third"]

    def setUp(self):
        self.requests = requests = []
        titles = self.TITLES

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                answer_cddb(self, titles, requests)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.home = tempfile.mkdtemp(dir=IMAGE["root"])

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()

    def vantaro(self, *args):
        return run_vantaro(self.home, *args, "--drive", "cue:" + IMAGE["cue"], "--cddb", "online",
                           "--cddb-server", "127.0.0.1:%d" % self.server.server_port, timeout=300)

    def test_cddb_reads_titles_and_never_prints_an_escape(self):
        result = self.vantaro("cddb")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("artist: Loopback Artist", result.stdout)
        self.assertIn("album:  Loopback Album", result.stdout)
        self.assertIn(" 2  Caf\xe9 \\x1B[31mRed\\x1B[0m", result.stdout)
        self.assertNotIn("\x1b", result.stdout + result.stderr)
        self.assertTrue(any("cddb+query+0b000e03" in r for r in self.requests), self.requests)

    def test_rip_names_files_by_utf8_titles_in_a_cyrillic_folder(self):
        out = os.path.join(self.home, "Музыка")
        result = self.vantaro("rip", "--track", "2", "--output", out + "/", "--no-accuraterip")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("\x1b", result.stdout + result.stderr)
        # The escape became '_' in the name; the accent stays, as UTF-8.
        name = "02 - Caf\xe9 _[31mRed_[0m.wav"
        self.assertEqual([f for f in os.listdir(out) if f.endswith(".wav")], [name])
        self.assertTrue(os.path.isfile(os.path.join(out, "Loopback Artist - Loopback Album.cue")))
        self.assertEqual(result.stdout.strip(), os.path.join(out, name))
        self.assertEqual(md5(wave_frames(os.path.join(out, name))), md5(IMAGE["tracks"][1]))


def serve_cddb(trickle_ms=0):
    """A CDDB server on loopback for the image's disc; with trickle_ms, it
    sends its replies one byte at a time, that many milliseconds apart."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers["Content-Length"])).decode("latin-1")
            if "cddb+query" in body:
                reply = "200 rock 0b000e03 Loopback Artist / Loopback Album\r\n"
            else:
                reply = ("210 rock 0b000e03 CD database entry follows\r\n"
                         "TTITLE0=First\r\nTTITLE1=Second\r\nTTITLE2=Third\r\n.\r\n")
            data = reply.encode("latin-1")
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            try:
                for i in range(len(data)):
                    if trickle_ms:
                        time.sleep(trickle_ms / 1000.0)
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                pass

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class SharedStateTest(unittest.TestCase):
    """Several programs at once, held locks, slow servers, linked files."""

    def setUp(self):
        self.home = tempfile.mkdtemp(dir=IMAGE["root"])
        self.env = isolated_env(self.home)

    def cddb(self, server, *extra, timeout=120):
        return subprocess.run([VANTARO, "cddb", "--drive", "cue:" + IMAGE["cue"], "--cddb", "online",
                               "--cddb-server", "127.0.0.1:%d" % server.server_port, *extra],
                              env=self.env, capture_output=True, text=True, timeout=timeout)

    def test_six_first_runs_at_once_all_create_the_component_and_log_apart(self):
        runs = [subprocess.Popen([VANTARO, "id", "--drive", "demo"], env=self.env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True) for _ in range(6)]
        for run in runs:
            out, err = run.communicate(timeout=300)
            self.assertEqual(run.returncode, 0, err)
            self.assertRegex(out, r"^[0-9a-f]{8}\n$")
        logs = glob.glob(os.path.join(self.env["KV_STATE_DIR"], "vantaro-*-*.log"))
        self.assertEqual(len(logs), 6, logs)
        for log in logs:
            with open(log, "rb") as f:
                self.assertTrue(f.read().startswith(b"KestVantaro 2.01 Dedug."), log)

    def test_old_run_logs_beyond_the_last_twenty_are_removed(self):
        state = self.env["KV_STATE_DIR"]
        os.makedirs(state)
        for i in range(25):
            open(os.path.join(state, "vantaro-20200101T0000%02dZ-1.log" % i), "w").close()
        open(os.path.join(state, "notes.log"), "w").close()
        result = subprocess.run([VANTARO, "id", "--drive", "demo"], env=self.env, capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        logs = sorted(glob.glob(os.path.join(state, "vantaro-*.log")))
        self.assertEqual(len(logs), 20)
        self.assertTrue(logs[0].endswith("vantaro-20200101T000006Z-1.log"), logs[0])
        self.assertTrue(os.path.exists(os.path.join(state, "notes.log")))

    def test_held_registry_lock_ends_the_log_command_with_a_message_naming_the_file(self):
        store = self.env["KV_REGISTRY_FILE"]
        with open(store + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            start = time.monotonic()
            result = subprocess.run([VANTARO, "log", "Normal"], env=self.env, capture_output=True, text=True,
                                    timeout=60)
            took = time.monotonic() - start
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(store + ".lock", result.stderr)
        self.assertLess(took, 15)

    def test_held_cdplayer_ini_lock_skips_the_store_with_one_message(self):
        server = serve_cddb()
        try:
            ini = os.path.join(self.env["KV_WINDOWS_DIR"], "cdplayer.ini")
            os.makedirs(self.env["KV_WINDOWS_DIR"])
            with open(ini + ".lock", "w") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX)
                start = time.monotonic()
                result = self.cddb(server)
                took = time.monotonic() - start
        finally:
            server.shutdown()
            server.server_close()
        self.assertIn("artist: Loopback Artist", result.stdout)  # the lookup itself succeeds
        self.assertEqual(result.stderr.count(ini + ".lock"), 1, result.stderr)
        self.assertFalse(os.path.exists(ini))
        self.assertLess(took, 30)

    def test_trickling_server_ends_the_lookup_at_its_deadline_and_says_so(self):
        server = serve_cddb(trickle_ms=200)
        try:
            start = time.monotonic()
            result = self.cddb(server)
            took = time.monotonic() - start
        finally:
            server.shutdown()
            server.server_close()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("did not answer in time (bound 4000 ms)", result.stderr)
        self.assertLess(took, 30)  # the reply alone would take 10 s per exchange

    def test_symlinked_cdplayer_ini_stays_a_link_with_its_mode(self):
        kept = os.path.join(self.home, "kept")
        os.makedirs(kept)
        target = os.path.join(kept, "cdplayer.ini")
        with open(target, "w") as f:
            f.write("[Other]\nartist=Someone\n")
        os.chmod(target, 0o600)
        os.makedirs(self.env["KV_WINDOWS_DIR"])
        link = os.path.join(self.env["KV_WINDOWS_DIR"], "cdplayer.ini")
        os.symlink(target, link)
        server = serve_cddb()
        try:
            result = self.cddb(server)
        finally:
            server.shutdown()
            server.server_close()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o600)
        with open(target) as f:
            text = f.read()
        self.assertIn("[Other]", text)
        self.assertIn("artist=Loopback Artist", text)


if __name__ == "__main__":
    unittest.main()
