"""End-to-end tests of the vantaro program on virtual drives.

Every test runs the built program in its own state, registry and Windows
folders, on a demo disc or on a small CUE/BIN image the test writes, and
compares what was ripped with the disc's own bytes.
"""
import fcntl
import glob
import hashlib
import http.server
import os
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
# one 4 s 37 f, not whole seconds), each a different deterministic pattern.
TRACK_SECTORS = [300, 450, 337]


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


def setUpModule():
    root = tempfile.mkdtemp(prefix="vantaro-e2e-")
    tracks = [track_bytes(i, n) for i, n in enumerate(TRACK_SECTORS)]
    with open(os.path.join(root, "disc.bin"), "wb") as f:
        for t in tracks:
            f.write(t)
    cue = os.path.join(root, "disc.cue")
    with open(cue, "w") as f:
        f.write('FILE "disc.bin" BINARY\n')
        start = 0
        for i, n in enumerate(TRACK_SECTORS):
            f.write("  TRACK %02d AUDIO\n" % (i + 1))
            f.write("    INDEX 01 %02d:%02d:%02d\n" % (start // 4500, start // 75 % 60, start % 75))
            start += n
    IMAGE.update(root=root, tracks=tracks, cue=cue)


def tearDownModule():
    shutil.rmtree(IMAGE["root"], ignore_errors=True)


def isolated_env(home):
    """The program's state, registry and Windows folders inside home."""
    env = dict(os.environ)
    env.update({
        "KV_STATE_DIR": os.path.join(home, "state"),
        "KV_REGISTRY_FILE": os.path.join(home, "registry.txt"),
        "KV_WINDOWS_DIR": os.path.join(home, "windows"),
        "KV_DRIVES": "",
    })
    return env


class VantaroTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(dir=IMAGE["root"])
        self.out = os.path.join(self.home, "out")
        self.env = isolated_env(self.home)
        self.cue = IMAGE["cue"]
        self.tracks = IMAGE["tracks"]

    def run_vantaro(self, *args, timeout=600):
        return subprocess.run([VANTARO, *args], env=self.env, capture_output=True, text=True, timeout=timeout)

    def rip(self, drive, *args):
        result = self.run_vantaro("rip", "--drive", drive, "--output", self.out + "/", "--cddb", "off", *args)
        return result

    def test_cue_image_rips_bit_exact_with_burst(self):
        result = self.rip("cue:" + self.cue, "--preset", "BURST", "--speed", "64")
        self.assertEqual(result.returncode, 0, result.stderr)
        for i, expected in enumerate(self.tracks):
            frames = wave_frames(os.path.join(self.out, "track%02d.wav" % (i + 1)))
            self.assertEqual(md5(frames), md5(expected), "track %d" % (i + 1))

    def test_jittering_drive_rips_exact_with_secure_and_not_with_burst(self):
        # Reads that begin at a track's first sector are not displaced
        # (anchored): a synchronised rip keeps its first read's displacement,
        # so from that fixed point on it must equal the image exactly.
        drive = "cue:" + self.cue + ",jitter=6,anchored,seed=7"
        outputs = {}
        for preset in ("SECURE", "BURST"):
            self.out = os.path.join(self.home, preset)
            result = self.rip(drive, "--preset", preset, "--speed", "64", "--format", "raw", "--track", "2")
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(self.out, "track02.raw"), "rb") as f:
                outputs[preset] = f.read()
        self.assertEqual(md5(outputs["SECURE"]), md5(self.tracks[1]))
        self.assertNotEqual(md5(outputs["BURST"]), md5(self.tracks[1]))

    def test_demo_track_equals_the_disc(self):
        reference = os.path.join(self.home, "demo1.pcm")
        subprocess.run([DISC_DUMP, "demo", "2", reference], check=True)
        result = self.rip("demo", "--track", "2", "--speed", "64")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(reference, "rb") as f:
            self.assertEqual(md5(wave_frames(os.path.join(self.out, "track02.wav"))), md5(f.read()))

    def test_failing_sector_with_stop_exits_non_zero_and_leaves_a_valid_file(self):
        result = self.rip("cue:" + self.cue + ",bad=400-400", "--track", "2", "--on-error", "stop",
                          "--retries", "1", "--speed", "64")
        self.assertNotEqual(result.returncode, 0)
        frames = wave_frames(os.path.join(self.out, "track02.wav"))
        self.assertLess(len(frames), len(self.tracks[1]))
        self.assertEqual(frames, self.tracks[1][:len(frames)])

    def test_interrupt_mid_rip_leaves_a_valid_wave_file(self):
        proc = subprocess.Popen([VANTARO, "rip", "--drive", "demo", "--track", "1", "--speed", "1",
                                 "--output", self.out + "/", "--cddb", "off"],
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        path = os.path.join(self.out, "track01.wav")
        deadline = time.time() + 60
        while time.time() < deadline and proc.poll() is None and (
                not os.path.exists(path) or os.path.getsize(path) < 46 + 10 * SECTOR):
            time.sleep(0.1)
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=120)
        self.assertNotEqual(proc.returncode, 0, err)
        frames = wave_frames(path)
        self.assertGreater(len(frames), 0)
        self.assertEqual(len(frames) % 4, 0)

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


class CddbTest(unittest.TestCase):
    """vantaro cddb against a CDDB server on loopback."""

    def test_cddb_reads_titles_from_a_loopback_server(self):
        requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"])).decode("latin-1")
                requests.append(body)
                if "cddb+query" in body:
                    reply = "200 rock 0b000e03 Loopback Artist / Loopback Album\r\n"
                else:
                    reply = ("210 rock 0b000e03 CD database entry follows\r\n"
                             "DTITLE=Loopback Artist / Loopback Album\r\nDGENRE=Rock\r\n"
                             "TTITLE0=First\r\nTTITLE1=Second\r\nTTITLE2=Third\r\n.\r\n")
                data = reply.encode("latin-1")
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            env = isolated_env(tempfile.mkdtemp(dir=IMAGE["root"]))
            result = subprocess.run([VANTARO, "cddb", "--drive", "cue:" + IMAGE["cue"], "--cddb", "online",
                                     "--cddb-server", "127.0.0.1:%d" % server.server_port],
                                    env=env, capture_output=True, text=True, timeout=120)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertIn("artist: Loopback Artist", result.stdout)
            self.assertIn("album:  Loopback Album", result.stdout)
            self.assertIn(" 2  Second", result.stdout)
            self.assertTrue(any("cddb+query+0b000e03" in r for r in requests), requests)
        finally:
            server.shutdown()
            server.server_close()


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
