"""End-to-end: the component's grab reaches the program in memory.

While a rip runs, inotify watches the output folder, the temporary folder
(TMPDIR), the state folder and the folder the program was started in: the
only files created are the tracks' hidden part files (one per written
read and format) or the disc image's, the disc files' part files and the
final names. No grab file, no
second copy of the audio, also with test and copy and a read offset (whose
neighbour grabs feed two tracks' outputs).
"""
import ctypes
import ctypes.util
import os
import re
import select
import shutil
import struct
import subprocess
import tempfile
import unittest

from test_vantaro import VANTARO, isolated_env, track_bytes, write_cue, TRACK_SECTORS, wave_frames
from test_vantaro_formats import decode

IN_CREATE = 0x100
IN_MOVED_TO = 0x80
IN_CLOSE_WRITE = 0x8

LIBC = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)

# The progress record --resume reads, kept after each track (through a part file of its own).
PROGRESS = r"\.track00-\d+\.part\.json|\.vantaro-resume-[0-9a-f]{16}\.json"
# What a rip may create in its output folder.
OUTPUT_NAMES = re.compile(r"^(\.track\d\d-\d+\.part\.(wav|flac|cue|log)|track\d\d\.(wav|flac)|disc\.(cue|log)|"
                          + PROGRESS + ")$")


class Watch:
    """Names created or moved into each watched folder, in order."""

    def __init__(self, folders):
        self.fd = LIBC.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.folders = {}
        for folder in folders:
            wd = LIBC.inotify_add_watch(self.fd, os.fsencode(folder), IN_CREATE | IN_MOVED_TO)
            if wd < 0:
                raise OSError(ctypes.get_errno(), "inotify_add_watch " + folder)
            self.folders[wd] = folder
        self.created = {folder: [] for folder in folders}

    def drain(self, timeout):
        while select.select([self.fd], [], [], timeout)[0]:
            data = os.read(self.fd, 65536)
            at = 0
            while at < len(data):
                wd, _, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
                self.created[self.folders[wd]].append(name)
                at += 16 + length
            timeout = 0

    def close(self):
        os.close(self.fd)


class GrabInMemoryTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vantaro-grab-e2e-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.tracks = [track_bytes(i, n) for i, n in enumerate(TRACK_SECTORS)]
        with open(os.path.join(self.home, "disc.bin"), "wb") as f:
            f.write(b"".join(self.tracks))
        self.cue = os.path.join(self.home, "disc.cue")
        write_cue(self.cue, "disc.bin")

    def rip_watched(self, name, args):
        run = os.path.join(self.home, name)
        folders = {key: os.path.join(run, key) for key in ("out", "tmp", "state", "cwd")}
        for folder in folders.values():
            os.makedirs(folder)
        env = isolated_env(run)
        env["TMPDIR"] = folders["tmp"]
        watch = Watch(folders.values())
        self.addCleanup(watch.close)
        proc = subprocess.Popen([VANTARO, "rip", "--drive", "cue:%s" % self.cue, "--cddb", "off", "--no-accuraterip",
                                 "--output", folders["out"] + "/", *args], env=env, cwd=folders["cwd"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        while proc.poll() is None:
            watch.drain(0.2)
        out, err = proc.communicate()
        watch.drain(0.2)
        self.assertEqual(proc.returncode, 0, err)
        return folders, watch.created, err

    def test_no_grab_file_is_created_during_a_rip(self):
        cases = [("plain", []), ("test and copy", ["--verify"]),
                 ("offset ahead, flac", ["--offset", "6", "--format", "flac"]),
                 ("offset behind", ["--offset", "-6"])]
        for index, (name, args) in enumerate(cases):
            with self.subTest(name):
                folders, created, err = self.rip_watched("run%d" % index, args)
                self.assertEqual(created[folders["tmp"]], [])
                self.assertEqual(created[folders["cwd"]], [])
                # The state folder: the run's log, the registry lock at most.
                for file in created[folders["state"]]:
                    self.assertRegex(file, r"^vantaro-\d{8}T\d{6}Z-\d+\.log$")
                for file in created[folders["out"]]:
                    self.assertRegex(file, OUTPUT_NAMES)
                parts = [f for f in created[folders["out"]] if re.match(r"^\.track0[1-3]-", f)]
                # One written read per track: each part file once, none of them twice.
                self.assertEqual(len(parts), len(self.tracks), created[folders["out"]])
                self.assertEqual(len(set(parts)), len(parts))
                extension = ".flac" if "flac" in args else ".wav"
                self.assertEqual(sorted(os.listdir(folders["out"])),
                                 ["disc.cue", "disc.log"] + ["track%02d%s" % (n, extension) for n in (1, 2, 3)])
                self.assertEqual(os.listdir(folders["tmp"]), [])

    def test_several_formats_and_an_image_are_fed_by_the_one_pass(self):
        # Each case: its arguments, the formats, and the read offset. The
        # files against the disc's bytes at that offset (beyond the disc,
        # silence); an image's tracks must reach it in disc order, also when
        # a positive offset reads the next track before this one is done.
        cases = [("two formats, offset ahead", ["--format", "flac,wav", "--offset", "6"], ["flac", "wav"], 6),
                 ("image, two formats, offset ahead", ["--image", "--format", "flac,wav", "--offset", "6"],
                  ["flac", "wav"], 6),
                 ("image, test and copy, offset ahead", ["--image", "--verify", "--offset", "6"], ["wav"], 6),
                 ("image, offset behind", ["--image", "--offset", "-6"], ["wav"], -6)]
        disc = b"".join(self.tracks)
        names = re.compile(r"^(\.track\d\d-\d+\.(part|image)\.(wav|flac|cue|log)|track\d\d\.(wav|flac)|"
                           r"disc\.((wav|flac)\.)?(cue|log)|disc\.(wav|flac)|" + PROGRESS + ")$")
        for index, (name, args, formats, offset) in enumerate(cases):
            with self.subTest(name):
                folders, created, err = self.rip_watched("multi%d" % index, args)
                self.assertEqual(created[folders["tmp"]] + created[folders["cwd"]], [])
                out = created[folders["out"]]
                for file in out:
                    self.assertRegex(file, names)
                # Each hidden audio file once (the disc files' parts come one after another).
                hidden = [f for f in out if re.match(r"^\.track.*\.(wav|flac)$", f)]
                self.assertEqual(len(set(hidden)), len(hidden), out)
                shift = offset * 4
                audio = disc[shift:] + bytes(shift) if offset > 0 else bytes(-shift) + disc[:shift]
                image = "--image" in args
                if image:
                    self.assertEqual(len([f for f in hidden if ".image." in f]), len(formats), out)
                    self.assertEqual([f for f in hidden if re.search(r"\.part\.(wav|flac)$", f)], [], out)
                    self.assertEqual(wave_frames(os.path.join(folders["out"], "disc.wav")), audio)
                else:
                    # One written read per track and format.
                    self.assertEqual(len([f for f in hidden if re.search(r"\.part\.(wav|flac)$", f)]),
                                     len(self.tracks) * len(formats), out)
                    at = 0
                    for n, track in enumerate(self.tracks, 1):
                        self.assertEqual(wave_frames(os.path.join(folders["out"], "track%02d.wav" % n)),
                                         audio[at:at + len(track)])
                        at += len(track)
                    at = 0
                    for n, track in enumerate(self.tracks, 1):
                        flac = os.path.join(folders["out"], "track%02d.flac" % n)
                        self.assertEqual(decode(flac, os.path.join(self.home, "pcm%d-%d" % (index, n))), audio[at:at + len(track)])
                        at += len(track)
                self.assertNotIn("differ", err)

    def test_the_streamed_file_is_the_disc_audio(self):
        folders, _, _ = self.rip_watched("exact", ["--track", "2"])
        self.assertEqual(wave_frames(os.path.join(folders["out"], "track02.wav")), self.tracks[1])

    def test_a_neighbour_whose_part_name_is_taken_still_gives_its_audio(self):
        # With +6 track 2's output ends with track 3's first 6 samples, read
        # as track 3's copy; track 3's part file cannot be made (its name
        # is taken), yet its grab still gives track 2 those samples.
        run = os.path.join(self.home, "taken")
        out = os.path.join(run, "out")
        os.makedirs(out)
        script = 'printf junk > "%s/.track03-$$.part.wav"; exec "$0" "$@"' % out
        result = subprocess.run(["sh", "-c", script, VANTARO, "rip", "--drive", "cue:%s" % self.cue, "--cddb", "off",
                                 "--no-accuraterip", "--output", out + "/", "--track", "2-3", "--offset", "6"],
                                env=isolated_env(run), capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("File exists", result.stderr)
        self.assertNotIn("the read offset needs", result.stderr)
        expected = (self.tracks[1] + self.tracks[2])[24:24 + len(self.tracks[1])]
        self.assertEqual(wave_frames(os.path.join(out, "track02.wav")), expected)


if __name__ == "__main__":
    unittest.main()
