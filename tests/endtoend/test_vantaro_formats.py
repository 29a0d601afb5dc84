"""End-to-end tests of vantaro rip's formats and encoders: every format
decoded by its own tool (flac, opusdec, lame --decode), the lossless ones
against the image byte for byte, tags read back by an independent reader,
ReplayGain against ffmpeg's EBU R128 measurement, and de-emphasis of a
track flagged for pre-emphasis.

The image is the three audio tracks of test_vantaro (LBAs 0, 300, 750).
"""
import concurrent.futures
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

from test_vantaro import TRACK_SECTORS, TRACK_START, run_vantaro, track_bytes, write_cue

IMAGE = {}
SAMPLES = [n * 588 for n in TRACK_SECTORS]


def setUpModule():
    root = tempfile.mkdtemp(prefix="vantaro-formats-e2e-")
    tracks = [track_bytes(i, n) for i, n in enumerate(TRACK_SECTORS)]
    with open(os.path.join(root, "disc.bin"), "wb") as f:
        f.write(b"".join(tracks))
    write_cue(os.path.join(root, "disc.cue"), "disc.bin")
    # The same disc with track 2 flagged for pre-emphasis.
    with open(os.path.join(root, "pre.cue"), "w") as f:
        f.write('FILE "disc.bin" BINARY\n')
        for i, start in enumerate(TRACK_START):
            f.write("  TRACK %02d AUDIO\n" % (i + 1))
            if i == 1:
                f.write("    FLAGS PRE\n")
            f.write("    INDEX 01 %02d:%02d:%02d\n" % (start // 4500, start // 75 % 60, start % 75))
    IMAGE.update(root=root, tracks=tracks)


def tearDownModule():
    shutil.rmtree(IMAGE["root"], ignore_errors=True)


def decode(path, out):
    """The file's PCM (16-bit stereo little-endian) by the format's own decoder."""
    if path.endswith(".flac"):
        subprocess.run(["flac", "--silent", "-d", "--force-raw-format", "--endian=little", "--sign=signed", "-o",
                        out, path], check=True)
    elif path.endswith(".opus"):
        subprocess.run(["opusdec", "--quiet", "--rate", "44100", "--force-wav", path, out], check=True)
    elif path.endswith(".mp3"):
        subprocess.run(["lame", "--quiet", "--decode", path, out], check=True)
    else:
        shutil.copyfile(path, out)
    with open(out, "rb") as f:
        data = f.read()
    if path.endswith((".opus", ".mp3", ".wav")):
        data = data[data.index(b"data") + 8:]
    return data


def probe_tags(path):
    """The file's tags as ffprobe reads them, names in capitals."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of", "json",
                          path], capture_output=True, text=True, check=True).stdout
    document = json.loads(out)
    tags = dict(document.get("format", {}).get("tags", {}))
    for stream in document.get("streams", []):
        tags.update(stream.get("tags", {}))
    return {name.upper(): value for name, value in tags.items()}


def ffmpeg_loudness(pcm, work):
    """Integrated loudness (LUFS) of the PCM by ffmpeg's ebur128 filter."""
    path = os.path.join(work, "measure.raw")
    with open(path, "wb") as f:
        f.write(pcm)
    result = subprocess.run(["ffmpeg", "-nostats", "-hide_banner", "-f", "s16le", "-ar", "44100", "-ac", "2", "-i",
                             path, "-af", "ebur128", "-f", "null", "-"], capture_output=True, text=True, check=True)
    summary = result.stderr[result.stderr.rindex("Summary:"):]
    return float(re.search(r"I:\s+(-?[\d.]+) LUFS", summary).group(1))


def peak(pcm):
    samples = struct.unpack("<%dh" % (len(pcm) // 2), pcm)
    return max(abs(s) for s in samples) / 32768.0


class FormatsTestBase(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(dir=IMAGE["root"])

    def rip(self, name, *args, cue="disc.cue"):
        return run_vantaro(self.home, "rip", "--drive", "cue:%s,timing=0" % os.path.join(IMAGE["root"], cue),
                           "--cddb", "off", "--no-accuraterip", "--output", self.out(name) + "/", *args,
                           timeout=300)

    def out(self, *names):
        return os.path.join(self.home, *names)

    def rip_formats(self, formats, *args):
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            results = list(pool.map(lambda fmt: self.rip(fmt, "--format", fmt, *args), formats))
        for fmt, result in zip(formats, results):
            self.assertEqual(result.returncode, 0, "%s: %s" % (fmt, result.stderr))
        return results


class EveryFormatTest(FormatsTestBase):
    def test_each_format_decodes_with_its_own_tool(self):
        # Lossy encoders keep the length (less at most one frame of the
        # resampler or the encoder's padding) but not the samples.
        cases = [("wav", True), ("flac", True), ("raw", True), ("opus", False), ("mp3", False)]
        self.rip_formats([fmt for fmt, _ in cases])
        for fmt, lossless in cases:
            for track in range(3):
                with self.subTest(fmt=fmt, track=track + 1):
                    path = self.out(fmt, "track%02d.%s" % (track + 1, fmt))
                    pcm = decode(path, path + ".decoded")
                    if lossless:
                        self.assertEqual(pcm, IMAGE["tracks"][track])
                    else:
                        self.assertLess(abs(len(pcm) // 4 - SAMPLES[track]), 1152, len(pcm) // 4)
                        self.assertGreater(peak(pcm), 0.5)

    def test_encoder_settings_reach_the_encoders(self):
        def size(name, fmt):
            return os.path.getsize(self.out(name, "track02." + fmt))

        runs = {"flac0": ("flac", "--flac-level", "0"), "flac8": ("flac", "--flac-level", "8"),
                "opus32": ("opus", "--opus-bitrate", "32"), "opus256": ("opus", "--opus-bitrate", "256"),
                "mp3q0": ("mp3", "--mp3-quality", "0"), "mp3q9": ("mp3", "--mp3-quality", "9")}
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            results = dict(zip(runs, pool.map(
                lambda name: self.rip(name, "--track", "2", "--format", *runs[name]), runs)))
        for name, result in results.items():
            self.assertEqual(result.returncode, 0, "%s: %s" % (name, result.stderr))
        self.assertLess(size("flac8", "flac"), size("flac0", "flac"))
        self.assertLess(size("opus32", "opus"), size("opus256", "opus"))
        self.assertLess(size("mp3q9", "mp3"), size("mp3q0", "mp3"))
        for name in ("flac0", "flac8"):
            self.assertEqual(decode(self.out(name, "track02.flac"), self.out(name, "d.raw")), IMAGE["tracks"][1])

    def test_bad_encoder_settings_are_refused(self):
        for args in (["--flac-level", "9"], ["--flac-level", "-1"], ["--opus-bitrate", "5"],
                     ["--opus-bitrate", "511"], ["--mp3-quality", "10"]):
            with self.subTest(args=args):
                result = self.rip("bad", *args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertFalse(os.path.exists(self.out("bad")))


class TagsAndGainTest(FormatsTestBase):
    # Each format's gain tags, by its own names.
    GAIN_NAMES = {"flac": ("REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_ALBUM_GAIN"),
                  "mp3": ("REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_ALBUM_GAIN"),
                  "opus": ("R128_TRACK_GAIN", "R128_ALBUM_GAIN")}

    def test_tags_and_replaygain_match_an_independent_measurement(self):
        self.rip_formats(list(self.GAIN_NAMES))
        work = self.out()
        album = ffmpeg_loudness(b"".join(IMAGE["tracks"]), work)
        for track in range(3):
            expected = ffmpeg_loudness(IMAGE["tracks"][track], work)
            for fmt, (track_name, album_name) in self.GAIN_NAMES.items():
                with self.subTest(fmt=fmt, track=track + 1):
                    tags = probe_tags(self.out(fmt, "track%02d.%s" % (track + 1, fmt)))
                    self.assertEqual(tags.get("DISCID"), "0b000e03", tags)
                    self.assertIn(tags.get("TRACKNUMBER", tags.get("TRACK")), ("%d" % (track + 1),
                                                                              "%d/3" % (track + 1)), tags)
                    if fmt == "opus":
                        # Q7.8 dB towards -23 LUFS.
                        track_gain = int(tags[track_name]) / 256.0 + 5.0
                        album_gain = int(tags[album_name]) / 256.0 + 5.0
                    else:
                        track_gain = float(tags[track_name].split()[0])
                        album_gain = float(tags[album_name].split()[0])
                        self.assertAlmostEqual(float(tags["REPLAYGAIN_TRACK_PEAK"]),
                                               peak(IMAGE["tracks"][track]), places=5)
                    # ffmpeg shows a tenth of a LU: 0.1 dB plus its rounding.
                    self.assertLessEqual(abs(track_gain - (-18.0 - expected)), 0.15)
                    self.assertLessEqual(abs(album_gain - (-18.0 - album)), 0.15)

    def test_no_replaygain_writes_no_gain_tags(self):
        self.rip_formats(list(self.GAIN_NAMES), "--no-replaygain")
        for fmt in self.GAIN_NAMES:
            with self.subTest(fmt=fmt):
                tags = probe_tags(self.out(fmt, "track02." + fmt))
                self.assertEqual(tags.get("DISCID"), "0b000e03", tags)
                self.assertFalse([t for t in tags if "GAIN" in t or "PEAK" in t], tags)

    def test_one_track_gets_its_track_gain_and_no_album_gain(self):
        result = self.rip("one", "--format", "flac", "--track", "2")
        self.assertEqual(result.returncode, 0, result.stderr)
        tags = probe_tags(self.out("one", "track02.flac"))
        self.assertIn("REPLAYGAIN_TRACK_GAIN", tags)
        self.assertNotIn("REPLAYGAIN_ALBUM_GAIN", tags)


class DeemphasisTest(FormatsTestBase):
    def test_only_flagged_tracks_are_filtered_and_only_when_asked(self):
        plain = self.rip("plain", "--format", "wav", cue="pre.cue")
        filtered = self.rip("filtered", "--format", "wav", "--deemphasis", cue="pre.cue")
        for result in (plain, filtered):
            self.assertEqual(result.returncode, 0, result.stderr)
        # The checksums are of the disc's audio either way.
        self.assertEqual(re.findall(r"CRC32 \w+", plain.stderr), re.findall(r"CRC32 \w+", filtered.stderr))
        for track in range(3):
            with self.subTest(track=track + 1):
                name = "track%02d.wav" % (track + 1)
                self.assertEqual(decode(self.out("plain", name), self.out("p.raw")), IMAGE["tracks"][track])
                pcm = decode(self.out("filtered", name), self.out("f.raw"))
                self.assertEqual(len(pcm), len(IMAGE["tracks"][track]))
                if track == 1:
                    # The filter cuts the highs of this sawtooth: less energy.
                    self.assertLess(peak(pcm), peak(IMAGE["tracks"][track]))
                else:
                    self.assertEqual(pcm, IMAGE["tracks"][track])


if __name__ == "__main__":
    unittest.main()
