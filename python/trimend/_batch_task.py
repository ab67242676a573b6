"""One file of a batch: the repair in a child process, its result put in place.

This module runs on the Dask workers and uses only the standard library: the
batch tool sends it to the workers by value, so a worker needs Python,
``distributed`` and the ``trimend`` program, not this package.

A result is complete or absent: the program writes into a folder of its own
under ``<out>/.trimend-batch/``, the output is renamed to its final name only
after the program ended with an output, and the sidecar is renamed into place
last, so a sidecar that says ``done`` always has its output beside it.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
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


def run_files(tasks):
    """Repairs the files of `tasks` one after the other; their records, in order.

    A file whose handling raises (its results' folder can't be made, say)
    gets an error record; the others go on."""
    records = []
    for task in tasks:
        try:
            records.append(run_file(task))
        except Exception as e:  # noqa: BLE001 - becomes this file's status
            records.append(failure_record(task, ERROR, "%s: %s" % (type(e).__name__, e)))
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


def run_file(task):
    """Repairs ``task["input"]`` and returns the record also written as its sidecar."""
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
    work = os.path.join(out_dir, TMP_DIR, uuid.uuid4().hex)
    os.makedirs(work)
    try:
        _repair(task, record, work)
        if record["status"] == INTERRUPTED:
            return record
        final_out = os.path.join(out_dir, task["output"])
        if record["status"] in FINISHED:
            os.makedirs(os.path.dirname(final_out), exist_ok=True)
            os.replace(os.path.join(work, "out" + task["extension"]), final_out)
            record["output"] = task["output"]
            record["output_size"] = os.path.getsize(final_out)
        record["task_seconds"] = round(time.monotonic() - begun, 6)
        record["ended"] = time.time()
        write_sidecar(out_dir, task["sidecar"], record, work)
        if record["status"] not in FINISHED:
            # An output of an earlier run no longer belongs to this sidecar.
            try:
                os.remove(final_out)
            except FileNotFoundError:
                pass
        return record
    finally:
        shutil.rmtree(work, ignore_errors=True)


def write_sidecar(out_dir, name, record, work):
    """Writes ``record`` as ``out_dir/name`` through a file in ``work``."""
    final = os.path.join(out_dir, name)
    os.makedirs(os.path.dirname(final), exist_ok=True)
    tmp = os.path.join(work, "sidecar.json")
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(record, f, indent=1)
        f.write("\n")
    # No fsync: a sidecar cut short by a power loss doesn't parse, and its file
    # is repaired again (the program syncs the output itself).
    os.replace(tmp, final)


def _repair(task, record, work):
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
    report = os.path.join(work, "report.json")
    options = list(task["options"])
    if "--threads" not in options:
        # One single-threaded worker per core: the program's parallel steps
        # would only take cores from the other workers.
        options += ["--threads", "1"]
    argv = command + [task["input"]] + options + ["-q", "-o", out, "--json", report]
    start = time.monotonic()
    # The program's failure log goes to the scratch folder and away with it;
    # the sidecar holds the verdict.
    child = subprocess.Popen(argv, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    timed_out = False
    try:
        _, err = child.communicate(timeout=task["timeout"])
    except subprocess.TimeoutExpired:
        timed_out = True
        child.kill()
        try:
            _, err = child.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            err = b""  # a grandchild still holds the pipe; the child itself is gone
    record["seconds"] = round(time.monotonic() - start, 6)
    text = err.decode("utf-8", "replace")
    record["stderr"] = text[-STDERR_KEPT:]
    code = child.wait()
    record["exit_status"] = code
    try:
        with open(report, encoding="utf-8") as f:
            record["report"] = json.load(f)
    except (OSError, ValueError):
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
