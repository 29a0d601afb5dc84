#!/usr/bin/env python3
"""Runs a fixed set of rips with the built vantaro program and stores every
output file and the program's stdout, stderr and exit status under OUT, so
that two trees (before and after a change of the program's code that must
not change its behaviour) can be compared with `diff -r`.

    python3 tests/endtoend/snapshot_rips.py BUILD/bin OUT

Process ids and run times are masked; everything else is kept byte for byte.
The image is the end-to-end tests' three-track disc, with silent edges so
that read offsets stay inside the disc, and CDDB texts and an AccurateRip
file from a loopback server.
"""
import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.path.abspath(sys.argv[1])
OUT = os.path.abspath(sys.argv[2])
os.environ["KV_BIN_DIR"] = BIN
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))

import test_vantaro_rip as rip_tests  # noqa: E402
from test_vantaro import run_vantaro  # noqa: E402

# Each case: name, drive options after the image, program arguments.
CASES = [
    ("wav", "", ["--format", "wav"]),
    ("flac", "", ["--format", "flac"]),
    ("raw", "", ["--format", "raw"]),
    ("offset_plus", "", ["--offset", "667"]),
    ("offset_minus", "", ["--offset", "-1201", "--format", "flac"]),
    ("offset_one_track", "", ["--offset", "30", "--track", "2"]),
    ("bad_stop", ",bad=400-402", ["--retries", "1"]),
    ("bad_silence", ",bad=400-402", ["--retries", "1", "--on-error", "silence"]),
    ("bad_cut", ",bad=400-402", ["--retries", "1", "--on-error", "cut", "--format", "flac"]),
    ("bad_stop_keep", ",bad=400-402", ["--retries", "1", "--keep-partial"]),
    ("bad_offset_cut", ",bad=298-301", ["--retries", "1", "--on-error", "cut", "--offset", "-700"]),
    ("jitter_secure", ",jitter=6,anchored,seed=7", ["--preset", "SECURE"]),
    ("jitter_burst", ",jitter=6,anchored,seed=7", ["--preset", "BURST", "--format", "raw"]),
    ("verify", "", ["--verify", "--track", "3"]),
    ("verify_jitter", ",jitter=6,anchored,seed=7", ["--verify", "--preset", "BURST"]),
    ("json", "", ["--json", "--track", "1"]),
    ("json_bad", ",bad=400-402", ["--json", "--retries", "1", "--on-error", "cut"]),
    ("template", "", ["--name-template", "{artist}/{album}/{nn}-{title}.{ext}", "--format", "flac"]),
    ("single_file", "", ["--track", "2", "--output", "{out}/take.flac", "--format", "flac"]),
    ("usage_format_clash", "", ["--track", "2", "--output", "{out}/take.wav", "--format", "raw"]),
    ("usage_many_to_file", "", ["--output", "{out}/take.wav"]),
    ("speed_retries", "", ["--speed", "8", "--retries", "3", "--preset", "PARANOID", "--track", "1"]),
]


def mask(text, root, port):
    text = text.replace(root, "<ROOT>").replace(":%d" % port, ":<PORT>")
    text = re.sub(r"-\d+\.(grab|test|part)", r"-<PID>.\1", text)
    text = re.sub(r"\d+\.\dx  ETA \S+", "<SPEED>x  ETA <ETA>", text)
    text = re.sub(r"retries, \d+:\d\d", "retries, <TIME>", text)
    text = re.sub(r'"seconds": [0-9.e+-]+', '"seconds": <TIME>', text)
    return text


def main():
    rip_tests.setUpModule()
    root = rip_tests.IMAGE["root"]
    server = rip_tests.Server({rip_tests.dbar_path(): (200, rip_tests.dbar_file(rip_tests.true_v2()))})
    port = server.http.server_port
    shutil.rmtree(OUT, ignore_errors=True)
    try:
        for name, drive, args in CASES:
            home = os.path.join(root, name)
            os.makedirs(home)
            out = os.path.join(home, "out")
            args = [a.replace("{out}", out) for a in args]
            if not any(a.startswith("--output") for a in args):
                args += ["--output", out + "/"]
            proc = run_vantaro(home, "rip", "--drive", "cue:" + rip_tests.IMAGE["cue"] + drive, "--cddb", "online",
                               "--cddb-server", server.address, "--accuraterip-server", server.address, *args,
                               timeout=300)
            case = os.path.join(OUT, name)
            os.makedirs(case)
            with open(os.path.join(case, "_status"), "w") as f:
                f.write("%d\n" % proc.returncode)
            for stream in ("stdout", "stderr"):
                with open(os.path.join(case, "_" + stream), "w") as f:
                    f.write(mask(getattr(proc, stream), root, port))
            for folder, _, files in os.walk(out):
                for file in files:
                    path = os.path.join(folder, file)
                    target = os.path.join(case, "files", os.path.relpath(path, out))
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    with open(path, "rb") as f:
                        data = f.read()
                    if file.endswith((".log", ".cue", ".json")):
                        data = mask(data.decode("utf-8"), root, port).encode("utf-8")
                    with open(target, "wb") as f:
                        f.write(data)
    finally:
        server.close()
        rip_tests.tearDownModule()


if __name__ == "__main__":
    main()
