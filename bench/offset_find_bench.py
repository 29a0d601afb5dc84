#!/usr/bin/env python3
"""`vantaro offset find` on a 5-minute track against reading that track once.

    python3 bench/offset_find_bench.py [BUILD_DIR [SPEED]]   (defaults: build/release, 64)

A CUE/BIN image of noise: 20 s, 5 minutes, 20 s. The drive (read time
charged on the real clock at SPEED, a read offset of +6) serves a loopback
AccurateRip database made from the image's true sums (v1 and v2, worked out
here). Figures: the wall time of `offset find` (the 5-minute track, then
the confirming 20 s track, each read once), of `rip --track 2` at the same
speed (the component's one read of the track), and the track's nominal time
(its bytes at SPEED). Target: offset find at most 1.2x the rip. Exit status
1 when it takes longer.
"""
import http.server
import os
import random
import struct
import subprocess
import sys
import tempfile
import threading
import time

SECTOR = 2352
TRACKS = [20 * 75, 5 * 60 * 75, 20 * 75]  # sectors
OFFSET = 6


def accuraterip(data, first, last):
    """v1 and v2 of a track as the published description gives them."""
    samples = struct.unpack("<%dI" % (len(data) // 4), data)
    n = len(samples)
    lo, hi = (5 * 588 if first else 1), (n - 5 * 588 if last else n)
    v1 = v2 = 0
    for position in range(lo, hi + 1):
        product = samples[position - 1] * position
        v1 += product
        v2 += (product & 0xFFFFFFFF) + (product >> 32)
    return v1 & 0xFFFFFFFF, v2 & 0xFFFFFFFF


def disc_ids(starts, lead_out):
    id1 = sum(starts) + lead_out
    id2 = sum(max(lba, 1) * (i + 1) for i, lba in enumerate(starts)) + lead_out * (len(starts) + 1)
    seconds = [lba // 75 + 2 for lba in starts]
    digits = sum(sum(int(d) for d in str(s)) for s in seconds)
    cddb = ((digits % 255) << 24) | ((lead_out // 75 - starts[0] // 75) << 8) | len(starts)
    return id1 & 0xFFFFFFFF, id2 & 0xFFFFFFFF, cddb


def serve(path, body):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            found = self.path == path
            self.send_response(200 if found else 404)
            payload = body if found else b""
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def timed(args, env):
    start = time.monotonic()
    result = subprocess.run(args, env=env, capture_output=True, text=True)
    elapsed = time.monotonic() - start
    if result.returncode != 0:
        sys.exit("%s failed (%d):\n%s" % (" ".join(args[:3]), result.returncode, result.stderr))
    return elapsed, result


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    speed = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    vantaro = os.path.join(build, "bin", "vantaro")
    root = tempfile.mkdtemp(prefix="vantaro-offset-bench-")
    noise = random.Random(1)
    tracks = [noise.randbytes(n * SECTOR) for n in TRACKS]
    with open(os.path.join(root, "disc.bin"), "wb") as f:
        f.write(b"".join(tracks))
    starts = [sum(TRACKS[:i]) for i in range(len(TRACKS))]
    with open(os.path.join(root, "disc.cue"), "w") as f:
        f.write('FILE "disc.bin" BINARY\n')
        for i, lba in enumerate(starts):
            f.write("  TRACK %02d AUDIO\n    INDEX 01 %02d:%02d:%02d\n" % (i + 1, lba // 4500, lba // 75 % 60, lba % 75))
    sums = [accuraterip(t, i == 0, i == len(tracks) - 1) for i, t in enumerate(tracks)]
    id1, id2, cddb = disc_ids(starts, sum(TRACKS))
    body = b""
    for version in (0, 1):  # one response of v1 sums, one of v2
        body += struct.pack("<BIII", len(TRACKS), id1, id2, cddb)
        body += b"".join(struct.pack("<BII", 5, s[version], 0) for s in sums)
    path = "/accuraterip/%x/%x/%x/dBAR-%03d-%08x-%08x-%08x.bin" % (
        id1 & 0xF, id1 >> 4 & 0xF, id1 >> 8 & 0xF, len(TRACKS), id1, id2, cddb)
    server = serve(path, body)
    env = dict(os.environ, KV_STATE_DIR=os.path.join(root, "state"), KV_REGISTRY_FILE=os.path.join(root, "reg.txt"),
               KV_WINDOWS_DIR=os.path.join(root, "windows"), XDG_CONFIG_HOME=os.path.join(root, "config"),
               KV_DRIVES="", http_proxy="http://127.0.0.1:9", https_proxy="http://127.0.0.1:9",
               no_proxy="127.0.0.1,localhost")
    drive = "cue:%s,offset=%d,speed=%d" % (os.path.join(root, "disc.cue"), OFFSET, speed)
    address = "127.0.0.1:%d" % server.server_port
    subprocess.run([vantaro, "drives"], env=env, capture_output=True)  # registers the component
    rip, _ = timed([vantaro, "rip", "--drive", drive, "--track", "2", "--speed", str(speed), "--offset", "0",
                    "--format", "raw", "--cddb", "off", "--metadata", "cdtext", "--no-accuraterip",
                    "--output", os.path.join(root, "out") + "/"], env)
    found, result = timed([vantaro, "offset", "find", "--drive", drive, "--accuraterip-server", address], env)
    server.shutdown()
    nominal = TRACKS[1] * SECTOR / (speed * 176000)
    print("track 2 (5:00) at %dx: nominal %.2f s; rip --track 2 %.2f s; offset find %.2f s (%s): %.2fx the rip"
          % (speed, nominal, rip, found, result.stdout.strip(), found / rip))
    subprocess.run(["rm", "-rf", root])
    if result.stdout.strip() != "read offset: +%d" % OFFSET or found > 1.2 * rip:
        sys.exit(1)


if __name__ == "__main__":
    main()
