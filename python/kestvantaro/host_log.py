"""Where the component's log goes, and at what level.

The component reads its level when an object is created, from the registry
value "Log": "No" or no value means no log, and then every log line it would
have written costs the calling thread a 10 ms pause (the read loops log
several lines a block, so a one-sector ReadTrack plays at about 0.14x real
time). At "Normal" or "Extended" it writes vantaro.log into the current
directory, held exclusively while the object lives.

The Python layer (Vantaro) chooses for its host, unless the host called
configure_log first: the level stays as the registry has it, Normal when it
is not set (as the vantaro program does on its first run), and the log goes
to the user's state folder as vantaro-<UTC time>-<pid>.log, the newest 20
kept. The late-bound Dispatch keeps the component's own behaviour.
"""
from __future__ import annotations

import fcntl
import os
import time
from pathlib import Path
from typing import Optional, Union

from . import _automation
from .enums import LogLevel

KEPT_LOGS = 20
_chosen: Optional[Path] = None
_configured = False


def state_folder() -> Path:
    """$KV_STATE_DIR, else $XDG_STATE_HOME/kestvantaro, else ~/.local/state/kestvantaro."""
    if os.environ.get("KV_STATE_DIR"):
        return Path(os.environ["KV_STATE_DIR"])
    if os.environ.get("XDG_STATE_HOME"):
        return Path(os.environ["XDG_STATE_HOME"]) / "kestvantaro"
    return Path.home() / ".local" / "state" / "kestvantaro"


def log_level() -> Optional[LogLevel]:
    """The level objects created now get; None when the registry holds none (no log, with pauses)."""
    text = _automation.log_level()
    if text is None:
        return None
    return {level.text: level for level in LogLevel}.get(text, LogLevel.NO)


def _is_run_log(name: str) -> bool:
    stem = name[len("vantaro-"):-len(".log")]
    return (name.startswith("vantaro-") and name.endswith(".log") and len(stem) > 17 and stem[:8].isdigit()
            and stem[8] == "T" and stem[9:15].isdigit() and stem[15:17] == "Z-" and stem[17:].isdigit())


def _held(path: Path) -> bool:
    # A log that a running program still writes is locked by it.
    try:
        with open(path, "rb") as f:
            fcntl.flock(f, fcntl.LOCK_SH | fcntl.LOCK_NB)
            return False
    except OSError:
        return True


def _remove_old_logs(folder: Path) -> None:
    logs = sorted(name for name in os.listdir(folder) if _is_run_log(name))
    for name in logs[:max(0, len(logs) - (KEPT_LOGS - 1))]:
        if not _held(folder / name):
            try:
                (folder / name).unlink()
            except OSError:
                pass


def configure_log(level: Optional[LogLevel] = None,
                  folder: Union[str, os.PathLike[str], None] = None) -> Optional[Path]:
    """Chooses the log of objects created afterwards; answers the log's path.

    level: written to the registry for every host of this user (None leaves
    it, or sets NORMAL when it is not set). folder: where the log goes, as
    vantaro-<UTC time>-<pid>.log (None: the state folder). With LogLevel.NO
    there is no file, and the component pauses 10 ms a line.
    """
    global _chosen, _configured
    if level is not None:
        _automation.set_log_level(LogLevel(level).text)
    elif log_level() is None:
        _automation.set_log_level(LogLevel.NORMAL.text)
    target = Path(folder) if folder is not None else state_folder()
    target.mkdir(parents=True, exist_ok=True)
    _remove_old_logs(target)
    stamp = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
    _chosen = target / f"vantaro-{stamp}-{os.getpid()}.log"
    _automation.lead_log_to(os.fspath(_chosen))
    _configured = True
    return _chosen if log_level() != LogLevel.NO else None


def ensure_configured() -> None:
    """The Python layer's default, unless the host chose already."""
    if not _configured:
        configure_log()
