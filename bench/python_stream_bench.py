#!/usr/bin/env python3
"""Streaming one track from Python through the Python layer, against the drive's nominal rate.

    python3 bench/python_stream_bench.py [BUILD_DIR [SPEED [MINUTES]]]
        (defaults: build/release, 8, 3)

A paced virtual drive (read time charged at the speed SET CD SPEED chose,
no spin-up) holds one track of MINUTES; kestvantaro.Vantaro streams it with
Track.read() at the layer's default log settings (a fresh registry store:
Normal, a run log in the state folder) and driveSpeed = SPEED. Nominal time:
the audio's length / SPEED. Figures: the streaming rate after the first
block (the first waits for OpenTrack), and the whole track with OpenTrack's
and CloseTrack's fixed pauses. Then 5 seconds of audio with the log level
No, the component's own default, whose 10 ms pause per log line paces the
read loop.
"""
import os
import subprocess
import sys
import tempfile
import textwrap
import time

CHILD = textwrap.dedent("""
    import sys, time, kestvantaro
    speed, seconds, level = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
    if level != "default":
        kestvantaro.configure_log(kestvantaro.LogLevel[level])
    with kestvantaro.Vantaro() as cd:
        cd.raw.driveSpeed = speed
        track = cd.drive(1).disc().tracks[0]
        wanted = int(seconds * 44100)
        done = first = 0
        start = time.monotonic()
        stream = track.read()
        for block in stream:
            if not first:
                first, first_at = len(block) // 2, time.monotonic()
            done += len(block) // 2
            if done >= wanted:
                break
        streamed_at = time.monotonic()
        stream.close()
        end = time.monotonic()
    # audio in all, the whole (OpenTrack to CloseTrack), and the audio after
    # the first block with its time
    print(done / 44100, end - start, (done - first) / 44100, streamed_at - first_at)
""")


def stream(build, speed, minutes, seconds, level):
    with tempfile.TemporaryDirectory(prefix="kv_bench_py_") as work:
        env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"),
                   KV_REGISTRY_FILE=os.path.join(work, "registry.txt"), KV_STATE_DIR=os.path.join(work, "state"),
                   KV_WINDOWS_DIR=os.path.join(work, "windows"),
                   KV_DRIVES=f"gen:tracks=1,len={minutes}m,speed={speed},spinup=0")
        bin_dir = os.path.join(build, "bin")
        subprocess.run([os.path.join(bin_dir, "kvregsvr"), "-s", os.path.join(bin_dir, "KestVantaro2.so")],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        out = subprocess.run([sys.executable, "-c", CHILD, str(speed), str(seconds), level], env=env, cwd=work,
                             capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit(f"the streaming child failed: {out.stderr}")
        return [float(x) for x in out.stdout.split()]


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    speed = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    minutes = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    audio, whole, streamed, stream_time = stream(build, speed, minutes, minutes * 60, "default")
    print(f"layer defaults (Normal log), {audio:.1f} s of audio at {speed}x:")
    print(f"  streaming after the first block: {streamed:.1f} s in {stream_time:.2f} s,"
          f" {streamed / speed / stream_time:.1%} of the drive's rate")
    print(f"  the whole track, OpenTrack to CloseTrack: {whole:.2f} s against {audio / speed:.2f} s,"
          f" {audio / speed / whole:.1%} ({whole - audio / speed:.2f} s of the component's fixed pauses)")
    audio, whole, streamed, stream_time = stream(build, speed, minutes, 5, "NO")
    print(f"log level No, {audio:.1f} s of audio at {speed}x: streaming {streamed / speed / stream_time:.1%}"
          f" of the drive's rate, {streamed / stream_time:.2f}x real time")


if __name__ == "__main__":
    main()
