"""End-to-end tests of vantaro rip as a secure ripper: AccurateRip against a
loopback server, read-offset correction, FLAC with tags, exact audio on a
jittering drive, test and copy, and the JSON documents.

The image is three audio tracks (LBAs 0, 300, 750, lead-out 1087) whose
first and last EDGE samples are silent, so that a drive with a read offset
of up to EDGE samples, corrected, gives the image back exactly (what lies
beyond the disc is given as silence). Checksums come from
tests/tools/accuraterip_oracle.py and zlib, never from the program.
"""
import concurrent.futures
import http.server
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from accuraterip_oracle import accuraterip  # noqa: E402
from test_vantaro import (  # noqa: E402
    SECTOR, TRACK_SECTORS, TRACK_START, VANTARO, answer_cddb, isolated_env, md5, run_vantaro, track_bytes,
    wave_frames, write_cue)

EDGE = 1300  # samples, more than the largest offset tested
CDDB_ID = 0x0b000e03
LEAD_OUT = 1087
IMAGE = {}


def setUpModule():
    root = tempfile.mkdtemp(prefix="vantaro-rip-e2e-")
    tracks = [bytearray(track_bytes(i, n)) for i, n in enumerate(TRACK_SECTORS)]
    tracks[0][:EDGE * 4] = bytes(EDGE * 4)
    tracks[-1][-EDGE * 4:] = bytes(EDGE * 4)
    tracks = [bytes(t) for t in tracks]
    with open(os.path.join(root, "disc.bin"), "wb") as f:
        f.write(b"".join(tracks))
    cue = os.path.join(root, "disc.cue")
    write_cue(cue, "disc.bin")
    sums = []
    for i, t in enumerate(tracks):
        samples = struct.unpack("<%dI" % (len(t) // 4), t)
        v1, v2 = accuraterip(samples, i == 0, i == len(tracks) - 1)
        sums.append({"crc32": zlib.crc32(t), "v1": v1, "v2": v2})
    IMAGE.update(root=root, tracks=tracks, cue=cue, sums=sums)


def tearDownModule():
    shutil.rmtree(IMAGE["root"], ignore_errors=True)


def accuraterip_id():
    """The published rule: id1 sums the tracks' LBAs and the lead-out, id2
    weights each by its track number (the first LBA counts as at least 1)."""
    id1 = sum(TRACK_START) + LEAD_OUT
    id2 = sum(max(lba, 1) * (i + 1) for i, lba in enumerate(TRACK_START)) + LEAD_OUT * (len(TRACK_START) + 1)
    return id1, id2


def dbar_path():
    id1, id2 = accuraterip_id()
    return "/accuraterip/%x/%x/%x/dBAR-%03d-%08x-%08x-%08x.bin" % (
        id1 & 0xF, id1 >> 4 & 0xF, id1 >> 8 & 0xF, len(TRACK_START), id1, id2, CDDB_ID)


def dbar_file(checksums, confidence=12):
    id1, id2 = accuraterip_id()
    data = struct.pack("<BIII", len(checksums), id1, id2, CDDB_ID)
    for checksum in checksums:
        data += struct.pack("<BII", confidence, checksum, 0)
    return data


class Server:
    """HTTP on loopback: replies[path] = (status, body); every other path 404.
    Also answers CDDB's POSTs for the image's disc with TITLES."""

    TITLES = ["First", "../../Second", "Third"]

    def __init__(self, replies):
        titles = self.TITLES

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                status, body = replies.get(self.path, (404, b"not found"))
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                answer_cddb(self, titles)

            def log_message(self, *args):
                pass

        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.http.daemon_threads = True
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        self.address = "127.0.0.1:%d" % self.http.server_port

    def close(self):
        self.http.shutdown()
        self.http.server_close()


def true_v2():
    return [s["v2"] for s in IMAGE["sums"]]


class RipTestBase(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(dir=IMAGE["root"])

    def rip(self, out, *args, drive=""):
        result = run_vantaro(self.home, "rip", "--drive", "cue:" + IMAGE["cue"] + ",timing=0" + drive,
                             "--output", out + "/", *args, timeout=300)
        return result

    def out(self, name):
        return os.path.join(self.home, name)


class AccurateRipTest(RipTestBase):
    def test_verdicts_against_a_loopback_database(self):
        wrong = true_v2()
        wrong[1] ^= 1
        good = dbar_file(true_v2())
        cases = [  # name, reply, a line stderr holds, each track's verdict
            ("true checksums", (200, good), "1 responses", ["accurately ripped (v2, confidence 12)"] * 3),
            ("one wrong checksum", (200, dbar_file(wrong)), "1 responses",
             ["accurately ripped (v2, confidence 12)", "not matched (12 submissions)",
              "accurately ripped (v2, confidence 12)"]),
            ("not in the database", None, "disc not in database", ["disc not in database"] * 3),
            ("a damaged file", (200, good[:13 + 9 + 4]), "damaged database file",
             ["not checked (AccurateRip (127.0.0.1): damaged database file"] * 3),
            ("a server error", (500, b"oops"), "server answered 500", ["not checked"] * 3),
        ]

        def run(case):
            name, reply, _, _ = case
            server = Server({dbar_path(): reply} if reply else {})
            try:
                return self.rip(self.out(name), "--format", "raw", "--cddb", "off",
                                "--accuraterip-server", server.address)
            finally:
                server.close()

        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            results = list(pool.map(run, cases))
        for (name, _, line, verdicts), result in zip(cases, results):
            with self.subTest(name):
                # The database never fails the rip.
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(line, result.stderr)
                for i, verdict in enumerate(verdicts):
                    s = IMAGE["sums"][i]
                    self.assertIn("track %02d: CRC32 %08x, AccurateRip v1 %08x v2 %08x: %s" %
                                  (i + 1, s["crc32"], s["v1"], s["v2"], verdict), result.stderr)
                with open(os.path.join(self.out(name), "disc.log")) as f:
                    log = f.read()
                self.assertIn("AccurateRip disc id: %03d-%08x-%08x-%08x" % ((3,) + accuraterip_id() + (CDDB_ID,)),
                              log)
                self.assertIn("Copy CRC32: %08X" % IMAGE["sums"][1]["crc32"], log)

    def test_a_server_that_is_down_gives_a_line_and_the_rip_succeeds(self):
        server = Server({})
        address = server.address
        server.close()
        result = self.rip(self.out("down"), "--track", "1", "--cddb", "off", "--accuraterip-server", address)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("AccurateRip (127.0.0.1): cannot connect to " + address, result.stderr)


    def test_ctrl_c_ends_a_lookup_that_hangs(self):
        # A server that takes the connection and never answers: the cancel,
        # not the deadline, ends the exchange, and nothing is read.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        accepted = []
        taken = threading.Event()

        def accept():
            accepted.append(listener.accept()[0])
            taken.set()

        threading.Thread(target=accept, daemon=True).start()
        out = self.out("cancelled")
        proc = subprocess.Popen([VANTARO, "rip", "--drive", "cue:" + IMAGE["cue"] + ",timing=0", "--cddb", "off",
                                 "--output", out + "/", "--accuraterip-server",
                                 "127.0.0.1:%d" % listener.getsockname()[1]],
                                env=isolated_env(self.home), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        try:
            self.assertTrue(taken.wait(60))
            proc.send_signal(signal.SIGINT)
            _, err = proc.communicate(timeout=60)
        finally:
            listener.close()
            for connection in accepted:
                connection.close()
        self.assertEqual(proc.returncode, 130, err)
        self.assertIn("AccurateRip (127.0.0.1): cancelled", err)
        self.assertEqual(os.listdir(out) if os.path.isdir(out) else [], [])


class ReadOffsetTest(RipTestBase):
    def test_a_corrected_offset_gives_the_image(self):
        offsets = [-1234, -6, 0, 6, 667]

        def run(offset):
            return self.rip(self.out("offset%d" % offset), "--format", "raw", "--cddb", "off", "--no-accuraterip",
                            "--offset", str(offset), drive=",offset=%d" % offset)

        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            results = list(pool.map(run, offsets))
        for offset, result in zip(offsets, results):
            with self.subTest(offset=offset):
                self.assertEqual(result.returncode, 0, result.stderr)
                for i, expected in enumerate(IMAGE["tracks"]):
                    with open(os.path.join(self.out("offset%d" % offset), "track%02d.raw" % (i + 1)), "rb") as f:
                        self.assertEqual(md5(f.read()), md5(expected), "track %d" % (i + 1))
                with open(os.path.join(self.out("offset%d" % offset), "disc.log")) as f:
                    log = f.read()
                self.assertIn("Read offset: %d samples" % offset, log)
                silence = "Beyond the readable disc, given as silence: %d samples" % abs(offset)
                self.assertEqual(silence in log, offset != 0)

    def test_an_uncorrected_offset_shifts_the_audio(self):
        # The check above could not fail if the drive option did nothing.
        result = self.rip(self.out("plain"), "--track", "2", "--format", "raw", "--cddb", "off",
                          "--no-accuraterip", drive=",offset=6")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.out("plain"), "track02.raw"), "rb") as f:
            data = f.read()
        whole = b"".join(IMAGE["tracks"])
        start = TRACK_START[1] * SECTOR
        self.assertEqual(data, whole[start - 6 * 4:start - 6 * 4 + len(data)])

    def test_offsets_beyond_5000_are_refused(self):
        result = self.rip(self.out("far"), "--offset", "5001")
        self.assertEqual(result.returncode, 2)
        self.assertIn("--offset", result.stderr)


class FormatsTest(RipTestBase):
    def test_flac_decodes_to_the_raw_rip_and_carries_the_tags(self):
        server = Server({dbar_path(): (200, dbar_file(true_v2()))})
        try:
            common = ["--track", "2", "--cddb", "online", "--cddb-server", server.address, "--accuraterip-server",
                      server.address]
            flac = self.rip(self.out("flac"), "--format", "flac", *common)
            raw = self.rip(self.out("raw"), "--format", "raw", *common)
        finally:
            server.close()
        self.assertEqual(flac.returncode, 0, flac.stderr)
        self.assertEqual(raw.returncode, 0, raw.stderr)
        # The title's '/' cannot make a folder: the name stays in the output folder.
        name = "02 - _.._Second"  # leading dots are dropped
        path = os.path.join(self.out("flac"), name + ".flac")
        self.assertTrue(os.path.isfile(path), os.listdir(self.out("flac")))
        decoded = self.out("decoded.raw")
        subprocess.run(["flac", "--silent", "-d", "--force-raw-format", "--endian=little", "--sign=signed", "-o",
                        decoded, path], check=True)
        with open(decoded, "rb") as f, open(os.path.join(self.out("raw"), name + ".raw"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        tags = subprocess.run(["metaflac", "--export-tags-to=-", path], capture_output=True, text=True,
                              check=True).stdout.splitlines()
        for tag in ["ARTIST=Loopback Artist", "ALBUM=Loopback Album", "TITLE=../../Second", "TRACKNUMBER=2",
                    "TRACKTOTAL=3", "DISCID=0b000e03",
                    "ACCURATERIP=accurately ripped (v2, confidence 12)"]:
            self.assertIn(tag, tags)
        # "rock" is the entry's CDDB category, the folder it is filed in, not a genre.
        self.assertFalse([t for t in tags if t.startswith("GENRE=")], tags)
        self.assertTrue(any(t.startswith("MUSICBRAINZ_DISCID=") and len(t) == 19 + 28 for t in tags), tags)
        with open(os.path.join(self.out("flac"), "Loopback Artist - Loopback Album.cue")) as f:
            cue = f.read()
        self.assertIn('FILE "%s.flac" WAVE\n  TRACK 02 AUDIO\n' % name, cue)
        self.assertIn('PERFORMER "Loopback Artist"', cue)

    def test_secure_on_a_jittering_drive_is_exact_in_every_format(self):
        # Every read is displaced by up to 6 samples, but not one that begins
        # at a track's first sector (anchored): nothing can tell where the
        # first read of a track landed, so without that fixed point no rip is
        # exact but by chance. From it on, the synchronised grab is exact in
        # every format.
        def run(fmt):
            return self.rip(self.out(fmt), "--track", "2", "--preset", "SECURE", "--format", fmt, "--cddb", "off",
                            "--no-accuraterip", drive=",jitter=6,anchored,seed=7")

        formats = ["wav", "flac", "raw"]
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            results = list(pool.map(run, formats))
        for fmt, result in zip(formats, results):
            with self.subTest(fmt):
                self.assertEqual(result.returncode, 0, result.stderr)
                path = os.path.join(self.out(fmt), "track02." + fmt)
                if fmt == "wav":
                    data = wave_frames(path)
                    self.assertEqual(os.path.getsize(path), 44 + len(data))
                elif fmt == "flac":
                    decoded = path + ".decoded"
                    subprocess.run(["flac", "--silent", "-d", "--force-raw-format", "--endian=little",
                                    "--sign=signed", "-o", decoded, path], check=True)
                    with open(decoded, "rb") as f:
                        data = f.read()
                else:
                    with open(path, "rb") as f:
                        data = f.read()
                self.assertEqual(md5(data), md5(IMAGE["tracks"][1]))

    def test_a_name_template_makes_folders_inside_the_output_folder(self):
        server = Server({})
        try:
            result = self.rip(self.out("named"), "--track", "2", "--cddb", "online", "--cddb-server",
                              server.address, "--no-accuraterip", "--name-template",
                              "{artist}/{album}/{nn}. {title}.{ext}")
        finally:
            server.close()
        self.assertEqual(result.returncode, 0, result.stderr)
        path = os.path.join(self.out("named"), "Loopback Artist", "Loopback Album", "02. _.._Second.wav")
        self.assertEqual(result.stdout.strip(), path)
        self.assertEqual(md5(wave_frames(path)), md5(IMAGE["tracks"][1]))


class VerifyTest(RipTestBase):
    def test_test_and_copy_of_a_clean_drive_agree(self):
        result = self.rip(self.out("clean"), "--track", "2", "--verify", "--cddb", "off", "--no-accuraterip")
        self.assertEqual(result.returncode, 0, result.stderr)
        crc = "%08x" % IMAGE["sums"][1]["crc32"]
        self.assertIn("track 02: CRC32 %s (test %s)" % (crc, crc), result.stderr)

    def test_wrong_data_that_differs_per_read_fails_the_track(self):
        # No two reads agree: only --keep-partial keeps a file, and with it the log.
        result = self.rip(self.out("wrong"), "--track", "2", "--verify", "--cddb", "off", "--no-accuraterip",
                          "--keep-partial", drive=",wrongdata=400-402")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr, r"track 02: test and copy differ: test CRC32 [0-9a-f]{8}, copy CRC32 "
                                        r"[0-9a-f]{8}")
        with open(os.path.join(self.out("wrong"), "disc.log")) as f:
            log = f.read()
        test = log.split("Test CRC32: ")[1].split()[0]
        copy = log.split("Copy CRC32: ")[1].split()[0]
        self.assertNotEqual(test, copy)


class JsonTest(RipTestBase):
    def test_rip_json_is_one_document_with_the_stated_fields(self):
        result = self.rip(self.out("json"), "--format", "raw", "--cddb", "off", "--no-accuraterip", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        document = json.loads(result.stdout)
        self.assertEqual(document["ids"]["cddb"], "%08x" % CDDB_ID)
        self.assertEqual(document["ids"]["accurateRip"], "003-%08x-%08x-%08x" % (accuraterip_id() + (CDDB_ID,)))
        self.assertEqual(len(document["ids"]["musicBrainz"]), 28)
        self.assertEqual([(t["start"], t["length"], t["type"]) for t in document["toc"]["tracks"]],
                         [(s, n, "audio") for s, n in zip(TRACK_START, TRACK_SECTORS)])
        self.assertEqual(document["status"], "ok")
        for i, track in enumerate(document["tracks"]):
            s = IMAGE["sums"][i]
            self.assertEqual(track["file"], "track%02d.raw" % (i + 1))
            self.assertEqual(track["crc32"], "%08x" % s["crc32"])
            self.assertEqual(track["accurateRip"]["v1"], "%08x" % s["v1"])
            self.assertEqual(track["accurateRip"]["v2"], "%08x" % s["v2"])
            self.assertEqual((track["status"], track["lostSectors"]), ("ok", []))
        # The file names went to stderr.
        self.assertIn(os.path.join(self.out("json"), "track01.raw"), result.stderr)

    def test_toc_and_id_json(self):
        drive = "cue:" + IMAGE["cue"]
        toc = json.loads(run_vantaro(self.home, "toc", "--drive", drive, "--json").stdout)
        self.assertEqual(toc["leadOut"], LEAD_OUT)
        self.assertEqual([t["number"] for t in toc["tracks"]], [1, 2, 3])
        ids = json.loads(run_vantaro(self.home, "id", "--drive", drive, "--json").stdout)
        self.assertEqual(ids, dict(toc["ids"], schema=1))
        self.assertEqual(ids["cddb"], "%08x" % CDDB_ID)

    def test_pre_emphasis_reaches_the_toc_and_the_cue_sheet(self):
        drive = "gen:tracks=3,len=120,preemph=2,timing=0"
        toc = json.loads(run_vantaro(self.home, "toc", "--drive", drive, "--json").stdout)
        self.assertEqual([t["preEmphasis"] for t in toc["tracks"]], [False, True, False])
        out = os.path.join(self.home, "pre")
        result = run_vantaro(self.home, "rip", "--drive", drive, "--cddb", "off", "--no-accuraterip",
                             "--output", out + "/")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(out, "disc.cue")) as f:
            cue = f.read()
        self.assertEqual(cue.count("FLAGS PRE"), 1)
        self.assertIn("TRACK 02 AUDIO\n    FLAGS PRE", cue)

    def test_cddb_json(self):
        server = Server({})
        try:
            result = run_vantaro(self.home, "cddb", "--drive", "cue:" + IMAGE["cue"], "--cddb", "online",
                                 "--cddb-server", server.address, "--json")
        finally:
            server.close()
        self.assertEqual(result.returncode, 0, result.stderr)
        document = json.loads(result.stdout)
        self.assertEqual((document["discId"], document["artist"], document["album"], document["genre"]),
                         ("0b000e03", "Loopback Artist", "Loopback Album", "rock"))
        self.assertEqual(document["titles"], Server.TITLES)


if __name__ == "__main__":
    unittest.main()
