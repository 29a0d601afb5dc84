#!/usr/bin/env python3
"""The rip pipeline against its peer, on CUE/BIN images of noise.

    python3 bench/rip_pipeline_bench.py [--build build/release] [--minutes 20,80] [--speed 64]

For each disc length (minutes of audio in tracks of 4 minutes), in one run:
- CPU (user + system) of `vantaro rip --preset BURST --format wav` on an
  untimed drive against `cd-paranoia -Z` (Debian package cd-paranoia) on
  the same image, both with the image in the page cache;
- the bytes the rip wrote to the storage layer (the kernel's write_bytes,
  getrusage's ru_oublock, hidden and removed files included) against the
  audio's own bytes;
- wall time of a FLAC rip (level 5, verify on) against a WAVE rip, both on
  a drive paced at SPEED;
- the rip's peak memory (max RSS), which must not grow with the disc.
The images and outputs live in a temporary folder on the disk (not tmpfs,
whose writes the kernel does not count), removed afterwards.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

SECTOR = 2352


def make_image(folder, minutes):
    sectors = minutes * 60 * 75
    tracks = (minutes + 3) // 4
    # Noise, every sector a different window on it: no two sectors alike.
    noise = random.Random(1).randbytes(SECTOR * 76)
    with open(os.path.join(folder, "image.bin"), "wb") as out:
        for s in range(sectors):
            at = s * 7 % 75 * SECTOR + s % 588 * 4
            out.write(noise[at:at + SECTOR])
    with open(os.path.join(folder, "image.cue"), "w") as cue:
        cue.write('FILE "image.bin" BINARY\n')
        per = sectors // tracks
        for t in range(tracks):
            m, rest = divmod(t * per, 75 * 60)
            cue.write(f"  TRACK {t + 1:02d} AUDIO\n    INDEX 01 {m:02d}:{rest // 75:02d}:{rest % 75:02d}\n")
    with open(os.path.join(folder, "image.bin"), "rb") as f:  # into the page cache for both rippers
        while f.read(1 << 24):
            pass
    return sectors * SECTOR


class Run:
    def __init__(self, cpu, wall, written, max_rss_kb):
        self.cpu, self.wall, self.written, self.max_rss_kb = cpu, wall, written, max_rss_kb


def measure(command, cwd, env):
    start = time.monotonic()
    proc = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("%s failed (%d):\n%s" % (command[0], proc.returncode, err[-2000:]))
    return Run(usage.ru_utime + usage.ru_stime, wall, usage.ru_oublock * 512, usage.ru_maxrss)


def rip(vantaro, work, env, name, drive, *args):
    out = os.path.join(work, name)
    os.makedirs(out)
    run = measure([vantaro, "rip", "--drive", drive, "--track", "all", "--preset", "BURST", "--cddb", "off",
                   "--metadata", "cdtext", "--no-accuraterip", "--output", out + "/", *args], work, env)
    shutil.rmtree(out)
    return run


def bench_disc(vantaro, paranoia, minutes, speed):
    work = tempfile.mkdtemp(prefix="kv-pipeline-bench-", dir="/var/tmp")
    try:
        env = dict(os.environ, KV_STATE_DIR=os.path.join(work, "state"), KV_WINDOWS_DIR=os.path.join(work, "win"),
                   KV_REGISTRY_FILE=os.path.join(work, "registry.txt"))
        audio = make_image(work, minutes)
        cue = os.path.join(work, "image.cue")
        untimed = "cue:%s,timing=0" % cue
        paced = "cue:%s,speed=%d" % (cue, speed)
        rip(vantaro, work, env, "warm", untimed, "--format", "raw")  # registers the component, warms the caches
        ours = rip(vantaro, work, env, "wav", untimed, "--format", "wav")
        theirs = None
        if paranoia:
            out = os.path.join(work, "paranoia")
            os.makedirs(out)
            theirs = measure([paranoia, "-Z", "-d", cue, "-B", "-w"], out, env)
            shutil.rmtree(out)
        wave_paced = rip(vantaro, work, env, "wav-paced", paced, "--speed", str(speed), "--format", "wav")
        flac_paced = rip(vantaro, work, env, "flac-paced", paced, "--speed", str(speed), "--format", "flac")
        return audio, ours, theirs, wave_paced, flac_paced
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--minutes", default="20,80")
    parser.add_argument("--speed", type=int, default=64)
    options = parser.parse_args()
    vantaro = os.path.join(options.build, "bin", "vantaro")
    if not os.access(vantaro, os.X_OK):
        sys.exit("no %s: build it first (scripts/build-release.sh)" % vantaro)
    paranoia = shutil.which("cd-paranoia")
    if not paranoia:
        print("cd-paranoia not installed (Debian package cd-paranoia): CPU comparison skipped")
    print("%-8s %10s %10s %7s %9s %9s %9s %7s %8s" % ("minutes", "ours CPU", "peer CPU", "ratio", "written",
                                                      "WAVE wall", "FLAC wall", "ratio", "max RSS"))
    for minutes in (int(m) for m in options.minutes.split(",")):
        audio, ours, theirs, wave, flac = bench_disc(os.path.abspath(vantaro), paranoia, minutes, options.speed)
        peer = "%9.2fs" % theirs.cpu if theirs else "%10s" % "-"
        ratio = "%6.2fx" % (ours.cpu / theirs.cpu) if theirs and theirs.cpu > 0 else "%7s" % "-"
        print("%-8d %9.2fs %s %s %8.4fx %8.2fs %8.2fs %6.3fx %6.1fMB" % (
            minutes, ours.cpu, peer, ratio, ours.written / audio, wave.wall, flac.wall, flac.wall / wave.wall,
            max(ours.max_rss_kb, wave.max_rss_kb, flac.max_rss_kb) / 1024))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
