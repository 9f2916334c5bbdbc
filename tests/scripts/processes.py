"""Finding and ending the processes a script under test started, by a mark in their environment."""

import os
import signal

from pace import for_load  # noqa: F401  (the scripts' tests take it from here)


def marked(mark):
    """The processes whose environment holds `mark`, as {pid: program}."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if mark.encode() not in f.read().split(b"\0"):
                    continue
            found[int(pid)] = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
    found.pop(os.getpid(), None)
    return found


def default_signals():
    """In a script's process, before it starts: the signals its traps catch as a terminal gives
    them (a shell can't trap what it was started ignoring)."""
    for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, signal.SIG_DFL)


def kill_marked(mark):
    for pid in marked(mark):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
