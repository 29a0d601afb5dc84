"""Drives, discs and tracks over one component object.

    with kestvantaro.Vantaro() as cd:             # DriverOpen ... DriverClose
        disc = cd.drive(1).disc()                 # RefreshCD
        for track in disc.audio_tracks:           # disc.tracks: data tracks too
            pcm = b"".join(block.tobytes() for block in track.read())
        disc.audio_tracks[0].rip("track01.wav", progress=print)

Every call goes through the late-bound object (cd.raw), so the component's
errors raise kestvantaro.Error as they do there.
"""
from __future__ import annotations

import os
from array import array
from pathlib import Path
from types import TracebackType
from typing import Any, Callable, Iterator, List, NamedTuple, Optional, Tuple, Type, Union

from . import _automation
from .enums import DiskType, ErrorAction, ErrorCode, GrabModePreset
from .host_log import ensure_configured
from .interface import interface_of

SAMPLES_PER_SECTOR = 588
SECTORS_PER_SECOND = 75
# Progress of a grab: the percent the component reports (1 to 100). A
# callable that returns False cancels the grab.
GrabProgress = Callable[[int], Optional[bool]]
# Progress of a read: the fraction of the track read so far (0 to 1].
ReadProgress = Callable[[float], None]


class Rip(NamedTuple):
    path: Path
    cancelled: bool


class _GrabEvents:
    def __init__(self, raw: _automation.Object, progress: Optional[GrabProgress]) -> None:
        self.raw = raw
        self.progress = progress
        self.cancelled = False

    def GrabBlock(self, percent: int) -> None:
        if self.progress is not None and self.progress(percent) is False and not self.cancelled:
            self.cancelled = True
            self.raw.CancelGrab()


class DataTrack:
    """A data track of the disc: number, start and length in sectors; no audio to read."""

    type = "data"

    def __init__(self, number: int, start: int, length: int) -> None:
        self.number = number
        self.start = start
        self.length = length

    def __repr__(self) -> str:
        return f"<DataTrack {self.number}: {self.length} sectors from {self.start}>"


class Track:
    """An audio track: the disc's number, start and length, and its audio.

    track_num is the component's number of it (trackNum, OpenTrack), which
    counts audio tracks only; length is the component's, the sectors it rips.
    """

    type = "audio"

    def __init__(self, vantaro: "Vantaro", number: int, start: int, track_num: int, samples: int,
                 duration_ms: int) -> None:
        self._vantaro = vantaro
        self.number = number
        self.start = start
        self.track_num = track_num
        self.samples = samples
        self.duration_ms = duration_ms

    @property
    def length(self) -> int:
        """Length in sectors, as the component rips it."""
        return self.sectors

    @property
    def sectors(self) -> int:
        """Length in sectors of 588 stereo samples."""
        return self.samples // SAMPLES_PER_SECTOR

    def __repr__(self) -> str:
        return f"<Track {self.number}: {self.samples} samples from {self.start}, {self.duration_ms} ms>"

    def read(self, block_samples: int = SAMPLES_PER_SECTOR * SECTORS_PER_SECOND,
             progress: Optional[ReadProgress] = None) -> Iterator[array[int]]:
        """The track's samples as array('h') blocks, left and right interleaved.

        Each block holds up to block_samples stereo samples (2 * block_samples
        numbers); the track is open for streaming until the iterator ends or
        is closed.
        """
        if block_samples <= 0:
            raise ValueError(f"read: block_samples must be positive, not {block_samples}")
        raw = self._vantaro.raw
        raw.OpenTrack(self.track_num)
        try:
            done = 0
            while done < self.samples:
                block = raw.ReadTrack(min(block_samples, self.samples - done))
                if len(block) == 0:  # cancelled, or the drive gave nothing more
                    return
                done += len(block) // 2
                if progress is not None:
                    progress(done / self.samples)
                yield block
        finally:
            raw.CloseTrack()

    def rip(self, path: Union[str, os.PathLike[str]], progress: Optional[GrabProgress] = None,
            raw: bool = False) -> Rip:
        """Grabs the track into a WAVE file (raw=True: headerless PCM) with the object's settings.

        The file is path when it ends in .wav (.raw), else path with that
        extension added. progress(percent) runs for each block; when it
        returns False the grab stops, leaving a valid file of what was read.
        """
        extension = ".raw" if raw else ".wav"
        target = Path(path)
        if target.suffix != extension:
            target = target.with_name(target.name + extension)
        stem = os.fspath(target)[:-len(extension)]  # the component appends the extension
        vantaro = self._vantaro.raw
        vantaro.trackNum = self.track_num
        events = _GrabEvents(vantaro, progress)
        with _automation.WithEvents(vantaro, events):
            (vantaro.GrabTrackToRaw if raw else vantaro.GrabTrackToWav)(stem)
        return Rip(target, events.cancelled)


AnyTrack = Union[Track, DataTrack]


class Disc:
    """What RefreshCD found in a drive, and every track of the drive's own table of contents.

    The component's track table holds audio tracks only, so the tracks come
    from a READ TOC of the drive at the object's driveLetter; the n-th audio
    track there is the component's track n. A table that cannot be read
    raises kestvantaro.Error, a damaged one ValueError.
    """

    def __init__(self, vantaro: "Vantaro") -> None:
        raw = vantaro.raw
        self.type = DiskType(raw.cdType)
        self.cddb_id = f"{raw.cdID & 0xFFFFFFFF:08x}"
        count = raw.trackCount
        tracks: List[AnyTrack] = []
        audio: List[Track] = []
        for number, start, length, data in _automation.read_toc(raw.driveLetter):
            if data:
                tracks.append(DataTrack(number, start, length))
                continue
            track_num = len(audio) + 1
            samples = length * SAMPLES_PER_SECTOR
            duration_ms = samples * 1000 // (SAMPLES_PER_SECTOR * SECTORS_PER_SECOND)
            if track_num <= count:
                raw.trackNum = track_num
                samples, duration_ms = raw.trackSamples, raw.trackDuration
            audio.append(Track(vantaro, number, start, track_num, samples, duration_ms))
            tracks.append(audio[-1])
        self.tracks: Tuple[AnyTrack, ...] = tuple(tracks)
        self.audio_tracks: Tuple[Track, ...] = tuple(audio)

    def __repr__(self) -> str:
        return f"<Disc {self.cddb_id}: {len(self.tracks)} tracks, {self.type.name}>"


class Drive:
    """One drive the driver found."""

    def __init__(self, vantaro: "Vantaro", number: int) -> None:
        self._vantaro = vantaro
        self.number = number
        raw = self.select()
        self.name: str = raw.driveName
        self.letter: str = raw.driveLetter

    def __repr__(self) -> str:
        return f"<Drive {self.number} {self.letter} {self.name}>"

    def select(self) -> Any:
        raw = self._vantaro.raw
        raw.driveNum = self.number
        return raw

    def disc(self) -> Disc:
        """Reads the disc's table of contents (RefreshCD)."""
        self.select().RefreshCD()
        return Disc(self._vantaro)

    def eject(self) -> None:
        self.select().Eject()


class Vantaro:
    """One KestVantaro2 object; as a context manager it opens the driver and closes it again.

    Creating the first one chooses the log unless the host called
    configure_log (see kestvantaro.host_log).
    """

    def __init__(self, progid: str = "KestVantaro2.Vantaro2") -> None:
        ensure_configured()
        self.raw = _automation.Dispatch(progid)
        self.component = interface_of(self.raw)

    def __enter__(self) -> "Vantaro":
        self.raw.DriverOpen()
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.raw.DriverClose()

    @property
    def drives(self) -> List[Drive]:
        return [Drive(self, number) for number in range(1, self.raw.driveCount + 1)]

    def drive(self, number: int = 1) -> Drive:
        if not 1 <= number <= self.raw.driveCount:
            raise ValueError(f"drive: no drive {number} (the driver found {self.raw.driveCount})")
        return Drive(self, number)

    @property
    def preset(self) -> GrabModePreset:
        return GrabModePreset(self.raw.GrabModePreset)

    @preset.setter
    def preset(self, value: GrabModePreset) -> None:
        self.raw.GrabModePreset = int(GrabModePreset(value))

    @property
    def on_error(self) -> ErrorAction:
        return ErrorAction(self.raw.grabOnErrorAction)

    @on_error.setter
    def on_error(self, value: ErrorAction) -> None:
        self.raw.grabOnErrorAction = int(ErrorAction(value))

    @property
    def last_error(self) -> ErrorCode:
        return ErrorCode(self.raw.LastErrorNum)
