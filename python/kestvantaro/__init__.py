"""KestVantaro2 from Python.

The Python layer: drives, discs and tracks, enumerations, context managers::

    import kestvantaro
    with kestvantaro.Vantaro() as cd:
        disc = cd.drive(1).disc()
        for track in disc.tracks:                # data tracks too
            print(track.number, track.start, track.length, track.type)
        for block in disc.audio_tracks[0].read():  # array('h') blocks
            ...
        disc.audio_tracks[0].rip("track01.wav", progress=print)

The late-bound object, as the component's interface has it::

    v = kestvantaro.Dispatch("KestVantaro2.Vantaro2")
    v.DriverOpen(); v.driveNum = 1; v.RefreshCD(); v.trackCount

Failures of the component raise kestvantaro.Error (hresult, description,
source); arguments of the wrong type or range raise TypeError, OverflowError
or ValueError naming the member and the argument. Host logging:
kestvantaro.host_log.
"""
from ._automation import Connection, Dispatch, Error, Method, Object, WithEvents, members, pump
from .enums import (CDDBQueryStatus, CDDBSource, DiskType, ErrorAction, ErrorCode, FileSeek, GrabModePreset,
                    LogLevel, ReadType)
from .host_log import configure_log, log_level, state_folder
from .interface import interface_of
from .session import SAMPLES_PER_SECTOR, SECTORS_PER_SECOND, AnyTrack, DataTrack, Disc, Drive, Rip, Track, Vantaro

__all__ = [
    "AnyTrack", "CDDBQueryStatus", "CDDBSource", "Connection", "DataTrack", "Disc", "Dispatch", "DiskType", "Drive", "Error",
    "ErrorAction", "ErrorCode", "FileSeek", "GrabModePreset", "LogLevel", "Method", "Object", "ReadType",
    "Rip", "SAMPLES_PER_SECTOR", "SECTORS_PER_SECOND", "Track", "Vantaro", "WithEvents", "configure_log", "interface_of",
    "log_level", "members", "pump", "state_folder",
]
