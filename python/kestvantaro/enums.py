"""The type library's enumerations, as IntEnum: they pass wherever a number does."""
from enum import IntEnum


class FileSeek(IntEnum):
    """Origin of SeekTrack (FileSeekConstants)."""
    CURRENT_POS = 1
    END_POS = 2
    BEGIN_POS = 3


class CDDBSource(IntEnum):
    """Where GetCDDBInfo looks the disc up."""
    ALL = 0
    ONLINEDATABASE = 1
    CDPLAYERINI = 2


class ReadType(IntEnum):
    """Read command used for audio (ReadTypeConstants); CDRT_ANY: detected."""
    CDRT_ANY = 0
    CDRT_ATAPI1 = 1
    CDRT_ATAPI2 = 2
    CDRT_READ6 = 3
    CDRT_READ10 = 4
    CDRT_READ_D8 = 5
    CDRT_READ_D4 = 6
    CDRT_READ_D4_1 = 7
    CDRT_READ10_2 = 8


class DiskType(IntEnum):
    """Kind of disc (CDDiskType)."""
    UNRECOGNIZED = 0
    REDBOOK = 1
    YELLOWBOOK = 2
    ORANGEBOOK = 3
    GREENBOOK = 4
    BLUEBOOK = 5


class GrabModePreset(IntEnum):
    """Grab-mode presets, from the fastest to the most careful."""
    PLAY = 0
    BURST = 1
    SYNCH = 2
    SECURE = 3
    PARANOID = 4


class ErrorAction(IntEnum):
    """What a grab does with a block it cannot read (GrabActionOnError)."""
    STOPGRAB = 0
    SILENCE = 1
    CUT = 2
    CORRECT = 3


class ErrorCode(IntEnum):
    """LastErrorNum's codes (ErrorConstants)."""
    NOERRORS = 0
    BUSY = -10
    MEMORY = -11
    FORMATFILE = -12
    FORMATNOTSUPPORT = -13
    OUTDRIVER = -14
    INPDRIVER = -15
    MIXERDRIVER = -16
    ACMDRIVER = -17
    FILEACCESS = -18
    INVALIDOPERATION = -19
    INVALIDPARAM = -20
    ASPIDRIVER = -21
    CONTROLNOTINSTALLED = -22
    INDEXOUTOFRANGE = -23
    STREAM = -24
    UNEXPECTED = -40


class CDDBQueryStatus(IntEnum):
    """Steps of a CDDB lookup, as the CDDBQueryStatus event reports them."""
    QUERY = 0
    PROCESSANSWER = 1


class LogLevel(IntEnum):
    """The component's log level; its registry text is the member's name in title case."""
    NO = 0
    NORMAL = 1
    EXTENDED = 2

    @property
    def text(self) -> str:
        return self.name.title()
