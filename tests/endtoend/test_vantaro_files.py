"""End-to-end tests of the files vantaro rip writes, removes and refuses.

Each case runs the program in a fresh home that holds a copy of the image
(img/disc.cue, img/disc.bin: three audio tracks, see test_vantaro) and
whatever the case plants, then compares the whole home (less the program's
state, registry and Windows folders) with what the case expects, file by
file and byte for byte: track files against the image's audio, planted and
input files against what they held before.
"""
import concurrent.futures
import os
import resource
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from test_vantaro import (  # noqa: E402
    SECTOR, TRACK_SECTORS, VANTARO, isolated_env, ripped, track_bytes, write_cue)

IMAGE = {}
SPEC = "cue:img/disc.cue,timing=0"
RIP = ["rip", "--drive", SPEC, "--cddb", "off", "--no-accuraterip"]
JUNK = b"not audio, kept\n"
PRIVATE = ("state", "registry.txt", "registry.txt.lock", "windows")


def setUpModule():
    root = tempfile.mkdtemp(prefix="vantaro-files-e2e-")
    tracks = [track_bytes(i, n) for i, n in enumerate(TRACK_SECTORS)]
    os.makedirs(os.path.join(root, "img"))
    with open(os.path.join(root, "img", "disc.bin"), "wb") as f:
        f.write(b"".join(tracks))
    write_cue(os.path.join(root, "img", "disc.cue"), "disc.bin")
    inputs = {}
    for name in ("disc.cue", "disc.bin"):
        with open(os.path.join(root, "img", name), "rb") as f:
            inputs["img/" + name] = f.read()
    IMAGE.update(root=root, tracks=tracks, inputs=inputs)


def tearDownModule():
    shutil.rmtree(IMAGE["root"], ignore_errors=True)


def new_home():
    home = tempfile.mkdtemp(dir=IMAGE["root"])
    shutil.copytree(os.path.join(IMAGE["root"], "img"), os.path.join(home, "img"))
    return home


def plant(home, files):
    """files: relative path -> bytes, ("link", target) for a symlink or
    ("hardlink", other file of home)."""
    for name, content in files.items():
        path = os.path.join(home, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(content, tuple) and content[0] == "hardlink":
            os.link(os.path.join(home, content[1]), path)
        elif isinstance(content, tuple):
            os.symlink(content[1], path)
        else:
            with open(path, "wb") as f:
                f.write(content)


def tree(home):
    """Every file and link under home but the program's own state."""
    found = {}
    for folder, dirs, files in os.walk(home):
        rel = os.path.relpath(folder, home)
        if rel == ".":
            dirs[:] = [d for d in dirs if d not in PRIVATE]
            files = [f for f in files if f not in PRIVATE]
        for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            found[os.path.normpath(os.path.join(rel, name))] = os.path.join(folder, name)
    return found


def ended_pid():
    """The pid of a process that has ended (and been reaped)."""
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


STALE = ended_pid()
LIVE = os.getpid()

# Expected contents: ("track", N) the image's track N as audio; bytes exactly
# these; ("text", [parts]) a text holding each part; ("link", target);
# ("input", name) the very file of that input (its bytes are checked there).
CUE_OF = lambda *names: ("text", ['FILE "%s"' % n for n in names])  # noqa: E731
LOG = ("text", ["rip log", "Verdict: "])
IMAGE_CUE = ("input", "img/disc.cue")

# Each case: name, planted files, arguments after RIP, exit status, texts
# stderr must hold, texts it must not, expected tree beyond the image's
# unchanged inputs.
CASES = [
    ("a constant template clashes before a sector is read", {},
     ["-o", "out/", "--name-template", "x.{ext}"], 2,
     ["out/x.wav", "track 01", "track 02"], ["CRC32"], {}),
    ("a track named like the log clashes", {},
     ["-o", "out/", "--track", "1", "--name-template", "disc.log"], 2,
     ["out/disc.log", "track 01", "the rip log"], ["CRC32"], {}),
    ("a clash is refused with --overwrite too, the old file kept", {"out/x.wav": JUNK},
     ["-o", "out/", "--name-template", "x.{ext}", "--overwrite"], 2, ["out/x.wav"], ["CRC32"],
     {"out/x.wav": JUNK}),
    ("the image's own cue sheet is never replaced", {},
     ["-o", "img/", "--track", "2", "--overwrite"], 2,
     ["img/disc.cue is an input of this rip"], ["CRC32"], {}),
    ("an input under another name (a hard link) is never replaced", {"out/disc.cue": ("hardlink", "img/disc.cue")},
     ["-o", "out/", "--track", "2", "--overwrite"], 2,
     ["out/disc.cue is an input of this rip"], ["CRC32"], {"out/disc.cue": IMAGE_CUE}),
    ("--overwrite replaces a file from before the run", {"out/track02.wav": JUNK},
     ["-o", "out/", "--track", "2", "--overwrite"], 0, [], [],
     {"out/track02.wav": ("track", 2), "out/disc.cue": CUE_OF("track02.wav"), "out/disc.log": LOG}),
    ("without --overwrite a file from before the run is kept", {"out/track02.wav": JUNK},
     ["-o", "out/", "--track", "2"], 1, ["out/track02.wav exists; not replaced (use --overwrite)"], ["CRC32"],
     {"out/track02.wav": JUNK}),
    ("a single file gets its own cue sheet and log beside it", {},
     ["-o", "single.wav", "--track", "2"], 0, [], [],
     {"single.wav": ("track", 2), "single.cue": CUE_OF("single.wav"), "single.log": LOG}),
    ("a single file in a new folder", {},
     ["-o", "sub/take.raw", "--track", "3", "--format", "raw"], 0, [], [],
     {"sub/take.raw": ("track", 3), "sub/take.cue": CUE_OF("take.raw"), "sub/take.log": LOG}),
    ("an output ending in / is a new folder", {},
     ["-o", "newdir/", "--track", "2"], 0, [], [],
     {"newdir/track02.wav": ("track", 2), "newdir/disc.cue": CUE_OF("track02.wav"), "newdir/disc.log": LOG}),
    ("a name without the format's extension is a folder", {},
     ["-o", "newdir", "--track", "2"], 0, [], [],
     {"newdir/track02.wav": ("track", 2), "newdir/disc.cue": CUE_OF("track02.wav"), "newdir/disc.log": LOG}),
    ("an existing folder is a folder", {"there/keep": b""},
     ["-o", "there", "--track", "2"], 0, [], [],
     {"there/keep": b"", "there/track02.wav": ("track", 2), "there/disc.cue": CUE_OF("track02.wav"),
      "there/disc.log": LOG}),
    ("a file name of another format is refused", {},
     ["-o", "x.flac", "--track", "2"], 2, ["x.flac", "--format"], ["CRC32"], {}),
    ("a hidden part name already taken is not removed",
     {"out/.track02-{pid}.part.wav": JUNK}, ["-o", "out/", "--track", "2"], 1,
     ["cannot create", ".track02-", "File exists"], [], {"out/.track02-{pid}.part.wav": JUNK}),
    ("hidden files of an ended run are reported and removed, a running one's kept",
     {"out/.track01-%d.part.wav" % STALE: JUNK, "out/.track03-%d.grab.raw" % STALE: JUNK,
      "out/.track01-%d.part.wav" % LIVE: JUNK, "out/.notours-%d.part.wav" % STALE: JUNK},
     ["-o", "out/", "--track", "2"], 0,
     ["out/.track01-%d.part.wav, left by a rip that ended" % STALE,
      "out/.track03-%d.grab.raw, left by a rip that ended" % STALE, "(pid %d, no longer running)" % STALE,
      "vantaro: removed /"], [".track01-%d" % LIVE],
     {"out/.track01-%d.part.wav" % LIVE: JUNK, "out/.notours-%d.part.wav" % STALE: JUNK,
      "out/track02.wav": ("track", 2), "out/disc.cue": CUE_OF("track02.wav"), "out/disc.log": LOG}),
    ("a symlink at a final name is refused with --overwrite, and the message says so",
     {"precious": JUNK, "out/track02.wav": ("link", "../precious")},
     ["-o", "out/", "--track", "2", "--overwrite"], 1,
     ["out/track02.wav is a symbolic link; it is never written through or replaced"],
     ["use --overwrite", "CRC32"], {"precious": JUNK, "out/track02.wav": ("link", "../precious")}),
]


class FilePlanTest(unittest.TestCase):
    maxDiff = None

    def run_case(self, case, preexec=None):
        _, planted, args, _, _, _, _ = case
        home = new_home()
        wrapper = [a.replace("{pid}", "$$") for a in args]
        planted = {k.replace("{pid}", "$$"): v for k, v in planted.items()}
        # A shell that plants its own pid's names, then becomes the program
        # (exec keeps the pid), so the names are those the program uses.
        script = "".join('mkdir -p "$(dirname "%s")"; printf %%s %s > "%s"; ' % (k, "'" + v.decode() + "'", k)
                         for k, v in planted.items() if "$$" in k)
        plant(home, {k: v for k, v in planted.items() if "$$" not in k})
        command = ["sh", "-c", script + 'exec "$0" "$@"', VANTARO, *RIP, *wrapper]
        result = subprocess.run(command, env=isolated_env(home), cwd=home, capture_output=True, text=True,
                                timeout=300, preexec_fn=preexec)
        return home, result

    def check_tree(self, home, want, pid):
        expected = dict(IMAGE["inputs"])
        expected.update({k.replace("{pid}", str(pid)): v for k, v in want.items()})
        found = tree(home)
        self.assertEqual(sorted(found), sorted(expected))
        for name, spec in expected.items():
            path = found[name]
            if isinstance(spec, bytes):
                self.assertFalse(os.path.islink(path), name)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), spec, name)
            elif spec[0] == "track":
                self.assertEqual(ripped(path), IMAGE["tracks"][spec[1] - 1], name)
            elif spec[0] == "text":
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for part in spec[1]:
                    self.assertIn(part, text, name)
            elif spec[0] == "input":
                self.assertEqual(os.stat(path).st_ino, os.stat(found[spec[1]]).st_ino, name)
            elif spec[0] == "link":
                self.assertEqual(os.readlink(path), spec[1], name)

    def test_table_of_file_cases(self):
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            runs = list(pool.map(self.run_case, CASES))
        for case, (home, result) in zip(CASES, runs):
            name, _, _, status, texts, absent, want = case
            with self.subTest(name):
                self.assertEqual(result.returncode, status, result.stderr)
                pid = self.pid_of(result)
                for text in texts:
                    self.assertIn(text.replace("{pid}", str(pid)), result.stderr)
                for text in absent:
                    self.assertNotIn(text, result.stderr)
                self.check_tree(home, want, pid)
                # stdout names exactly the track files written, under their final names.
                for line in result.stdout.splitlines():
                    self.assertTrue(os.path.isfile(line), line)

    @staticmethod
    def pid_of(result):
        for word in result.stderr.replace("/", " ").split():
            if word.startswith(".track") and "-" in word:
                return int(word.split("-")[1].split(".")[0])
        return 0

    def test_a_write_failure_of_the_part_file_names_it_and_the_reason(self):
        # The track's audio fits under the limit, its WAVE file (44 bytes more) does not.
        limit = TRACK_SECTORS[1] * SECTOR + 20

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        case = ("", {}, ["-o", "out/", "--track", "2"], 1, [], [], {})
        home, result = self.run_case(case, preexec=small_files)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr, r"cannot write \S*out/\.track02-\d+\.part\.wav: File too large")
        self.assertIn("track 02: write failed; no file written", result.stderr)
        self.assertEqual(result.stdout, "")
        self.check_tree(home, {}, 0)


class CommitTest(unittest.TestCase):
    """A final name taken while the rip runs is never replaced: the commit
    renames without replacing, also with --overwrite (the file is not from
    before the run)."""

    def test_a_file_that_appears_during_the_rip_is_not_replaced(self):
        for extra in ([], ["--overwrite"]):
            with self.subTest(args=extra):
                home = new_home()
                out = os.path.join(home, "out")
                proc = subprocess.Popen([VANTARO, "rip", "--drive", "cue:img/disc.cue", "--speed", "4",
                                         "--cddb", "off", "--no-accuraterip", "--track", "1", "-o", "out/",
                                         *extra], env=isolated_env(home), cwd=home, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
                deadline = time.time() + 120
                while time.time() < deadline and proc.poll() is None:
                    if os.path.isdir(out) and any(n.endswith(".part.wav") for n in os.listdir(out)):
                        break
                    time.sleep(0.02)
                plant(home, {"out/track01.wav": JUNK})
                _, err = proc.communicate(timeout=300)
                self.assertEqual(proc.returncode, 1, err)
                self.assertIn("out/track01.wav exists; not replaced", err)
                with open(os.path.join(out, "track01.wav"), "rb") as f:
                    self.assertEqual(f.read(), JUNK)
                self.assertEqual(sorted(os.listdir(out)), ["track01.wav"])


class CdplayerIniTest(unittest.TestCase):
    def test_a_cdplayer_ini_over_the_size_limit_is_named_as_too_large(self):
        home = new_home()
        windows = os.path.join(home, "windows")
        os.makedirs(windows)
        ini = os.path.join(windows, "cdplayer.ini")
        with open(ini, "wb") as f:
            f.truncate(17 << 20)  # sparse: the reader's limit is 16 MiB
        result = subprocess.run([VANTARO, "cddb", "--drive", SPEC, "--cddb", "ini"], env=isolated_env(home),
                                cwd=home, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(ini + ": too large to read", result.stderr)
        self.assertEqual(result.stderr.count("too large"), 1, result.stderr)
        self.assertEqual(os.path.getsize(ini), 17 << 20)


if __name__ == "__main__":
    unittest.main()
