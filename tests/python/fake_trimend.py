#!/usr/bin/python3
"""Stands in for trimend in the batch tests.

An input whose first line is "FAKE crash" makes it kill itself with SIGSEGV,
"FAKE killworker" kill its parent (the Dask worker), "FAKE hang" sleep
(FAKE_HANG_SECONDS, default 120); every other
input goes to the real program (TRIMEND_EXE), after FAKE_DELAY seconds when
that is set, so that a batch takes long enough to be interrupted.
"""

import os
import resource
import signal
import sys
import time


def main():
    path = sys.argv[1]
    try:
        with open(path, "rb") as f:
            head = f.read(16)
    except OSError:
        head = b""
    if head.startswith(b"FAKE crash"):
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        os.kill(os.getpid(), signal.SIGSEGV)
    if head.startswith(b"FAKE killworker"):
        # takes the Dask worker that started it down with it
        os.kill(os.getppid(), signal.SIGKILL)
        sys.exit(1)
    if head.startswith(b"FAKE hang"):
        time.sleep(float(os.environ.get("FAKE_HANG_SECONDS", "120")))
        sys.exit(0)
    delay = float(os.environ.get("FAKE_DELAY", "0"))
    if delay:
        time.sleep(delay)
    real = os.environ["TRIMEND_EXE"]
    os.execv(real, [real] + sys.argv[1:])


if __name__ == "__main__":
    main()
