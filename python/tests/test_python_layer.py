"""The Python layer (kestvantaro.Vantaro and friends) against virtual drives.

KV_BIN_DIR names the build's bin folder, PYTHONPATH the folder of the
package. The log choice is process-wide, so each test that looks at it runs
in a child process with a registry store of its own.
"""
import array
import json
import os
import pathlib
import pydoc
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

BIN = os.environ["KV_BIN_DIR"]
DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs" / "hosts.md"
TWO_TRACKS = "gen:tracks=2,len=2s,timing=0"
WORK = tempfile.TemporaryDirectory(prefix="kv_python_layer_")


def host_environment(drives, name="main"):
    folder = os.path.join(WORK.name, name)
    env = dict(os.environ)
    env.update(KV_REGISTRY_FILE=os.path.join(folder, "registry.txt"),
               KV_STATE_DIR=os.path.join(folder, "state"),
               KV_WINDOWS_DIR=os.path.join(folder, "windows"),
               KV_DRIVES=drives)
    os.makedirs(folder, exist_ok=True)
    subprocess.run([os.path.join(BIN, "kvregsvr"), "-s", os.path.join(BIN, "KestVantaro2.so")],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    return env


def run_child(code, env):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, cwd=WORK.name,
                          capture_output=True, text=True, timeout=120)


def setUpModule():
    os.environ.update(host_environment(TWO_TRACKS))
    os.chdir(WORK.name)


def image_of(track, spec=TWO_TRACKS):
    expected_file = os.path.join(WORK.name, f"image{track}.pcm")
    subprocess.run([os.path.join(BIN, "disc_dump"), spec, str(track), expected_file], check=True)
    return pathlib.Path(expected_file).read_bytes()


class Enumerations(unittest.TestCase):
    # The generated member tables of docs/hosts.md list each enumeration of
    # the type library with its values.
    PYTHON_NAMES = {"FileSeekConstants": "FileSeek", "ReadTypeConstants": "ReadType", "CDDiskType": "DiskType",
                    "GrabActionOnError": "ErrorAction", "ErrorConstants": "ErrorCode"}

    def test_every_enumeration_of_the_type_library_with_its_values(self):
        import kestvantaro
        text = DOCS.read_text()
        generated = text[text.index("#### Enumerations"):text.index("<!-- end of the generated part -->")]
        listed = re.findall(r"^- `(\w+)`: (.*)$", generated, re.M)
        self.assertGreaterEqual(len(listed), 8)
        for library_name, values in listed:
            with self.subTest(enumeration=library_name):
                enum = getattr(kestvantaro, self.PYTHON_NAMES.get(library_name, library_name))
                expected = {name: int(value) for name, value in re.findall(r"`(\w+)` = (-?\d+)", values)}
                self.assertEqual({member.name: member.value for member in enum}, expected)

    def test_members_take_and_give_them(self):
        import kestvantaro
        with kestvantaro.Vantaro() as cd:
            cd.preset = kestvantaro.GrabModePreset.PARANOID
            self.assertIs(cd.preset, kestvantaro.GrabModePreset.PARANOID)
            cd.raw.GrabModePreset = kestvantaro.GrabModePreset.SYNCH  # an IntEnum passes as a number
            self.assertEqual(cd.raw.GrabModePreset, 2)
            cd.on_error = kestvantaro.ErrorAction.CUT
            self.assertIs(cd.on_error, kestvantaro.ErrorAction.CUT)
            with self.assertRaises(kestvantaro.Error):
                cd.raw.OpenTrack(99)
            self.assertIs(cd.last_error, kestvantaro.ErrorCode.INVALIDPARAM)


class DrivesDiscsTracks(unittest.TestCase):
    def test_drive_disc_and_tracks(self):
        import kestvantaro
        with kestvantaro.Vantaro() as cd:
            drives = cd.drives
            self.assertEqual([d.number for d in drives], [1])
            self.assertIn("KESTSIM", drives[0].name)
            self.assertEqual(drives[0].letter, "D:\\")
            disc = cd.drive(1).disc()
            self.assertIs(disc.type, kestvantaro.DiskType.REDBOOK)
            self.assertEqual([t.number for t in disc.tracks], [1, 2])
            self.assertEqual([t.samples for t in disc.tracks], [88200, 88200])
            self.assertEqual([t.sectors for t in disc.tracks], [150, 150])
            self.assertEqual([t.duration_ms for t in disc.tracks], [2000, 2000])
            with self.assertRaises(ValueError):
                cd.drive(2)

    def test_disc_id_is_unsigned_hex(self):
        # Twelve 59-second tracks from 2 s: the digit sums of their starts in
        # seconds (2, 61, 120, ... 651) add up to 138 = 0x8a, the length is
        # 708 s = 0x2c4: id 0x8a02c40c, which the component's long gives as
        # a negative number.
        env = host_environment("gen:tracks=12,len=59s,timing=0", "disc_id")
        out = run_child("""
            import kestvantaro
            with kestvantaro.Vantaro() as cd:
                disc = cd.drive(1).disc()
                print(disc.cddb_id, cd.raw.cdID)
        """, env)
        self.assertEqual(out.returncode, 0, out.stderr)
        text, signed = out.stdout.split()
        self.assertEqual(text, "8a02c40c")
        self.assertEqual(int(signed), 0x8a02c40c - 2 ** 32)


class TableOfContents(unittest.TestCase):
    # Three tracks of L sectors from LBA 0; a data track last opens a second
    # session GAP sectors after the audio, as on an enhanced CD. L is over 5
    # seconds, so the component takes the CD-audio service's length of the
    # last audio track.
    L = 450
    GAP = 11400

    def tracks_of(self, spec, name):
        env = host_environment(spec, name)
        out = run_child("""
            import json, kestvantaro
            with kestvantaro.Vantaro() as cd:
                disc = cd.drive(1).disc()
                print(json.dumps([[t.number, t.start, t.length, t.type, getattr(t, "track_num", None),
                                   hasattr(t, "read") or hasattr(t, "rip")] for t in disc.tracks]))
                print(json.dumps([t.number for t in disc.audio_tracks]))
        """, env)
        self.assertEqual(out.returncode, 0, out.stderr)
        tracks, audio = out.stdout.splitlines()
        return json.loads(tracks), json.loads(audio)

    def test_every_track_of_the_disc_with_start_length_and_type(self):
        L, GAP = self.L, self.GAP
        cases = [
            # The component numbers the audio tracks from 1, skipping the data
            # track; the audio track before the second session keeps its own
            # length (as ripped), not the gap after it.
            ("data=last", [[1, 0, L, "audio", 1, True], [2, L, L, "audio", 2, True],
                           [3, 2 * L + GAP, L, "data", None, False]], [1, 2]),
            ("data=first", [[1, 0, L, "data", None, False], [2, L, L, "audio", 1, True],
                            [3, 2 * L, L, "audio", 2, True]], [2, 3]),
            ("data=none", [[1, 0, L, "audio", 1, True], [2, L, L, "audio", 2, True],
                           [3, 2 * L, L, "audio", 3, True]], [1, 2, 3]),
        ]
        for option, expected, audio in cases:
            with self.subTest(option):
                spec = f"gen:tracks=3,len={L},{option},timing=0"
                self.assertEqual(self.tracks_of(spec, "toc_" + option.replace("=", "_")), (expected, audio))

    def test_audio_track_streams_the_components_track_of_its_number(self):
        # The data track first: disc track 2 is the component's track 1.
        import kestvantaro
        env = host_environment(f"gen:tracks=3,len={self.L},data=first,timing=0", "toc_stream")
        out = run_child("""
            import kestvantaro
            with kestvantaro.Vantaro() as cd:
                track = cd.drive(1).disc().tracks[1]
                streamed = b"".join(block.tobytes() for block in track.read())
                cd.raw.OpenTrack(1)
                try:
                    direct = cd.raw.ReadTrack(track.samples).tobytes()
                finally:
                    cd.raw.CloseTrack()
                print(track.number, track.track_num, track.samples, len(streamed), streamed == direct)
        """, env)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.split(), ["2", "1", str(self.L * kestvantaro.SAMPLES_PER_SECTOR),
                                              str(self.L * kestvantaro.SAMPLES_PER_SECTOR * 4), "True"])

    @staticmethod
    def answer(entries, data_length=None):
        body = b"".join(bytes([0, adr_control, number, 0]) + lba.to_bytes(4, "big")
                        for adr_control, number, lba in entries)
        length = len(body) + 2 if data_length is None else data_length
        return length.to_bytes(2, "big") + bytes([1, 1]) + body

    def test_damaged_answers_raise_value_error(self):
        from kestvantaro import _automation
        good = [(0x10, 1, 0), (0x10, 2, 150), (0x10, 0xAA, 300)]
        self.assertEqual(_automation.parse_toc(self.answer(good)), [(1, 0, 150, False), (2, 150, 150, False)])
        cases = [
            ("nothing", b""),
            ("part of the header", b"\x00\x12\x01"),
            ("the header alone", self.answer([])),
            ("a lead-out alone", self.answer([(0x10, 0xAA, 300)])),
            ("cut inside an entry", self.answer(good)[:-3]),
            ("longer than sent", self.answer(good, data_length=2 + 8 * 5)),
            ("longer than any table", self.answer(good, data_length=0xFFFF)),
            ("length not whole entries", self.answer(good, data_length=2 + 8 * 3 - 1)),
            ("length of no entry", self.answer(good, data_length=0)),
            ("length of one entry", self.answer(good, data_length=2 + 8)),
            ("no lead-out", self.answer(good[:2])),
            ("out of order", self.answer([(0x10, 1, 0), (0x10, 2, 300), (0x10, 0xAA, 150)])),
            ("entries after the lead-out", self.answer(good + [(0x14, 3, 400)])),
            ("longer than the record", self.answer([(0x10, n, 10 * n) for n in range(1, 101)] +
                                                   [(0x10, 0xAA, 1010)])),
        ]
        for name, answer in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    _automation.parse_toc(answer)

    def test_a_cut_answer_from_the_drive_raises_value_error(self):
        # Two tracks: a table of 28 bytes, cut in the header, in an entry, and
        # after the second entry with the lead-out missing.
        for cut in (3, 13, 20):
            with self.subTest(cut=cut):
                env = host_environment(f"gen:tracks=2,len=450,timing=0,tocbytes={cut}", f"toc_cut_{cut}")
                out = run_child("""
                    import kestvantaro
                    from kestvantaro import _automation
                    with kestvantaro.Vantaro() as cd:
                        drive = cd.drive(1)
                        try:
                            _automation.read_toc(drive.letter)
                        except ValueError as error:
                            print(error)
                        try:
                            drive.disc()
                        except (ValueError, kestvantaro.Error) as error:
                            print(type(error).__name__)
                """, env)
                self.assertEqual(out.returncode, 0, out.stderr)
                lines = out.stdout.splitlines()
                self.assertEqual(len(lines), 2, out.stdout)
                self.assertEqual(lines[0], f"read_toc: the table of contents of drive D: is damaged: "
                                           f"the drive answered {cut} bytes of a table of 28")

    def test_a_refused_or_unaskable_read_raises_cleanly(self):
        # Every READ TOC fails: the component's and the module's own.
        env = host_environment("gen:tracks=2,len=150,timing=0,failtoc=1000000", "toc_refused")
        out = run_child("""
            import kestvantaro
            from kestvantaro import _automation
            with kestvantaro.Vantaro() as cd:
                cd.drive(1)
                for letter in (cd.raw.driveLetter, "Q:"):
                    try:
                        _automation.read_toc(letter)
                    except kestvantaro.Error as error:
                        print(error.description)
                for letter in ("", "DD", "1:", "D:x", "D\\0"):
                    try:
                        _automation.read_toc(letter)
                    except ValueError as error:
                        print("ValueError")
        """, env)
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.splitlines()
        self.assertEqual(lines[0], "read_toc: drive D: refused READ TOC (status 02, sense 03/57/00)")
        self.assertRegex(lines[1], r"^read_toc: drive Q: cannot be opened")
        self.assertEqual(lines[2:], ["ValueError"] * 5)


class Streaming(unittest.TestCase):
    def test_blocks_are_the_disc_audio_and_the_raw_rip(self):
        import kestvantaro
        fractions = []
        with kestvantaro.Vantaro() as cd:
            track = cd.drive(1).disc().tracks[1]
            blocks = list(track.read(block_samples=588 * 40, progress=fractions.append))
            ripped = track.rip(os.path.join(WORK.name, "stream_raw"), raw=True)
        self.assertTrue(all(isinstance(b, array.array) and b.typecode == "h" for b in blocks))
        self.assertEqual([len(b) for b in blocks], [588 * 40 * 2] * 3 + [588 * 30 * 2])
        streamed = b"".join(b.tobytes() for b in blocks)
        self.assertEqual(streamed, image_of(2))
        self.assertEqual(ripped.path.name, "stream_raw.raw")
        self.assertEqual(ripped.path.read_bytes(), streamed)
        self.assertEqual(fractions[-1], 1.0)
        self.assertEqual(sorted(fractions), fractions)

    def test_a_stream_left_early_closes_the_track(self):
        import kestvantaro
        with kestvantaro.Vantaro() as cd:
            track = cd.drive(1).disc().tracks[0]
            stream = track.read()
            next(stream)
            self.assertEqual(cd.raw.Status, 1)  # a track is open
            stream.close()
            self.assertEqual(cd.raw.Status, 0)

    def test_bad_block_size_is_refused(self):
        import kestvantaro
        with kestvantaro.Vantaro() as cd:
            track = cd.drive(1).disc().tracks[0]
            for size in (0, -588):
                with self.subTest(size=size), self.assertRaises(ValueError):
                    next(track.read(block_samples=size))


class Ripping(unittest.TestCase):
    def test_rip_reports_progress_and_names_the_file(self):
        import kestvantaro
        percents = []
        with kestvantaro.Vantaro() as cd:
            track = cd.drive(1).disc().tracks[0]
            for asked, written in (("one.wav", "one.wav"), ("two", "two.wav"), ("three.WAV", "three.WAV.wav")):
                with self.subTest(path=asked):
                    percents.clear()
                    result = track.rip(os.path.join(WORK.name, asked), progress=percents.append)
                    self.assertEqual(result.path, pathlib.Path(WORK.name, written))
                    self.assertFalse(result.cancelled)
                    self.assertEqual(result.path.stat().st_size, 88200 * 4 + 46)
                    self.assertEqual((percents[0], percents[-1]), (1, 100))
                    self.assertEqual(sorted(percents), percents)

    def test_progress_returning_false_cancels(self):
        import kestvantaro
        with kestvantaro.Vantaro() as cd:
            track = cd.drive(1).disc().tracks[0]
            result = track.rip(os.path.join(WORK.name, "cancelled.raw"), progress=lambda p: p < 30, raw=True)
        self.assertTrue(result.cancelled)
        size = result.path.stat().st_size
        self.assertGreater(size, 0)
        self.assertLess(size, 88200 * 4)
        self.assertEqual(result.path.read_bytes(), image_of(1)[:size])


class ContextManager(unittest.TestCase):
    def test_driver_closed_when_the_block_raises(self):
        env = host_environment(TWO_TRACKS, "context")
        out = run_child("""
            import pathlib, kestvantaro
            log = kestvantaro.configure_log(kestvantaro.LogLevel.NORMAL, pathlib.Path.cwd() / "ctx")
            cd = kestvantaro.Vantaro()
            try:
                with cd:
                    cd.drive(1).disc()
                    raise KeyError("in the block")
            except KeyError:
                pass
            cd.raw.DriverClose()  # a second close finds the driver closed
            del cd
            print(log)
        """, env)
        self.assertEqual(out.returncode, 0, out.stderr)
        text = pathlib.Path(out.stdout.strip()).read_bytes().decode("cp1252")
        self.assertEqual(text.count("Driver was not open."), 1, text[-600:])


class HostLog(unittest.TestCase):
    def test_default_normal_level_log_in_the_state_folder(self):
        env = host_environment(TWO_TRACKS, "default_log")
        out = run_child("""
            import os, kestvantaro
            before = kestvantaro.log_level()
            with kestvantaro.Vantaro() as cd:
                cd.drive(1).disc()
            print(before, kestvantaro.log_level().name)
            print(sorted(os.listdir(os.environ["KV_STATE_DIR"])), os.path.exists("vantaro.log"))
        """, dict(env, PWD=WORK.name))
        self.assertEqual(out.returncode, 0, out.stderr)
        first, second = out.stdout.splitlines()
        self.assertEqual(first, "None NORMAL")
        self.assertRegex(second, r"^\['vantaro-\d{8}T\d{6}Z-\d+\.log'\] False$")

    def test_chosen_level_and_folder(self):
        env = host_environment(TWO_TRACKS, "chosen_log")
        out = run_child("""
            import os, pathlib, kestvantaro
            folder = pathlib.Path.cwd() / "chosen"
            old = folder / "vantaro-20000101T000000Z-1.log"
            folder.mkdir(exist_ok=True)
            for day in range(1, 25):
                (folder / f"vantaro-200001{day:02d}T000000Z-1.log").write_text("old")
            log = kestvantaro.configure_log(kestvantaro.LogLevel.EXTENDED, folder)
            with kestvantaro.Vantaro() as cd:
                cd.drive(1).disc()
            print(kestvantaro.log_level().name, len(os.listdir(folder)), log.parent == folder)
            print("Extended Log Start" in log.read_text(encoding="cp1252"))
            print(kestvantaro.configure_log(kestvantaro.LogLevel.NO, folder))
        """, env)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.split(), ["EXTENDED", "20", "True", "True", "None"])


class Help(unittest.TestCase):
    def test_help_and_dir_show_the_members_with_their_help_strings(self):
        import kestvantaro
        cd = kestvantaro.Vantaro()
        text = pydoc.render_doc(cd.component, renderer=pydoc.plaintext)
        members = kestvantaro.members(cd.raw)
        self.assertGreater(len(members), 40)
        for name, kind, help_string, params in members:
            with self.subTest(member=name):
                self.assertIn(name, dir(cd.raw))
                self.assertIn(name, dir(cd.component))
                self.assertTrue(help_string)
                self.assertIn(help_string, text)
        self.assertIn("SeekTrack(nSamples, Origin=None)", text)
        self.assertEqual(cd.component.trackCount, cd.raw.trackCount)


if __name__ == "__main__":
    unittest.main()
