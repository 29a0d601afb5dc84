"""The Python examples run against the demo drive, and type-check with the package's stubs.

KV_BIN_DIR names the build's bin folder, PYTHONPATH the folder of the
package. Each example runs in a child process with a registry store of its
own, as a new user would run it.
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

BIN = os.environ["KV_BIN_DIR"]
EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
WORK = tempfile.TemporaryDirectory(prefix="kv_examples_")
DEMO = "demo,timing=0"


def environment():
    env = dict(os.environ, KV_REGISTRY_FILE=os.path.join(WORK.name, "registry.txt"),
               KV_STATE_DIR=os.path.join(WORK.name, "state"), KV_WINDOWS_DIR=os.path.join(WORK.name, "windows"),
               KV_DRIVES=DEMO)
    return env


def setUpModule():
    subprocess.run([os.path.join(BIN, "kvregsvr"), "-s", os.path.join(BIN, "KestVantaro2.so")],
                   env=environment(), check=True, stdout=subprocess.DEVNULL)
    # The late-bound rip.py keeps the component's own log choice: without a
    # level every log line would cost it 10 ms (docs/hosts.md).
    subprocess.run([os.path.join(BIN, "vantaro"), "log", "Normal"], env=environment(), check=True,
                   stdout=subprocess.DEVNULL)


def run_example(name, *args):
    out = subprocess.run([sys.executable, str(EXAMPLES / name), *args], env=environment(), cwd=WORK.name,
                         capture_output=True, text=True, timeout=240)
    if out.returncode != 0:
        raise AssertionError(f"{name} failed ({out.returncode}): {out.stderr}")
    return out.stdout


class Examples(unittest.TestCase):
    def test_list_tracks(self):
        out = run_example("list_tracks.py")
        self.assertIn("drive 1: D:\\ KESTSIM", out)
        self.assertIn("10 tracks", out)
        self.assertEqual(len(re.findall(r"^  track +\d+ ", out, re.M)), 10)

    def test_stream_reads_the_track_into_memory(self):
        out = run_example("stream.py", "1", "3")
        self.assertIn("reading 100%", out)
        self.assertIn("track 3: 8452500 samples in memory", out)

    def test_rip_cancelled_from_the_handler(self):
        out = run_example("rip_cancel.py", "1", "3", "part.wav", "10")
        self.assertIn("part.wav: cancelled, the part read is kept", out)
        size = (pathlib.Path(WORK.name) / "part.wav").stat().st_size
        self.assertGreater(size, 46)
        self.assertLess(size, 8452500 * 4 // 2)

    def test_errors(self):
        out = run_example("errors.py")
        self.assertIn("component error 0x8004030B: Invalid parametr(argument).", out)
        self.assertIn("LastErrorNum INVALIDPARAM", out)
        self.assertIn("refused: SeekTrack: argument 'nSamples'", out)
        self.assertIn("refused: trackNum: value: out of range", out)

    def test_late_bound_rip(self):
        out = run_example("rip.py", "1", "10", "late")
        self.assertIn("100%", out)
        self.assertIn("late.wav written", out)


class TypeCheck(unittest.TestCase):
    def test_examples_and_package_pass_mypy_strict(self):
        # Debian's mypy, run by Debian's interpreter, over the built package.
        package = [p for p in os.environ["PYTHONPATH"].split(os.pathsep)
                   if p and os.path.isdir(os.path.join(p, "kestvantaro"))][0]
        result = subprocess.run(["/usr/bin/python3", "-m", "mypy", "--strict", "--no-incremental",
                                 *sorted(str(p) for p in EXAMPLES.glob("*.py")), os.path.join(package, "kestvantaro")],
                                env=dict(os.environ, MYPYPATH=package), capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Success", result.stdout)


if __name__ == "__main__":
    unittest.main()
