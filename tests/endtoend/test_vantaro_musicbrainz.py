"""End-to-end tests of vantaro rip's metadata sources against a MusicBrainz
server on loopback: file names and FLAC tags (read back with metaflac) from
the served release, the release choice, multi-disc releases, the TOC
fallback, 503 and the rate limit (checked on the server's side), redirects,
damaged, huge and trickled answers, no server, and the answer cache.

The answers are written here in the web service's JSON shape (ws/2,
fmt=json: releases with artist-credit, label-info, release-group and media of
discs and tracks with their recordings); the disc id is computed here from
the TOC by the published rule (SHA-1 of the hex TOC, base64 with ._-), never
taken from the program.
"""
import base64
import hashlib
import http.server
import json
import os
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

from test_vantaro import VANTARO, isolated_env, run_vantaro  # noqa: E402

# Three tracks of 150 sectors (2 s) from LBA 0: lead-out at 450.
DRIVE = "gen:tracks=3,len=150,timing=0"
STARTS = [0, 150, 300]
LEAD_OUT = 450


def musicbrainz_disc_id(starts, lead_out, first=1):
    text = "%02X%02X%08X" % (first, first + len(starts) - 1, lead_out + 150)
    offsets = [s + 150 for s in starts] + [0] * (99 - len(starts))
    text += "".join("%08X" % o for o in offsets)
    digest = hashlib.sha1(text.encode("ascii")).digest()
    return base64.b64encode(digest).decode("ascii").translate(str.maketrans("+/=", "._-"))


DISC_ID = musicbrainz_disc_id(STARTS, LEAD_OUT)
TOC = "1 3 600 150 300 450"


def track(n, title, ms=2000, isrc=None, artist=None):
    entry = {"id": "7%07d-0000-0000-0000-000000000000" % n, "position": n, "number": str(n), "title": title,
             "length": ms, "recording": {"id": "e%07d-0000-0000-0000-000000000000" % n, "title": title,
                                         "isrcs": [isrc] if isrc else []}}
    if artist:
        entry["artist-credit"] = [{"name": artist, "joinphrase": "", "artist": {"id": "a-" + artist}}]
    return entry


def release(mbid, country, media, title="Loopback Light", date="2003-04-05"):
    return {"id": mbid, "title": title, "status": "Official", "date": date, "country": country,
            "barcode": "0123456789012",
            "artist-credit": [{"name": "Ann Example", "joinphrase": " & ",
                               "artist": {"id": "aaaaaaaa-0000-0000-0000-000000000001"}},
                              {"name": "The Testers", "joinphrase": "",
                               "artist": {"id": "aaaaaaaa-0000-0000-0000-000000000002"}}],
            "label-info": [{"catalog-number": "KV-%s" % country, "label": {"name": "Kest Records"}}],
            "release-group": {"id": "99999999-0000-0000-0000-000000000001", "primary-type": "Album",
                              "first-release-date": "2002"},
            "media": media}


def medium(position, tracks, disc_ids=(DISC_ID,)):
    return {"position": position, "format": "CD", "track-count": len(tracks),
            "discs": [{"id": d, "sectors": LEAD_OUT + 150} for d in disc_ids], "tracks": tracks}


THREE = [track(1, "Dawn", isrc="GBAAA0300001", artist="Guest"), track(2, "Noon: Part 2?"), track(3, "Dusk")]
ONE_DISC = release("11111111-1111-1111-1111-111111111111", "GB", [medium(1, THREE)])
TWO_DISCS = release("22222222-2222-2222-2222-222222222222", "XE",
                    [medium(1, [track(9, "Other", 60000)] * 5, ("otherdisc000000000000000000-",)),
                     medium(2, THREE)], title="Loopback Box")
US = release("33333333-3333-3333-3333-333333333333", "US", [medium(1, [track(1, "Dawn (US)", 2100),
                                                                       track(2, "Noon (US)", 2100),
                                                                       track(3, "Dusk (US)", 2100)])])


def answer(*releases):
    return json.dumps({"id": DISC_ID, "sectors": LEAD_OUT + 150, "offset-count": 3,
                       "offsets": [s + 150 for s in STARTS], "releases": list(releases)}).encode()


class MusicBrainzServer:
    """routes[path_prefix] = list of (status, body, headers), served in turn
    (the last one again); every request kept with its time and headers."""

    def __init__(self, routes):
        self.routes = routes
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append((time.monotonic(), self.path, dict(self.headers)))
                for prefix, replies in server.routes.items():
                    if self.path.startswith(prefix):
                        status, body, headers = replies.pop(0) if len(replies) > 1 else replies[0]
                        break
                else:
                    status, body, headers = 404, b'{"error": "Not Found"}', {}
                if callable(body):
                    body(self)
                    return
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except OSError:
                    pass  # a client that refused a body over its cap

            def log_message(self, *args):
                pass

        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.http.daemon_threads = True
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d" % self.http.server_port

    def paths(self):
        return [path for _, path, _ in self.requests]

    def close(self):
        self.http.shutdown()
        self.http.server_close()


BY_ID = "/ws/2/discid/" + DISC_ID + "?"
BY_TOC = "/ws/2/discid/-?toc="


def ok(body):
    return [(200, body, {"Content-Type": "application/json"})]


class MusicBrainzTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vantaro-mb-e2e-")
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.close()
        subprocess.run(["rm", "-rf", self.home])

    def serve(self, routes):
        server = MusicBrainzServer(routes)
        self.servers.append(server)
        return server

    def rip(self, server_url, *args, out="out", fmt="flac", extra_env=None):
        folder = os.path.join(self.home, out)
        env = isolated_env(self.home)
        env.update(extra_env or {})
        result = subprocess.run([VANTARO, "rip", "--drive", DRIVE, "--no-accuraterip", "--cddb", "off", "--format",
                                 fmt, "--musicbrainz-server", server_url, "--output", folder + "/", *args],
                                env=env, capture_output=True, text=True, timeout=120)
        return result, folder

    def tags(self, path):
        out = subprocess.run(["metaflac", "--export-tags-to=-", path], capture_output=True, text=True,
                             check=True).stdout
        return out.splitlines()

    def test_the_disc_id_matches_the_programs(self):
        result = run_vantaro(self.home, "id", "--drive", DRIVE, "--json")
        self.assertEqual(json.loads(result.stdout)["musicBrainz"], DISC_ID)

    def test_one_disc_release_names_and_tags_the_files(self):
        server = self.serve({BY_ID: ok(answer(ONE_DISC))})
        # The tags in the order the writer gives them: adding the ReplayGain
        # tags afterwards rewrites them in TagLib's (alphabetical) order.
        result, folder = self.rip(server.url, "--no-replaygain")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(folder)), [
            "01 - Dawn.flac", "02 - Noon_ Part 2_.flac", "03 - Dusk.flac", "Ann Example & The Testers - "
            "Loopback Light.cue", "Ann Example & The Testers - Loopback Light.log"])
        self.assertEqual(len(server.requests), 1)
        _, path, headers = server.requests[0]
        self.assertEqual(path, BY_ID + "inc=recordings+artist-credits+labels+isrcs+release-groups&fmt=json")
        self.assertRegex(headers["User-Agent"], r"^vantaro/\d+\.\d+\.\d+ \( https?://\S+ \)$")
        tags = self.tags(os.path.join(folder, "01 - Dawn.flac"))
        expected = [
            "ARTIST=Guest", "ARTISTS=Guest", "ALBUMARTIST=Ann Example & The Testers", "ALBUM=Loopback Light",
            "TITLE=Dawn", "TRACKNUMBER=1", "TRACKTOTAL=3", "DISCNUMBER=1", "DISCTOTAL=1", "DATE=2003-04-05",
            "ORIGINALDATE=2002", "LABEL=Kest Records", "CATALOGNUMBER=KV-GB", "BARCODE=0123456789012",
            "ISRC=GBAAA0300001", "RELEASECOUNTRY=GB", "MEDIA=CD",
            "MUSICBRAINZ_ALBUMID=11111111-1111-1111-1111-111111111111",
            "MUSICBRAINZ_RELEASEGROUPID=99999999-0000-0000-0000-000000000001",
            "MUSICBRAINZ_TRACKID=e0000001-0000-0000-0000-000000000000",
            "MUSICBRAINZ_RELEASETRACKID=70000001-0000-0000-0000-000000000000",
            "MUSICBRAINZ_ARTISTID=a-Guest",
            "MUSICBRAINZ_ALBUMARTISTID=aaaaaaaa-0000-0000-0000-000000000001",
            "MUSICBRAINZ_ALBUMARTISTID=aaaaaaaa-0000-0000-0000-000000000002",
            "DISCID=%s" % run_vantaro(self.home, "id", "--drive", DRIVE).stdout.strip(),
            "MUSICBRAINZ_DISCID=" + DISC_ID]
        self.assertEqual(tags, expected)
        self.assertNotIn("GENRE", "".join(tags))  # the release has none
        second = self.tags(os.path.join(folder, "02 - Noon_ Part 2_.flac"))
        self.assertIn("ARTIST=Ann Example & The Testers", second)  # no credit of its own
        self.assertFalse([t for t in second if t.startswith("ISRC=")])
        self.assertIn("metadata: from musicbrainz", result.stderr)
        with open(os.path.join(folder, "Ann Example & The Testers - Loopback Light.log")) as f:
            self.assertIn("metadata: musicbrainz, release 11111111-1111-1111-1111-111111111111\n", f.read())

    def test_a_disc_of_a_two_disc_release(self):
        server = self.serve({BY_ID: ok(answer(TWO_DISCS))})
        result, folder = self.rip(server.url, "--name-template",
                                  "{albumartist}/{album} ({year})/{disc}-{nn} {title}.{ext}")
        self.assertEqual(result.returncode, 0, result.stderr)
        path = os.path.join(folder, "Ann Example & The Testers", "Loopback Box (2003)", "2-03 Dusk.flac")
        self.assertTrue(os.path.isfile(path), result.stderr)
        tags = self.tags(path)
        for tag in ["DISCNUMBER=2", "DISCTOTAL=2", "TRACKNUMBER=3", "TRACKTOTAL=3", "ALBUM=Loopback Box"]:
            self.assertIn(tag, tags)
        self.assertIn("disc 2 of 2", result.stderr)

    def test_two_releases_picked_by_release_and_by_country(self):
        server = self.serve({BY_ID: ok(answer(ONE_DISC, US))})
        cases = [
            ((), "01 - Dawn.flac", "RELEASECOUNTRY=GB"),  # the lengths fit best
            (("--release", US["id"]), "01 - Dawn (US).flac", "RELEASECOUNTRY=US"),
            (("--country", "US"), "01 - Dawn (US).flac", "RELEASECOUNTRY=US"),
        ]
        for i, (args, name, country) in enumerate(cases):
            with self.subTest(args=args):
                result, folder = self.rip(server.url, "--track", "1", "--refresh-metadata", *args,
                                          out="out%d" % i)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(country, self.tags(os.path.join(folder, name)))
                # The other release is shown with what tells them apart.
                other = US if country.endswith("GB") else ONE_DISC
                self.assertIn("also: Loopback Light (2003-04-05, %s, Kest Records, catalog KV-%s, barcode "
                              "0123456789012): %s" % (other["country"], other["country"], other["id"]),
                              result.stderr)

    def test_an_unknown_id_falls_back_to_the_toc_a_second_later(self):
        server = self.serve({BY_ID: [(404, b'{"error": "Not Found"}', {})], BY_TOC: ok(answer(ONE_DISC))})
        result, folder = self.rip(server.url, "--track", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(folder, "01 - Dawn.flac")), result.stderr)
        paths = server.paths()
        self.assertEqual(len(paths), 2)
        self.assertTrue(paths[1].startswith(BY_TOC + TOC.replace(" ", "+") + "&"), paths[1])
        self.assertGreaterEqual(server.requests[1][0] - server.requests[0][0], 1.0)
        self.assertIn("1 release by TOC", result.stderr)

    def test_unknown_by_id_and_toc_goes_to_the_next_source(self):
        server = self.serve({BY_ID: [(404, b"{}", {})], BY_TOC: ok(b'{"release-count": 0, "releases": []}')})
        result, folder = self.rip(server.url, "--track", "1", fmt="wav")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(folder)), ["disc.cue", "disc.log", "track01.wav"])
        for line in ["disc id not known", "no release has this TOC", "CD-Text: the disc has none",
                     "CDDB: off (--cddb off)", "metadata: no source knew the disc"]:
            self.assertIn(line, result.stderr)

    def test_503_is_asked_again_after_its_retry_after(self):
        server = self.serve({BY_ID: [(503, b"", {"Retry-After": "2"}), (200, answer(ONE_DISC), {})]})
        result, folder = self.rip(server.url, "--track", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("rate limited (503), asking again in 2 s", result.stderr)
        self.assertEqual(len(server.requests), 2)
        self.assertGreaterEqual(server.requests[1][0] - server.requests[0][0], 2.0)
        self.assertTrue(os.path.isfile(os.path.join(folder, "01 - Dawn.flac")))

    def test_a_redirect_is_followed(self):
        server = self.serve({BY_ID: [(301, b"", {"Location": "/mirror" + BY_ID + "fmt=json"})],
                             "/mirror/": ok(answer(ONE_DISC))})
        result, folder = self.rip(server.url, "--track", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(folder, "01 - Dawn.flac")), result.stderr)
        self.assertEqual(server.paths()[1], "/mirror" + BY_ID + "fmt=json")

    def test_failures_give_a_line_and_the_rip_goes_on(self):
        def trickle(handler):
            handler.send_response(200)
            handler.send_header("Content-Length", "100000")
            handler.end_headers()
            try:
                for _ in range(200):
                    handler.wfile.write(b" ")
                    handler.wfile.flush()
                    time.sleep(0.1)
            except OSError:
                pass

        closed = socket_port_nothing_listens_on()
        cases = [
            ("damaged JSON", {BY_ID: ok(b'{"releases": [{"id": ')}, "answer is not JSON"),
            ("over the cap", {BY_ID: ok(b'{"pad": "' + b"x" * (5 << 20) + b'"}')},
             "reply larger than 4194304 bytes"),
            ("trickle", {BY_ID: [(200, trickle, {})]}, "time-out waiting for the reply"),
            ("no server", None, "cannot connect to 127.0.0.1:%d" % closed),
        ]
        for i, (what, routes, line) in enumerate(cases):
            with self.subTest(what):
                url = self.serve(routes).url if routes else "http://127.0.0.1:%d" % closed
                started = time.monotonic()
                result, folder = self.rip(url, "--track", "1", fmt="wav", out="out%d" % i)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("MusicBrainz (127.0.0.1", result.stderr)
                self.assertIn(line, result.stderr)
                self.assertIn("metadata: no source knew the disc", result.stderr)
                self.assertTrue(os.path.isfile(os.path.join(folder, "track01.wav")))
                self.assertLess(time.monotonic() - started, 60)  # bounded by the 10 s deadline, not the trickle

    def test_the_answer_is_cached_and_refresh_asks_again(self):
        server = self.serve({BY_ID: ok(answer(ONE_DISC))})
        first, _ = self.rip(server.url, "--track", "1", out="a")
        again, folder = self.rip(server.url, "--track", "1", out="b")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(len(server.requests), 1)
        self.assertIn("from the cache", again.stderr)
        self.assertTrue(os.path.isfile(os.path.join(folder, "01 - Dawn.flac")))
        fresh, _ = self.rip(server.url, "--track", "1", "--refresh-metadata", out="c")
        self.assertEqual(fresh.returncode, 0, fresh.stderr)
        self.assertEqual(len(server.requests), 2)
        state = isolated_env(self.home)["KV_STATE_DIR"]
        cached = os.path.join(state, "metadata", "musicbrainz-%s.json" % DISC_ID)
        self.assertTrue(os.path.isfile(cached))

    def test_cover_art_saved_and_embedded(self):
        jpeg = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes(range(256)) * 4
        front = "/release/%s/front" % ONE_DISC["id"]
        # The archive answers with a redirect to the image, as it does.
        server = self.serve({BY_ID: ok(answer(ONE_DISC)),
                             front: [(307, b"", {"Location": "/images/front-1200.jpg"})],
                             "/images/": [(200, jpeg, {"Content-Type": "image/jpeg"})]})
        result, folder = self.rip(server.url, "--track", "1", "--cover-art", "both", "--coverart-server",
                                  server.url)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Cover art (127.0.0.1:%d): front cover, image/jpeg, %d bytes" % (
            server.http.server_port, len(jpeg)), result.stderr)
        with open(os.path.join(folder, "cover.jpg"), "rb") as f:
            self.assertEqual(f.read(), jpeg)
        exported = os.path.join(self.home, "exported.jpg")
        track = os.path.join(folder, "01 - Dawn.flac")
        subprocess.run(["metaflac", "--export-picture-to=" + exported, track], check=True)
        with open(exported, "rb") as f:
            self.assertEqual(f.read(), jpeg)
        listing = subprocess.run(["metaflac", "--list", "--block-type=PICTURE", track], capture_output=True,
                                 text=True, check=True).stdout
        self.assertIn("type: 3 (Cover (front))", listing)

    def test_cover_art_embedded_in_opus_and_mp3(self):
        jpeg = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes(range(256)) * 4
        for fmt in ("opus", "mp3"):
            with self.subTest(fmt=fmt):
                server = self.serve({BY_ID: ok(answer(ONE_DISC)),
                                     "/release/": [(200, jpeg, {"Content-Type": "image/jpeg"})]})
                result, folder = self.rip(server.url, "--track", "1", "--cover-art", "embed", "--coverart-server",
                                          server.url, out=fmt, fmt=fmt)
                self.assertEqual(result.returncode, 0, result.stderr)
                exported = os.path.join(self.home, "exported-%s.jpg" % fmt)
                # ffmpeg reads both the APIC frame and the Opus picture comment
                # as the file's attached picture.
                subprocess.run(["ffmpeg", "-v", "error", "-i", os.path.join(folder, "01 - Dawn." + fmt), "-an",
                                "-map", "0:v", "-c", "copy", "-f", "image2", exported], check=True)
                with open(exported, "rb") as f:
                    self.assertEqual(f.read(), jpeg)

    def test_a_cover_that_is_no_image_is_left_out(self):
        server = self.serve({BY_ID: ok(answer(ONE_DISC)),
                             "/release/": [(200, b"<html>maintenance</html>", {"Content-Type": "image/jpeg"})]})
        result, folder = self.rip(server.url, "--track", "1", "--cover-art", "both", "--coverart-server",
                                  server.url)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("the answer is not a JPEG, PNG or GIF image", result.stderr)
        self.assertFalse([n for n in os.listdir(folder) if n.startswith("cover.")])
        listing = subprocess.run(["metaflac", "--list", "--block-type=PICTURE",
                                  os.path.join(folder, "01 - Dawn.flac")], capture_output=True, text=True).stdout
        self.assertNotIn("PICTURE", listing)

    def test_ctrl_c_ends_a_lookup_that_hangs(self):
        # The server takes the connection and never answers: the cancel, not
        # the 10 s deadline, ends the exchange, and no track is read.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        accepted = []
        taken = threading.Event()

        def accept():
            accepted.append(listener.accept()[0])
            taken.set()

        threading.Thread(target=accept, daemon=True).start()
        port = listener.getsockname()[1]
        folder = os.path.join(self.home, "cancelled")
        proc = subprocess.Popen([VANTARO, "rip", "--drive", DRIVE, "--cddb", "off", "--no-accuraterip", "--output",
                                 folder + "/", "--musicbrainz-server", "http://127.0.0.1:%d" % port],
                                env=isolated_env(self.home), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        try:
            self.assertTrue(taken.wait(60))
            started = time.monotonic()
            proc.send_signal(signal.SIGINT)
            _, err = proc.communicate(timeout=60)
            self.assertLess(time.monotonic() - started, 8)
        finally:
            listener.close()
            for connection in accepted:
                connection.close()
        self.assertEqual(proc.returncode, 130, err)
        self.assertIn("MusicBrainz (127.0.0.1:%d): cancelled" % port, err)
        self.assertNotIn("CD-Text", err)  # no further source is asked
        self.assertEqual([n for n in os.listdir(folder) if not n.startswith(".")] if os.path.isdir(folder) else [],
                         [])

    def test_an_ipv6_server(self):
        class V6(http.server.ThreadingHTTPServer):
            address_family = socket.AF_INET6

        body = answer(ONE_DISC)

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = V6(("::1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            result, folder = self.rip("http://[::1]:%d" % server.server_port, "--track", "1",
                                      extra_env={"no_proxy": "127.0.0.1,localhost,::1"})
        finally:
            server.shutdown()
            server.server_close()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(folder, "01 - Dawn.flac")), result.stderr)

    def test_https_refuses_a_certificate_the_system_does_not_trust(self):
        key, cert = os.path.join(self.home, "key.pem"), os.path.join(self.home, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                        "-days", "1", "-keyout", key, "-out", cert], check=True, capture_output=True)
        server = self.serve({BY_ID: ok(answer(ONE_DISC))})
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.http.socket = context.wrap_socket(server.http.socket, server_side=True)
        result, folder = self.rip("https://127.0.0.1:%d" % server.http.server_port, "--track", "1", fmt="wav")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r"MusicBrainz \(127\.0\.0\.1:\d+\): exchange with .* failed: .*certificate")
        self.assertIn("metadata: no source knew the disc", result.stderr)
        self.assertEqual(server.requests, [])  # nothing was asked over the untrusted link

    def test_bad_option_values_are_refused(self):
        for args in [("--metadata", "musicbrainz,lastfm"), ("--metadata", "cddb,cddb"), ("--country", "GBR"),
                     ("--musicbrainz-server", "ftp://x"), ("--cover-art", "poster")]:
            with self.subTest(args=args):
                result = run_vantaro(self.home, "rip", "--drive", DRIVE, *args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(args[0], result.stderr)


def socket_port_nothing_listens_on():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


if __name__ == "__main__":
    unittest.main()
