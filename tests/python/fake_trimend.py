#!/usr/bin/python3
"""Stands in for trimend in the batch tests.

An input whose first line is "FAKE crash" makes it kill itself with SIGSEGV,
"FAKE killworker" kill its parent (the Dask worker), "FAKE hang" sleep
(FAKE_HANG_SECONDS, default 120); every other
input goes to the real program (TRIMEND_EXE), after FAKE_DELAY seconds when
that is set, so that a batch takes long enough to be interrupted.

With --batch-jobs it takes jobs the way the program does, and the inputs
above crash, kill or stall the whole jobs process; the others are run by
the real program, and a fatal error of theirs ends the jobs process too.
FAKE_JOBS_LOG names a file that gets one line per jobs process started;
FAKE_NO_JOBS makes it a program without the jobs mode.
"""

import os
import resource
import signal
import subprocess
import sys
import time


def head_of(path):
    try:
        with open(path, "rb") as f:
            return f.read(16)
    except OSError:
        return b""


def fake(head):
    if head.startswith(b"FAKE crash"):
        sys.stderr.write("fake: about to crash\n")
        sys.stderr.flush()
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


def fields(stream):
    field = b""
    while True:
        c = stream.read(1)
        if not c:
            return
        if c == b"\0":
            yield field
            field = b""
        else:
            field += c


def serve():
    log = os.environ.get("FAKE_JOBS_LOG")
    if log:
        with open(log, "a") as f:
            f.write("%d\n" % os.getpid())
    reply = sys.stdout.buffer
    reply.write(b"trimend-jobs 2\n")
    reply.flush()
    job = []
    for field in fields(sys.stdin.buffer):
        if field:
            job.append(os.fsdecode(field))
            continue
        work, args = job[0], job[1:]
        job = []
        fake(head_of(args[0]))
        real = os.environ["TRIMEND_EXE"]
        sys.stderr.flush()
        done = subprocess.run([real] + args, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        reply.write(b"%d %d\n" % (done.returncode, len(done.stdout)) + done.stdout)
        reply.flush()
        if done.returncode == 255:
            sys.exit(255)


def main():
    if sys.argv[1:] == ["--batch-jobs"]:
        if os.environ.get("FAKE_NO_JOBS"):
            # as a program from before the jobs mode: no such input file
            print("\nERROR- Can't open file '--batch-jobs'.", file=sys.stderr)
            sys.exit(255)
        serve()
        return
    fake(head_of(sys.argv[1]))
    real = os.environ["TRIMEND_EXE"]
    os.execv(real, [real] + sys.argv[1:])


if __name__ == "__main__":
    main()
