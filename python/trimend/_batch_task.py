"""One file of a batch: the repair in a child process, its result put in place.

This module runs on the Dask workers and uses only the standard library: the
batch tool sends it to the workers by value, so a worker needs Python,
``distributed`` and the ``trimend`` program, not this package.

A result is complete or absent: the program writes into a scratch folder
under ``<out>/.trimend-batch/`` (one per worker thread, kept from file to
file), the output is renamed to its final name only after the program ended
with an output, and the sidecar is renamed into place last, so a sidecar that
says ``done`` always has its output beside it. The program's report and
standard error come back through pipes and memory, not files: on this kind
of file system, creating, truncating and removing small files cost more
than a small mesh's repair.

Where the program has its jobs mode, a worker keeps one program process and
sends it file after file: starting a process and faulting in fresh memory
cost more than the whole repair of a small mesh, and scale badly across many
cores. A file that crashes, hangs or fails fatally ends only that process;
the next file gets a new one.
"""

import json
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import uuid

TMP_DIR = ".trimend-batch"

DONE = "done"  # exit status 0: the output is clean
FAILED = "failed"  # exit status 3: output written, cleaning failed
ERROR = "error"  # fatal input or option error, or no usable result
CRASHED = "crashed"  # the program died of a signal
TIMEOUT = "timeout"  # stopped after the time limit
INTERRUPTED = "interrupted"  # stopped by SIGINT or SIGTERM: nothing is recorded

# Statuses whose output is the program's finished result.
FINISHED = (DONE, FAILED)

STDERR_KEPT = 4000  # characters of the program's standard error in a sidecar

JOBS_FLAG = "--batch-jobs"
JOBS_HELLO = b"trimend-jobs 2\n"
JOBS_START_SECONDS = 30.0  # for the program to say it takes jobs


def run_files(tasks):
    """Repairs the files of `tasks` one after the other; their records, in order.

    A file whose handling raises (its results' folder can't be made, say)
    gets an error record; the others go on."""
    records = []
    pool, own = _pool()
    try:
        for i, task in enumerate(tasks):
            try:
                records.append(run_file(task, pool))
            except Exception as e:  # noqa: BLE001 - becomes this file's status
                records.append(failure_record(task, ERROR, "%s: %s" % (type(e).__name__, e)))
            if records[-1]["status"] == INTERRUPTED:
                # The batch is stopping: the group's other files are left for the rerun.
                records += [failure_record(t, INTERRUPTED, None) for t in tasks[i + 1:]]
                break
    finally:
        if own:
            pool.close()
    return records


def failure_record(task, status, text):
    """The record of a file that ended without one of its own."""
    return {
        "input": task["input"], "output": None, "output_size": None, "size": None, "mtime_ns": None,
        "options": list(task["options"]), "status": status, "error": text, "exit_status": None,
        "signal": None, "worker": _worker_name(), "host": socket.gethostname(), "started": None,
        "seconds": None, "task_seconds": None, "ended": time.time(), "program": None, "stderr": "",
        "report": None,
    }


def run_file(task, pool=None):
    """Repairs ``task["input"]`` and returns the record also written as its sidecar.
    With `pool`, in a program process of the pool when the program takes jobs."""
    record = {
        "input": task["input"],
        "output": None,
        "output_size": None,
        "size": None,
        "mtime_ns": None,
        "options": list(task["options"]),
        "status": ERROR,
        "error": None,
        "exit_status": None,
        "signal": None,
        "worker": _worker_name(),
        "host": socket.gethostname(),
        "started": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
        "seconds": None,
        "task_seconds": None,
        "ended": None,
        "program": None,
        "stderr": "",
        "report": None,
    }
    out_dir = task["out_dir"]
    begun = time.monotonic()
    # Seen here, just before the run: what the result was made from.
    try:
        st = os.stat(task["input"])
        record["size"], record["mtime_ns"] = st.st_size, st.st_mtime_ns
    except OSError:
        pass
    own = pool is None
    if own:
        pool = _Pool()
    work = pool.take_folder(out_dir)
    try:
        _repair(task, record, work, pool)
        if record["status"] == INTERRUPTED:
            return record
        final_out = os.path.join(out_dir, task["output"])
        if record["status"] in FINISHED:
            os.makedirs(os.path.dirname(final_out), exist_ok=True)
            os.replace(os.path.join(work, "out" + task["extension"]), final_out)
            record["output"] = task["output"]
            record["output_size"] = os.path.getsize(final_out)
        else:
            # The folder goes on to the next file: nothing of this one may look like its result.
            _remove(os.path.join(work, "out" + task["extension"]))
        record["task_seconds"] = round(time.monotonic() - begun, 6)
        record["ended"] = time.time()
        write_sidecar(out_dir, task["sidecar"], record, work)
        if record["status"] not in FINISHED:
            # An output of an earlier run no longer belongs to this sidecar.
            _remove(final_out)
        return record
    finally:
        pool.give_folder(out_dir, work)
        if own:
            pool.close()


def _remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def write_sidecar(out_dir, name, record, work):
    """Writes ``record`` as ``out_dir/name`` through a file in ``work``."""
    final = os.path.join(out_dir, name)
    os.makedirs(os.path.dirname(final), exist_ok=True)
    tmp = os.path.join(work, "sidecar.json")
    # A field a line, each value in one piece: indenting the whole record
    # goes through the json module's slow path and took half the worker's
    # own time per file.
    text = "{\n" + ",\n".join(" %s: %s" % (json.dumps(k), json.dumps(v)) for k, v in record.items()) + "\n}\n"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    # No fsync: a sidecar cut short by a power loss doesn't parse, and its file
    # is repaired again (the program syncs the output itself).
    os.replace(tmp, final)


def _repair(task, record, work, pool=None):
    command = _program(task)
    if command is None:
        record["error"] = "no trimend program found on " + socket.gethostname()
        return
    record["program"] = command[0]
    if task.get("memory_limit"):
        prlimit = shutil.which("prlimit")
        if prlimit is None:
            record["error"] = "--memory-limit needs prlimit (util-linux) on " + socket.gethostname()
            return
        # The program then fails its allocation with its own message.
        command = [prlimit, "--as=%d" % task["memory_limit"], "--"] + command
    out = os.path.join(work, "out" + task["extension"])
    options = list(task["options"])
    if "--threads" not in options:
        # One single-threaded worker per core: the program's parallel steps
        # would only take cores from the other workers.
        options += ["--threads", "1"]
    server = None
    if pool is not None and task.get("jobs", True) and not task.get("memory_limit"):
        # A limit on the address space is the limit of one file's repair:
        # such files each get a process of their own.
        server = pool.take(command)
    start = time.monotonic()
    if server is not None:
        # The report comes back through the jobs pipe.
        args = [task["input"]] + options + ["-q", "-o", out, "--json", "-"]
        code, timed_out, err, report, alive = server.run(work, args, task["timeout"])
        if alive:
            pool.give(server)
        else:
            server.close()
    else:
        report_file = os.path.join(work, "report.json")
        argv = command + [task["input"]] + options + ["-q", "-o", out, "--json", report_file]
        code, timed_out, err = _run_alone(argv, work, task["timeout"])
        try:
            with open(report_file, "rb") as f:
                report = f.read()
            os.remove(report_file)  # the folder goes on to the next file
        except OSError:
            report = b""
    record["seconds"] = round(time.monotonic() - start, 6)
    text = err.decode("utf-8", "replace")
    record["stderr"] = text[-STDERR_KEPT:]
    record["exit_status"] = code
    try:
        found = json.loads(report)
        record["report"] = found if isinstance(found, dict) else None
    except ValueError:
        pass

    if timed_out:
        record["status"] = TIMEOUT
        record["error"] = "no result after %g s; stopped" % task["timeout"]
        return
    if code < 0:
        sig = -code
        if sig in (signal.SIGINT, signal.SIGTERM):
            record["status"] = INTERRUPTED
            return
        record["status"] = CRASHED
        record["signal"] = sig
        record["error"] = "killed by signal %d (%s)" % (sig, _signal_name(sig))
        return
    if code in (0, 3) and os.path.isfile(out):
        record["status"] = DONE if code == 0 else FAILED
        if code == 3:
            record["error"] = "Trimend failed!"
        return
    record["status"] = ERROR
    record["error"] = _error_text(record["report"], text, code, os.path.isfile(out))


def _run_alone(argv, work, timeout):
    """Runs `argv` in a process of its own: (exit status, timed out, standard error)."""
    # The program's failure log goes to the scratch folder and away with it;
    # the sidecar holds the verdict.
    child = subprocess.Popen(argv, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    timed_out = False
    try:
        _, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        child.kill()
        try:
            _, err = child.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            err = b""  # a grandchild still holds the pipe; the child itself is gone
    return child.wait(), timed_out, err


class _Server:
    """A program process in its jobs mode: one file at a time, the same
    command line, folder, standard error, report and exit status as a run of
    its own. Its standard error is a memory file of this process's, read and
    emptied for each job, so it is there also after a crash."""

    def __init__(self, command):
        self.command = tuple(command)
        self.err = _memory_file()
        try:
            self.child = subprocess.Popen(list(command) + [JOBS_FLAG], stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, stderr=self.err, cwd="/")
        except BaseException:
            os.close(self.err)
            raise
        self.pending = b""

    def hello(self):
        """True when the program answered as a jobs server."""
        line = self._line(time.monotonic() + JOBS_START_SECONDS)
        return line == JOBS_HELLO

    def run(self, work, args, timeout):
        """Runs one job: (exit status, timed out, standard error, report,
        whether the process takes the next job). A fatal error, a signal or
        the time limit end the process; its end is then the job's exit status."""
        job = b"".join(os.fsencode(a) + b"\0" for a in [work] + list(args)) + b"\0"
        os.ftruncate(self.err, 0)
        os.lseek(self.err, 0, os.SEEK_SET)
        deadline = time.monotonic() + timeout
        try:
            self.child.stdin.write(job)
            self.child.stdin.flush()
            head = self._line(deadline).split()
            if len(head) == 2 and head[0].isdigit() and head[1].isdigit():
                code, report = int(head[0]), self._bytes(int(head[1]), deadline)
                if report is not None:
                    # After a fatal error (255) the process ends by itself.
                    return code, False, self._err(), report, code != 255
        except _Timeout:
            self.child.kill()
            return self.child.wait(), True, self._err(), b"", False
        except OSError:
            pass
        return self.child.wait(), False, self._err(), b"", False

    def close(self):
        if self.child.poll() is None:
            try:
                self.child.stdin.close()  # the end of the jobs: it ends by itself
                self.child.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                self.child.kill()
                self.child.wait()
        for f in (self.child.stdin, self.child.stdout):
            try:
                f.close()
            except OSError:
                pass
        if self.err >= 0:
            os.close(self.err)
            self.err = -1

    def _err(self):
        size = os.fstat(self.err).st_size
        return os.pread(self.err, size, 0) if size else b""

    def _fill(self, deadline):
        """Reads what the process sent; False when it ended."""
        fd = self.child.stdout.fileno()
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise _Timeout()
        chunk = os.read(fd, 1 << 16)
        self.pending += chunk
        return bool(chunk)

    def _line(self, deadline):
        """The next line of the reply (b"" when the process ended first)."""
        while b"\n" not in self.pending:
            if not self._fill(deadline):
                return b""
        line, _, self.pending = self.pending.partition(b"\n")
        return line + b"\n"

    def _bytes(self, n, deadline):
        """The next `n` bytes of the reply (None when the process ended first)."""
        while len(self.pending) < n:
            if not self._fill(deadline):
                return None
        data, self.pending = self.pending[:n], self.pending[n:]
        return data


class _Timeout(Exception):
    pass


def _memory_file():
    """A descriptor of a file in memory (a removed temporary file where the
    system has none)."""
    try:
        return os.memfd_create("trimend-stderr", os.MFD_CLOEXEC)
    except (AttributeError, OSError):
        with tempfile.TemporaryFile() as f:
            return os.dup(f.fileno())


class _Pool:
    """The idle program processes of this worker, and the programs that have
    no jobs mode."""

    def __init__(self):
        self.lock = threading.Lock()
        self.idle = []
        self.without_jobs = set()
        self.folders = {}  # out folder -> scratch folders not in use
        self.made = []

    def take(self, command):
        key = tuple(command)
        with self.lock:
            if key in self.without_jobs:
                return None
            for s in [s for s in self.idle if s.command == key]:
                self.idle.remove(s)
                if s.child.poll() is None:
                    return s
                s.close()  # ended while idle: not this file's doing
        server = _Server(command)
        try:
            ok = server.hello()
        except _Timeout:
            ok = False
        if not ok:
            server.child.kill()
            server.close()
            with self.lock:
                self.without_jobs.add(key)
            return None
        return server

    def give(self, server):
        with self.lock:
            self.idle.append(server)

    def take_folder(self, out_dir):
        """A scratch folder under `out_dir` for one file at a time."""
        with self.lock:
            free = self.folders.setdefault(out_dir, [])
            work = free.pop() if free else None
            if work is None:
                work = os.path.join(out_dir, TMP_DIR, uuid.uuid4().hex)
                self.made.append(work)
        os.makedirs(work, exist_ok=True)  # the batch may have cleared the scratch since
        return work

    def give_folder(self, out_dir, work):
        with self.lock:
            self.folders.setdefault(out_dir, []).append(work)

    def close(self):
        with self.lock:
            idle, self.idle = self.idle, []
            made, self.made, self.folders = self.made, [], {}
        for s in idle:
            s.close()
        for work in made:
            shutil.rmtree(work, ignore_errors=True)


def _pool():
    """This worker's pool, kept from task to task, or a new one that the
    caller closes (outside a worker); (pool, whether the caller owns it)."""
    try:
        from distributed import get_worker

        worker = get_worker()
    except (ImportError, ValueError):
        return _Pool(), True
    pool = getattr(worker, "_trimend_jobs", None)
    if pool is None:
        pool = worker._trimend_jobs = _Pool()
    return pool, False


def start_servers(command, candidates, dask_worker):
    """Run by ``Client.run`` before the first task: starts the worker's
    program process, so that the batch's first files don't wait for it."""
    pool = getattr(dask_worker, "_trimend_jobs", None)
    if pool is None:
        pool = dask_worker._trimend_jobs = _Pool()
    found = _program({"command": command, "candidates": candidates})
    server = pool.take(found) if found else None
    if server is not None:
        pool.give(server)


def close_servers(dask_worker):
    """Run by ``Client.run``: ends the worker's idle program processes."""
    pool = getattr(dask_worker, "_trimend_jobs", None)
    if pool is not None:
        pool.close()


def stop_children():
    """On a worker: interrupts the repairs it is running, which then leave no result."""
    import psutil

    for child in psutil.Process().children():
        try:
            child.terminate()
        except psutil.Error:
            pass


def _program(task):
    if task.get("command"):
        return list(task["command"])
    for path in task.get("candidates", ()):
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return [path]
    found = shutil.which("trimend")
    return [found] if found else None


def _error_text(report, stderr, code, has_output):
    if isinstance(report, dict) and report.get("error"):
        return str(report["error"])
    lines = [l.split("ERROR- ", 1)[1].strip() for l in stderr.splitlines() if "ERROR- " in l]
    if lines:
        return " ".join(dict.fromkeys(lines))
    if code in (0, 3) and not has_output:
        return "exit status %d but no output was written" % code
    last = [l.strip() for l in stderr.splitlines() if l.strip()]
    return "exit status %d%s" % (code, (": " + last[-1]) if last else "")


def _signal_name(sig):
    try:
        return signal.Signals(sig).name
    except ValueError:
        return "unknown"


def _worker_name():
    try:
        from distributed import get_worker

        return get_worker().address
    except (ImportError, ValueError):
        return "pid %d" % os.getpid()
