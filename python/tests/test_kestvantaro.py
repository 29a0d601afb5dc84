"""The kestvantaro module against the built component and virtual drives.

KV_BIN_DIR names the build's bin folder (kvregsvr, vantaro, disc_dump,
KestVantaro2.so); PYTHONPATH the folder of the module. Each process sees the
drives KV_DRIVES names when the module is imported, so the media-change case
runs in a child process with a drive of its own.
"""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

BIN = os.environ["KV_BIN_DIR"]
TWO_TRACKS = "gen:tracks=2,len=2s,timing=0"
WORK = tempfile.TemporaryDirectory(prefix="kv_python_")


def host_environment(drives):
    env = dict(os.environ)
    env.update(KV_REGISTRY_FILE=os.path.join(WORK.name, "registry.txt"),
               KV_STATE_DIR=os.path.join(WORK.name, "state"),
               KV_WINDOWS_DIR=os.path.join(WORK.name, "windows"),
               KV_DRIVES=drives)
    return env


def setUpModule():
    env = host_environment(TWO_TRACKS)
    subprocess.run([os.path.join(BIN, "kvregsvr"), "-s", os.path.join(BIN, "KestVantaro2.so")],
                   env=env, check=True)
    # With logging off every log line costs the component a 10 ms pause.
    subprocess.run([os.path.join(BIN, "vantaro"), "log", "Normal"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    os.environ.update(env)
    os.chdir(WORK.name)  # the component writes vantaro.log here


class Recorder:
    def __init__(self):
        self.percents = []
        self.media_changes = 0

    def GrabBlock(self, percent):
        self.percents.append(percent)

    def mediachange(self):  # sink names match without regard to case
        self.media_changes += 1


class LateBinding(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import kestvantaro
        cls.kv = kestvantaro
        cls.v = kestvantaro.Dispatch("KestVantaro2.Vantaro2")
        cls.v.DriverOpen()
        cls.v.driveNum = 1
        cls.v.RefreshCD()

    def test_property_gets_by_name_without_regard_to_case(self):
        self.assertEqual(self.v.trackCount, 2)
        self.assertEqual(self.v.TRACKCOUNT, 2)
        self.assertIsInstance(self.v.cdID, int)
        self.assertIn("KESTSIM", self.v.driveName)
        self.v.trackNum = 1
        self.assertEqual(self.v.trackSamples, 88200)

    def test_drive_number_out_of_range_is_clamped(self):
        # As docs/hosts.md says: clamped to 1..driveCount, not ignored.
        try:
            for put, selected in ((0, 1), (-5, 1), (99, self.v.driveCount)):
                self.v.driveNum = put
                self.assertEqual(self.v.driveNum, selected, put)
        finally:
            self.v.driveNum = 1
            self.v.RefreshCD()

    def test_property_puts_by_name(self):
        for preset in (3, 1):
            self.v.GrabModePreset = preset
            self.assertEqual(self.v.grabmodepreset, preset)
        self.v.cddbAgentName = "py-host 1.0"
        self.assertEqual(self.v.cddbAgentName, "py-host 1.0")

    def test_methods_with_optional_and_named_arguments(self):
        self.v.trackNum = 1
        self.v.OpenTrack(1)
        try:
            # Positions move by whole sectors of 588 samples.
            self.assertEqual(self.v.SeekTrack(5880), 5880)                     # Origin: its default
            self.assertEqual(self.v.SeekTrack(Origin=3, nSamples=1176), 1176)  # named, any order
            self.assertEqual(self.v.seektrack(0, origin=2), 88200)             # END_POS, any case
            self.assertEqual(self.v.SeekTrack(588, 3), 588)                    # both positional
        finally:
            self.v.CloseTrack()

    def test_unknown_name_is_an_attribute_error(self):
        with self.assertRaises(AttributeError):
            self.v.noSuchMember

    def test_failure_raises_the_component_error(self):
        with self.assertRaises(self.kv.Error) as raised:
            self.v.OpenTrack(99)
        error = raised.exception
        self.assertEqual(error.hresult, 0x8004030B)
        self.assertEqual(error.description, "Invalid parametr(argument).")
        self.assertTrue(error.source)
        self.assertIn("Invalid parametr(argument).", str(error))
        self.assertEqual(self.v.LastErrorNum, -20)  # INVALIDPARAM

    def test_unknown_progid_raises_invalid_class_string(self):
        with self.assertRaises(self.kv.Error) as raised:
            self.kv.Dispatch("KestVantaro2.NoSuchClass")
        self.assertEqual(raised.exception.hresult, 0x800401F3)  # CO_E_CLASSSTRING

    def test_grab_block_sink_sees_1_to_100(self):
        sink = Recorder()
        conn = self.kv.WithEvents(self.v, sink)
        try:
            self.v.trackNum = 2
            self.v.GrabTrackToWav(os.path.join(WORK.name, "grab"))
        finally:
            conn.close()
        # From 1 to 100, never going back.
        self.assertEqual(sink.percents[0], 1)
        self.assertEqual(sink.percents[-1], 100)
        self.assertEqual(sorted(sink.percents), sink.percents)
        # After close() no event reaches the sink.
        before = len(sink.percents)
        self.v.GrabTrackToWav(os.path.join(WORK.name, "grab2"))
        self.assertEqual(len(sink.percents), before)

    def test_read_track_samples_equal_the_image(self):
        expected_file = os.path.join(WORK.name, "track1.pcm")
        subprocess.run([os.path.join(BIN, "disc_dump"), TWO_TRACKS, "1", expected_file], check=True)
        with open(expected_file, "rb") as f:
            expected = f.read()
        self.v.trackNum = 1
        self.v.OpenTrack(1)
        try:
            first = self.v.ReadTrack(588 * 75)
            rest = self.v.ReadTrack(588 * 75)
        finally:
            self.v.CloseTrack()
        self.assertEqual(first.typecode, "h")
        self.assertEqual(len(first), 588 * 75 * 2)  # two channels
        self.assertEqual(bytes(memoryview(first)) + rest.tobytes(), expected)


class MediaChange(unittest.TestCase):
    def test_sink_called_once_for_a_removal(self):
        # The disc leaves 2.5 s after the drive spec is read (at import);
        # the component notices on its media timer, which runs while the
        # host pumps.
        child = textwrap.dedent("""
            import time
            import kestvantaro
            class Sink:
                count = 0
                def MediaChange(self):
                    Sink.count += 1
            v = kestvantaro.Dispatch("KestVantaro2.Vantaro2")
            conn = kestvantaro.WithEvents(v, Sink())
            v.DriverOpen(); v.driveNum = 1; v.RefreshCD()
            assert v.trackCount == 1, v.trackCount
            deadline = time.monotonic() + 20
            while Sink.count == 0 and time.monotonic() < deadline:
                kestvantaro.pump(100)
            kestvantaro.pump(1000)  # and no second event
            conn.close()
            print(Sink.count)
        """)
        env = host_environment("gen:tracks=1,len=2s,timing=0,removeat=2500")
        out = subprocess.run([sys.executable, "-c", child], env=env, cwd=WORK.name, check=True,
                             capture_output=True, text=True)
        self.assertEqual(out.stdout.strip(), "1", out.stderr)


class ArgumentErrors(unittest.TestCase):
    """What the dispatch layer refuses is a Python exception naming the member and argument."""

    @classmethod
    def setUpClass(cls):
        import kestvantaro
        cls.kv = kestvantaro
        cls.v = kestvantaro.Dispatch("KestVantaro2.Vantaro2")

    @classmethod
    def tearDownClass(cls):
        del cls.v  # the component serves one object at a time

    def test_refused_arguments_table(self):
        kv, v = self.kv, self.v
        cases = [
            # (call, exception, text the message names)
            (lambda: kv.WithEvents(None, Recorder()), TypeError, "WithEvents: argument 'object'"),
            (lambda: kv.WithEvents(v, None), TypeError, "WithEvents: argument 'sink'"),
            (lambda: kv.Dispatch(None), TypeError, "Dispatch: argument 'progid'"),
            (lambda: kv.Dispatch("KestVantaro2.Vantaro2\0junk"), ValueError, "embedded NUL"),
            (lambda: v.SeekTrack([1, 2]), TypeError, "SeekTrack: argument 'nSamples'"),
            (lambda: v.SeekTrack(b"ab"), TypeError, "SeekTrack: argument 'nSamples'"),
            (lambda: v.SeekTrack((1,)), TypeError, "SeekTrack: argument 'nSamples'"),
            (lambda: v.SeekTrack({}), TypeError, "SeekTrack: argument 'nSamples'"),
            (lambda: v.SeekTrack([1, object()]), TypeError, "SeekTrack: argument 'nSamples' item 1"),
            (lambda: v.SeekTrack([1, 2 ** 40]), OverflowError, "SeekTrack: argument 'nSamples' item 1"),
            (lambda: v.SeekTrack(0, Origin="end"), TypeError, "SeekTrack: argument 'Origin'"),
            (lambda: v.SeekTrack(0, "end"), TypeError, "SeekTrack: argument 'Origin'"),
            (lambda: v.SeekTrack(2 ** 40), OverflowError, "SeekTrack: argument 'nSamples'"),
            (lambda: v.SeekTrack(2 ** 63), OverflowError, "SeekTrack: argument 'nSamples'"),
            (lambda: v.SeekTrack(-2 ** 70), OverflowError, "SeekTrack: argument 'nSamples'"),
            (lambda: v.SeekTrack(0, Nope=1), TypeError, "SeekTrack: unknown argument name 'Nope'"),
            (lambda: v.SeekTrack(), TypeError, "SeekTrack"),
            (lambda: v.SeekTrack(1, 2, 3), TypeError, "SeekTrack"),
            (lambda: v.GrabTrackToWav("a\0b"), ValueError, "GrabTrackToWav: argument 'fileName'"),
            (lambda: v.GrabTrackToWav("\ud800"), ValueError, "GrabTrackToWav: argument 'fileName'"),
            (lambda: setattr(v, "trackNum", "x"), TypeError, "trackNum: value"),
            (lambda: setattr(v, "trackNum", 2 ** 64), OverflowError, "trackNum: value"),
            (lambda: kv.pump(-1), OverflowError, "pump: argument 'ms'"),
            (lambda: kv.pump("10"), TypeError, "pump: argument 'ms'"),
        ]
        for number, (call, exception, named) in enumerate(cases):
            with self.subTest(case=number, expected=exception.__name__, named=named):
                with self.assertRaises(exception) as raised:
                    call()
                self.assertIn(named, str(raised.exception))

    @unittest.skipUnless("libasan" in os.environ.get("LD_PRELOAD", ""), "needs the sanitizer build")
    def test_a_refused_array_item_leaks_no_array(self):
        # The leak checker at the child's exit lists what is still allocated:
        # the interpreter's own blocks always, an array abandoned half-filled never.
        child = textwrap.dedent("""
            import kestvantaro
            v = kestvantaro.Dispatch("KestVantaro2.Vantaro2")
            for _ in range(20):
                try:
                    v.SeekTrack([1, 2, 2 ** 40])
                except OverflowError:
                    pass
        """)
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:exitcode=0")
        out = subprocess.run([sys.executable, "-c", child], env=env, cwd=WORK.name, capture_output=True,
                             text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr[-2000:])
        self.assertIn("LeakSanitizer", out.stderr)  # the checker ran
        leaked = [block for block in out.stderr.split("\n\n") if "SafeArrayCreate" in block]
        self.assertEqual(leaked, [], "an array was left allocated")

    def test_component_failure_stays_a_kestvantaro_error(self):
        # A member that runs and fails is the component's error, not a Python one.
        with self.assertRaises(self.kv.Error) as raised:
            self.v.OpenTrack(1)  # no driver open on this object
        self.assertNotIsInstance(raised.exception, (TypeError, ValueError))
        self.assertTrue(raised.exception.description)
        self.assertGreaterEqual(raised.exception.hresult, 0x80000000)


class Threads(unittest.TestCase):
    def test_second_thread_takes_turns_with_a_grab_whose_handler_runs_python(self):
        # Thread A grabs with a Python GrabBlock handler while thread B reads
        # a property in a loop: each waits for the other's lock unless the
        # module lets go of the interpreter while it is inside the component.
        child = textwrap.dedent("""
            import os, threading
            import kestvantaro
            v = kestvantaro.Dispatch("KestVantaro2.Vantaro2")
            v.DriverOpen(); v.driveNum = 1; v.RefreshCD(); v.trackNum = 1
            class Sink:
                blocks = 0
                def GrabBlock(self, percent):
                    Sink.blocks += 1
            conn = kestvantaro.WithEvents(v, Sink())
            done = threading.Event()
            reads = []
            def poll():
                while not done.is_set():
                    reads.append(v.Status)
            b = threading.Thread(target=poll)
            b.start()
            v.GrabTrackToWav(os.path.join(os.getcwd(), "threads"))
            done.set(); b.join(); conn.close()
            print(Sink.blocks > 0, len(reads) > 0)
        """)
        env = host_environment("gen:tracks=1,len=20s,timing=0")
        try:
            out = subprocess.run([sys.executable, "-c", child], env=env, cwd=WORK.name, check=True,
                                 capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            self.fail("a grab on one thread and a property read on another deadlocked")
        self.assertEqual(out.stdout.split(), ["True", "True"], out.stderr)


class RipExample(unittest.TestCase):
    def test_rip_py_writes_the_track(self):
        script = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "rip.py")
        out = subprocess.run([sys.executable, script, "1", "2", "example"], env=host_environment(TWO_TRACKS),
                             cwd=WORK.name, check=True, capture_output=True, text=True)
        self.assertIn("100%", out.stdout)
        # Two seconds of stereo 16-bit PCM after the 46-byte header.
        self.assertEqual(os.path.getsize(os.path.join(WORK.name, "example.wav")), 88200 * 4 + 46)


if __name__ == "__main__":
    unittest.main()
