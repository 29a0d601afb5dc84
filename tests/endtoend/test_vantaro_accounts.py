"""End-to-end tests of what vantaro tells about a run: one loss account per
track (stderr, the summary line, the rip log and the JSON agree), the
signals that end a run, control characters from disc texts in the files it
writes, and the exit status of id and toc on a disc without audio.

Every case checks the exit status, what is printed and exactly which files
the output folder holds afterwards (hidden ones included), with the audio
compared byte for byte against the image.
"""
import http.server
import json
import os
import resource
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from test_vantaro import SECTOR, TRACK_SECTORS, VANTARO, isolated_env, run_vantaro, track_bytes, wave_frames, \
    write_cue

IMAGE = {}
# A data track of DATA_SECTORS first, then two audio tracks: an enhanced
# CD turned round. The first audio track's read offset reaches into the
# data track, which has no audio to give.
DATA_SECTORS = 20
AUDIO_SECTORS = [300, 200]


def setUpModule():
    root = tempfile.mkdtemp(prefix="vantaro-accounts-e2e-")
    tracks = [track_bytes(i, n) for i, n in enumerate(TRACK_SECTORS)]
    with open(os.path.join(root, "disc.bin"), "wb") as f:
        f.write(b"".join(tracks))
    write_cue(os.path.join(root, "disc.cue"), "disc.bin")
    audio = [track_bytes(i, n) for i, n in enumerate(AUDIO_SECTORS)]
    with open(os.path.join(root, "datafirst.bin"), "wb") as f:
        f.write(bytes([0x5A]) * DATA_SECTORS * SECTOR + b"".join(audio))
    with open(os.path.join(root, "datafirst.cue"), "w") as f:
        f.write('FILE "datafirst.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n'
                '  TRACK 02 AUDIO\n    INDEX 01 00:00:20\n  TRACK 03 AUDIO\n    INDEX 01 00:04:20\n')
    with open(os.path.join(root, "data.cue"), "w") as f:
        f.write('FILE "disc.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n')
    IMAGE.update(root=root, tracks=tracks, audio=audio)


def tearDownModule():
    shutil.rmtree(IMAGE["root"], ignore_errors=True)


def folder(path):
    """Every file under path (hidden ones too), relative, sorted; [] when there is no folder."""
    found = []
    for top, _, files in os.walk(path):
        found += [os.path.relpath(os.path.join(top, f), path) for f in files]
    return sorted(found)


def summary(stderr):
    return next(line for line in stderr.splitlines() if line.startswith("ripped "))


class LossAccountTest(unittest.TestCase):
    """One account per track: the lines on stderr, the summary's count, the
    log's list and the JSON's list tell the same sectors, samples and fate."""

    # name, drive, arguments, exit status, stderr lines, summary part,
    # lost sectors as (first LBA, count, replaced), silence samples, files
    CASES = [
        ("read offset into a data track", "cue:{root}/datafirst.cue", ["--track", "1", "--offset", "-1000"], 1,
         ["track 01: 2 sectors the read offset needs were not read (LBA 18-19): 1000 samples of silence in "
          "their place"],
         "1 with audio missing or replaced, 2 sectors lost", [(18, 2, True)], 1000,
         ["disc.cue", "disc.log", "track01.wav"]),
        # The grab writes the block it gave up, then fails: the file's
        # length alone would say nothing was lost.
        ("a synchronised block that never matched", "gen:tracks=1,len=300,timing=0,jitter=3000,anchored",
         ["--preset", "SECURE", "--retries", "1"], 1,
         ["track 01: unreadable at 00:01.34, stopped: 191 of 300 sectors not ripped"], "1 failed, 191 sectors lost",
         [(109, 191, False)], 0, []),
        ("unreadable sectors, stopped", "cue:{root}/disc.cue,bad=400-402", ["--track", "2", "--retries", "1"], 1,
         ["track 02: unreadable at 00:01.03, stopped: 372 of 450 sectors not ripped"], "1 failed, 372 sectors lost",
         [(378, 372, False)], 0, []),
        ("silence beyond the disc is no loss", "cue:{root}/disc.cue", ["--track", "3", "--offset", "6"], 0, [],
         "ripped 1 of 1 tracks complete, 0 sectors lost", [], 6, ["disc.cue", "disc.log", "track03.wav"]),
    ]

    def test_each_loss_is_told_the_same_everywhere(self):
        for name, drive, args, status, lines, told, lost, silence, files in self.CASES:
            with self.subTest(name):
                home = tempfile.mkdtemp(dir=IMAGE["root"])
                out = os.path.join(home, "out")
                result = run_vantaro(home, "rip", "--drive", drive.format(root=IMAGE["root"]), "--cddb", "off",
                                     "--no-accuraterip", "--json", "--output", out + "/", *args, timeout=300)
                self.assertEqual(result.returncode, status, result.stderr)
                for line in lines:
                    self.assertIn(line, result.stderr.splitlines())
                self.assertIn(told, summary(result.stderr))
                self.assertEqual(folder(out), files)
                lbas = [(lba, replaced) for first, count, replaced in lost for lba in range(first, first + count)]
                track = json.loads(result.stdout)["tracks"][0]
                self.assertEqual([(s["lba"], s["replaced"]) for s in track["lostSectors"]], lbas)
                self.assertEqual(track["silenceSamples"], silence)
                if "disc.log" in files:
                    with open(os.path.join(out, "disc.log")) as f:
                        log = f.read()
                    listed = "".join("    LBA %d (00:00.%02d) %s\n" % (lba, lba, "replaced" if r else "lost")
                                     for lba, r in lbas)
                    self.assertIn("  Lost or replaced sectors: %s\n%s" % (len(lbas) or "none", listed), log)

    def test_the_offset_silence_is_where_the_account_says(self):
        home = tempfile.mkdtemp(dir=IMAGE["root"])
        out = os.path.join(home, "out")
        result = run_vantaro(home, "rip", "--drive", "cue:%s/datafirst.cue" % IMAGE["root"], "--cddb", "off",
                             "--no-accuraterip", "--output", out + "/", "--track", "1", "--offset", "-1000")
        self.assertEqual(result.returncode, 1, result.stderr)
        # 1000 samples of silence, then the track's audio moved by them.
        self.assertEqual(wave_frames(os.path.join(out, "track01.wav")), bytes(4000) + IMAGE["audio"][0][:-4000])
        with open(os.path.join(out, "disc.log")) as f:
            self.assertIn("  Given as silence for the read offset: 1000 samples (not read)\n", f.read())


class SignalTest(unittest.TestCase):
    """A signal that ends a run removes every hidden file the run made."""

    def setUp(self):
        self.home = tempfile.mkdtemp(dir=IMAGE["root"])
        self.out = os.path.join(self.home, "out")

    def start(self, *args):
        return subprocess.Popen([VANTARO, *args], env=isolated_env(self.home), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def wait_for_hidden(self, proc, kind):
        deadline = time.time() + 120
        while time.time() < deadline and proc.poll() is None:
            hidden = [f for f in folder(self.out) if f.endswith(kind)]
            if hidden and os.path.getsize(os.path.join(self.out, hidden[0])) > 10 * SECTOR:
                return
            time.sleep(0.05)
        self.fail("no %s file appeared" % kind)

    def wait_for_grab(self, proc):
        # A test read is only checksummed, so no file shows it: the
        # component's log says when its grab began.
        deadline = time.time() + 120
        logs = os.path.join(self.home, "state")
        while time.time() < deadline and proc.poll() is None:
            for name in os.listdir(logs) if os.path.isdir(logs) else []:
                with open(os.path.join(logs, name), errors="replace") as f:
                    if "Grab Track To Raw" in f.read():
                        time.sleep(1)
                        return
            time.sleep(0.05)
        self.fail("no grab began")

    def test_signals_mid_grab_cancel_and_leave_an_empty_folder(self):
        # With test and copy the first grab is the test read, only
        # checksummed; without, the copy, streamed into its part file.
        cases = [(signal.SIGHUP, "test", 129), (signal.SIGPIPE, ".part.wav", 141),
                 (signal.SIGTERM, "test", 130), (signal.SIGINT, ".part.wav", 130)]
        for sig, kind, status in cases:
            with self.subTest(sig.name):
                shutil.rmtree(self.out, ignore_errors=True)
                shutil.rmtree(os.path.join(self.home, "state"), ignore_errors=True)
                verify = ["--verify"] if kind == "test" else []
                proc = self.start("rip", "--drive", "demo", "--track", "1", "--speed", "1", *verify,
                                  "--output", self.out + "/", "--cddb", "off", "--no-accuraterip")
                if verify:
                    self.wait_for_grab(proc)
                else:
                    self.wait_for_hidden(proc, kind)
                proc.send_signal(sig)
                out, err = proc.communicate(timeout=120)
                self.assertEqual(proc.returncode, status, err)
                self.assertIn("track 01: cancelled at", err)
                self.assertIn(", cancelled\n", err)
                self.assertEqual(out, "")
                self.assertEqual(folder(self.out), [])

    def test_a_reader_that_is_gone_cancels_once(self):
        # `vantaro rip 2>&1 | head -0`: the first line raises SIGPIPE and
        # cancels; every later line raises it again, which must not end the
        # cancelled run before it has cleaned up and said how it ended.
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            result = subprocess.run([VANTARO, "rip", "--drive", "cue:%s/disc.cue" % IMAGE["root"], "--cddb", "off",
                                     "--no-accuraterip", "--output", self.out + "/"],
                                    env=isolated_env(self.home), stdout=write_end, stderr=write_end, timeout=300)
        finally:
            os.close(write_end)
        self.assertEqual(result.returncode, 141)
        self.assertEqual(folder(self.out), [])

    def test_a_file_size_limit_is_a_write_failure(self):
        # No SIGXFSZ disposition of the test's own: the program must not be
        # killed by the signal but see the write fail.
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (300000, 300000))

        result = subprocess.run([VANTARO, "rip", "--drive", "cue:%s/disc.cue" % IMAGE["root"], "--cddb", "off",
                                 "--no-accuraterip", "--output", self.out + "/", "--track", "2"],
                                env=isolated_env(self.home), capture_output=True, text=True, timeout=300,
                                preexec_fn=limit)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr, r"cannot write .*/\.track02-\d+\.part\.wav: File too large")
        self.assertIn("ripped 0 of 1 tracks complete, 1 failed", result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertEqual(folder(self.out), [])

    def test_a_signal_during_a_cddb_lookup_that_hangs(self):
        for sig, status in ((signal.SIGINT, 130), (signal.SIGHUP, 129)):
            with self.subTest(sig.name):
                listener = socket.socket()
                listener.bind(("127.0.0.1", 0))
                listener.listen(1)
                accepted = []
                taken = threading.Event()

                def accept():
                    accepted.append(listener.accept()[0])
                    taken.set()

                threading.Thread(target=accept, daemon=True).start()
                proc = self.start("cddb", "--drive", "cue:%s/disc.cue" % IMAGE["root"], "--cddb", "online",
                                  "--cddb-server", "127.0.0.1:%d" % listener.getsockname()[1])
                try:
                    self.assertTrue(taken.wait(60))
                    proc.send_signal(sig)
                    out, err = proc.communicate(timeout=60)
                finally:
                    listener.close()
                    for connection in accepted:
                        connection.close()
                self.assertEqual(proc.returncode, status, err)
                self.assertIn("vantaro: CDDB lookup cancelled", err)
                self.assertEqual(out, "")


# A disc entry whose texts hold a bell, escape sequences, DEL and quotes.
# (A C1 control cannot come this way: the component reads the entry as
# Windows-1252, which has none; the documents' own tests hold C1.)
ARTIST = 'Art\x07ist "The" \x1b[2J'
ALBUM = "Al\x7fbum\x1b]0;x\x07"
TITLE = 'Say "Hi"\x1b[31m\x7f'


def hostile_reply(body):
    if "cddb+query" in body:
        reply = "200 rock 0b000e03 %s / %s\r\n" % (ARTIST, ALBUM)
    else:
        reply = ("210 rock 0b000e03 CD database entry follows\r\nDTITLE=%s / %s\r\n"
                 "TTITLE0=One\r\nTTITLE1=%s\r\nTTITLE2=Three\r\n.\r\n" % (ARTIST, ALBUM, TITLE))
    return reply.encode("latin-1")


def vorbis_comments(path):
    """The Vorbis comments of a FLAC file, parsed by the format's layout."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"fLaC"
    at = 4
    while True:
        header = data[at]
        length = int.from_bytes(data[at + 1:at + 4], "big")
        block = data[at + 4:at + 4 + length]
        if header & 0x7F == 4:
            vendor = struct.unpack_from("<I", block)[0]
            pos = 4 + vendor
            count = struct.unpack_from("<I", block, pos)[0]
            pos += 4
            comments = []
            for _ in range(count):
                size = struct.unpack_from("<I", block, pos)[0]
                comments.append(block[pos + 4:pos + 4 + size].decode("utf-8"))
                pos += 4 + size
            return comments
        if header & 0x80:
            return []
        at += 4 + length


def raw_controls(data):
    """The C0 (but line feed), DEL and C1 controls in UTF-8 bytes."""
    text = data.decode("utf-8")
    return [c for c in text if (ord(c) < 0x20 and c != "\n") or 0x7F <= ord(c) < 0xA0]


class ControlCharacterTest(unittest.TestCase):
    def setUp(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"])).decode("latin-1")
                data = hostile_reply(body)
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.home = tempfile.mkdtemp(dir=IMAGE["root"])

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()

    def vantaro(self, *args):
        return run_vantaro(self.home, *args, "--drive", "cue:%s/disc.cue" % IMAGE["root"], "--cddb", "online",
                           "--cddb-server", "127.0.0.1:%d" % self.server.server_port, timeout=300)

    def test_no_control_reaches_the_cue_sheet_the_log_or_the_tags(self):
        out = os.path.join(self.home, "out")
        result = self.vantaro("rip", "--track", "2", "--format", "flac", "--no-accuraterip", "--output", out + "/")
        self.assertEqual(result.returncode, 0, result.stderr)
        base = "Art_ist _The_ _[2J - Al_bum_]0;x_"
        track = '02 - Say _Hi__[31m_.flac'
        self.assertEqual(folder(out), sorted([base + ".cue", base + ".log", track]))
        shown_artist = 'Art\\x07ist "The" \\x1B[2J'
        shown_album = "Al\\x7Fbum\\x1B]0;x\\x07"
        shown_title = 'Say "Hi"\\x1B[31m\\x7F'
        with open(os.path.join(out, base + ".cue"), "rb") as f:
            cue = f.read()
        self.assertEqual(raw_controls(cue), [])
        # A quote inside a CUE string becomes an apostrophe: the format has no escape.
        cue_artist = shown_artist.replace('"', "'")
        # The CDDB category (rock) files the entry; it is no genre, so no REM GENRE.
        self.assertEqual(cue.decode("utf-8"),
                         'REM DISCID 0b000e03\nPERFORMER "%s"\nTITLE "%s"\n'
                         'FILE "%s" WAVE\n  TRACK 02 AUDIO\n    TITLE "%s"\n    PERFORMER "%s"\n'
                         '    INDEX 01 00:00:00\n' % (cue_artist, shown_album, track, shown_title.replace('"', "'"),
                                                      cue_artist))
        with open(os.path.join(out, base + ".log"), "rb") as f:
            log = f.read()
        self.assertEqual(raw_controls(log), [])
        self.assertIn("\nDisc: %s / %s\n" % (shown_artist, shown_album), log.decode("utf-8"))
        tags = vorbis_comments(os.path.join(out, track))
        for tag in ("ARTIST=" + shown_artist, "ALBUM=" + shown_album, "TITLE=" + shown_title):
            self.assertIn(tag, tags)
        self.assertEqual([t for t in tags if raw_controls(t.encode("utf-8"))], [])

    def test_cddb_json_keeps_the_texts_exact_and_escaped(self):
        result = self.vantaro("cddb", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(raw_controls(result.stdout.encode("utf-8")), [])
        document = json.loads(result.stdout)
        self.assertEqual((document["artist"], document["album"], document["titles"][1]), (ARTIST, ALBUM, TITLE))


class NoAudioTest(unittest.TestCase):
    def test_id_and_toc_of_a_disc_without_audio_exit_3(self):
        home = tempfile.mkdtemp(dir=IMAGE["root"])
        for args in (["id"], ["id", "--json"], ["toc"], ["toc", "--json"]):
            with self.subTest(" ".join(args)):
                result = run_vantaro(home, *args, "--drive", "cue:%s/data.cue" % IMAGE["root"])
                self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
                self.assertIn("vantaro: the disc in drive D:\\ has no audio track", result.stderr.splitlines())
                if "--json" in args:
                    # The document of a failure says why.
                    self.assertEqual(json.loads(result.stdout)["error"], "the disc in drive D:\\ has no audio track")
                else:
                    self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
