"""trimend-batch: repair whole data sets with the trimend program on Dask.

    trimend-batch INPUT... --out DIR [batch options] [program options] [-- program options]

Every input file gives ``DIR/<relative path>_fixed.<ext>`` and a sidecar
``DIR/<relative path>_fixed.<ext>.json`` with the program's JSON report and
the file's status. Each file is one Dask task; the repair runs in a child
process of the worker. A rerun with the same ``--out`` skips the files done
before (same input size, modification time and options).
"""

import argparse
import collections
import fcntl
import itertools
import json
import logging
import os
import shlex
import shutil
import signal
import sys
import time
import uuid

from . import _batch_task
from ._batch_inputs import (UsageError, find_collisions, find_inputs, output_extension, output_name,
                            sidecar_name, split_arguments)
from ._batch_summary import format_summary, row_of, summarize, write_summary
from ._batch_task import CRASHED, ERROR, FINISHED, INTERRUPTED, TIMEOUT, TMP_DIR

EXIT_OK, EXIT_NOT_ALL_DONE, EXIT_USAGE, EXIT_INTERRUPTED = 0, 1, 2, 130
LOCK_NAME = ".trimend-batch.lock"
COLLISIONS_SHOWN = 20


def _parser():
    p = argparse.ArgumentParser(
        prog="trimend-batch", allow_abbrev=False,
        usage="trimend-batch INPUT... --out DIR [options] [trimend options] [-- trimend options]",
        description="Repair every mesh of the inputs (files, folders searched for the formats trimend "
                    "reads, or .txt/.lst/.list files listing paths) with the trimend program, one Dask "
                    "task per file.",
        epilog="Options of trimend (-u 3, --shells 2, --ply, ...) are passed to every run unchanged; "
               "-o, --json and --intersect are the batch's. Exit status: 0 every file done and clean, "
               "1 some file not, 2 the batch could not start, 130 interrupted (rerun to go on).")
    p.add_argument("inputs", nargs="+", metavar="INPUT")
    p.add_argument("--out", required=True, metavar="DIR", help="folder for outputs, sidecars and the summary")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="run on this Dask scheduler (tcp://host:8786) instead of a local cluster")
    p.add_argument("--workers", type=int, metavar="N",
                   help="worker processes of the local cluster (default: one per core)")
    p.add_argument("--timeout", type=float, default=600.0, metavar="S",
                   help="seconds a file may take before it is stopped (default 600)")
    p.add_argument("--memory-limit", type=float, metavar="MB",
                   help="address space a repair may use; beyond it the file ends as error (default: none)")
    p.add_argument("--files-per-task", type=int, default=0, metavar="K",
                   help="files repaired one after the other by each task (default 0: files grouped by size "
                        "for the number of workers, large tasks first and smaller ones toward the end, "
                        "large files alone; grouping eases the scheduler's load on data sets of many "
                        "small files)")
    p.add_argument("--process-per-file", action="store_true",
                   help="start the program anew for every file (default: each worker keeps one program "
                        "process and sends it file after file, where the program can; a file that "
                        "crashes, hangs or fails fatally ends only that process)")
    p.add_argument("--force", action="store_true", help="repair again the files done before")
    p.add_argument("--keep-errors", action="store_true",
                   help="also skip files recorded as error, crashed or timeout (default: they are tried again)")
    p.add_argument("--program", metavar="PATH", help="the trimend program to run")
    p.add_argument("--no-progress", action="store_true", help="no progress bar or progress lines")
    p.add_argument("--no-report", action="store_true", help="don't write report.html")
    return p


def _program(args):
    """The program command (None: each worker looks for one) and the paths a worker tries first."""
    env = os.environ.get("TRIMEND_BATCH_COMMAND")
    if env:
        return shlex.split(env), []
    if args.program:
        path = os.path.abspath(args.program)
        if not args.scheduler and not (os.path.isfile(path) and os.access(path, os.X_OK)):
            raise UsageError("--program %s: not an executable file" % args.program)
        return [path], []
    own = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", "trimend")
    if not args.scheduler and not os.access(own, os.X_OK) and not shutil.which("trimend"):
        raise UsageError("no trimend program found: give --program PATH or put trimend on PATH")
    return None, [own]


def _load_sidecar(path):
    try:
        with open(path, encoding="utf-8") as f:
            record = json.load(f)
    except (OSError, ValueError):
        return None
    return record if isinstance(record, dict) else None


def _still_current(record, path, options, output, keep_errors):
    """True when `record` is the result of this input as it is now, with these options."""
    if record is None or record.get("options") != options:
        return False
    try:
        st = os.stat(path)
    except OSError:
        return False
    if record.get("size") != st.st_size or record.get("mtime_ns") != st.st_mtime_ns:
        return False
    status = record.get("status")
    if status in FINISHED:
        try:
            return os.path.getsize(output) == record.get("output_size")
        except OSError:
            return False
    return keep_errors and status in (ERROR, CRASHED, TIMEOUT)


def _size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def _lock(out_dir):
    f = open(os.path.join(out_dir, LOCK_NAME), "w")
    try:
        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        f.close()
        raise UsageError("another trimend-batch is writing to %s" % out_dir)
    return f


class _Progress:
    """A bar on a terminal, one line per file in a log."""

    def __init__(self, total, enabled):
        self.total, self.n, self.failed = total, 0, 0
        self.bar = None
        self.lines = enabled
        if enabled and sys.stderr.isatty():
            from tqdm import tqdm

            self.bar = tqdm(total=total, unit="file", dynamic_ncols=True, file=sys.stderr)
            self.lines = False

    def update(self, row):
        self.n += 1
        if row["status"] != "done":
            self.failed += 1
        if self.bar is not None:
            self.bar.set_postfix(failed=self.failed, refresh=False)
            self.bar.update(1)
        elif self.lines:
            seconds = "%.3f s" % row["seconds"] if row["seconds"] is not None else "-"
            print("[%d/%d] %-8s %10s  %s" % (self.n, self.total, row["status"], seconds, row["input"]),
                  file=sys.stderr, flush=True)

    def close(self):
        if self.bar is not None:
            self.bar.close()


def _record_failure(out_dir, task, record):
    work = os.path.join(out_dir, TMP_DIR, uuid.uuid4().hex)
    try:
        os.makedirs(work)
        _batch_task.write_sidecar(out_dir, task["sidecar"], record, work)
    except OSError:
        pass  # the summary still has the row
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _start_client(args):
    from distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler), None
    n = args.workers or len(os.sched_getaffinity(0))
    logging.getLogger("distributed").setLevel(logging.ERROR)
    # The workers and their repairs don't take Ctrl-C from the terminal: this
    # process stops them (repairs in progress leave no result).
    old = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        import dask

        # The grouping counts on each worker holding the task it runs and one
        # more, whatever the user's configuration says. The rest keeps an idle
        # cluster of 15 workers from taking half a core away from the repairs
        # (0.6 cores with the defaults, 0.08 so): no profiler, and the
        # monitors and the event loops' watchdog at a slower pace.
        settings = {"distributed.scheduler.worker-saturation": 1.1,
                    "distributed.worker.profile.enabled": False,
                    "distributed.admin.system-monitor.interval": "2s",
                    "distributed.worker.memory.monitor-interval": "1s",
                    "distributed.admin.tick.interval": "200ms"}
        with dask.config.set(settings):
            cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=None,
                                   silence_logs=logging.ERROR)
    finally:
        signal.signal(signal.SIGINT, old)
    return Client(cluster), cluster


# Grouping by default, the way guided self-scheduling hands out loops: a
# task takes about the remaining work over GROUP_SHARE times the workers, so
# tasks are large first and shrink toward the end of the queue, and the last
# ones to finish are short. (The share is above 1 because a worker is handed
# a second task while it runs its first; 2 left less idle at the end than 1.5
# in rotated runs of the 825-file set on 15 workers, 1.35-1.58 s against
# 1.48-1.64 s.) The scheduler and this client spend
# a few milliseconds on each task, one task at a time, as much as a small
# file's whole repair: no task holds less than GROUP_MIN_BYTES, or a
# GROUP_LEAST_TASKS-th of a worker's share in a small batch. A file costs
# its size plus FILE_BYTES, the program's cost per file in bytes of mesh.
# Replayed from one-worker file times on 15 workers with 2.5 ms a task
# (bench/batch/schedule_sim.py): 11.5x and 14.2x of one worker on the 273-
# and 825-file sets (10.3x and 13.3x with a share of 1.5), against 10.2x and
# 10.9x with groups of at most 1 MB or 32 files whatever the number of workers.
GROUP_BYTES = 8 << 20
GROUP_MIN_BYTES = 2 << 20
GROUP_LEAST_TASKS = 4
GROUP_FILES = 256
GROUP_SHARE = 2
FILE_BYTES = 32 << 10


def _cost(task):
    return task["bytes"] + FILE_BYTES


def _chunks(tasks, n, workers=1):
    """Tasks `n` at a time, or with `n` 0 grouped for `workers` workers
    (`tasks` come largest first, so large files run alone and early)."""
    it = iter(tasks)
    if n >= 1:
        while True:
            chunk = list(itertools.islice(it, n))
            if not chunk:
                return
            yield chunk
    left = sum(_cost(t) for t in tasks)
    workers = max(1, workers)
    # A small batch still gets a few tasks per worker.
    least = min(GROUP_MIN_BYTES, left / (GROUP_LEAST_TASKS * workers))
    chunk, size, target = [], 0, 0
    for t in it:
        s = _cost(t)
        if chunk and (size + s > target or len(chunk) == GROUP_FILES):
            yield chunk
            chunk, size = [], 0
        if not chunk:
            target = min(GROUP_BYTES, max(least, left / (GROUP_SHARE * workers)))
        chunk.append(t)
        size += s
        left -= s
    if chunk:
        yield chunk


def _done_in_run(task, since):
    """The sidecar `task` wrote in this run, or None."""
    record = _load_sidecar(os.path.join(task["out_dir"], task["sidecar"]))
    if record and (record.get("ended") or 0) >= since and record.get("options") == task["options"]:
        return record
    return None


def _lost(task, exc, since):
    """The record of a file whose task ended without results: the sidecar it
    wrote in this run before its worker died, or the failure."""
    record = _done_in_run(task, since)
    if record:
        return record
    if type(exc).__name__ == "KilledWorker":
        record = _batch_task.failure_record(task, CRASHED, "the worker died repairing this file or one beside it")
    else:
        record = _batch_task.failure_record(task, ERROR, "%s: %s" % (type(exc).__name__, exc))
    _record_failure(task["out_dir"], task, record)
    return record


def _run(client, tasks, progress, results, per_task, workers):
    """Runs `tasks` on the cluster, `per_task` files a task (0: grouped for
    `workers` workers), putting each file's summary row in `results`."""
    from distributed import as_completed

    # The scheduler holds only a few tasks per worker at a time: a data set of
    # millions of files never sits in its memory at once. Results are fetched
    # in the client's background loop, and tasks are sent a batch at a time.
    pending = _chunks(tasks, per_task, workers)
    # Files of a group whose task was lost go again, one a task and one at a
    # time, so that a file that kills its worker takes no other file with it
    # (a task waiting on the same worker is counted as lost too).
    again = collections.deque()
    retrying = set()
    since = time.time()
    running = {}
    done = as_completed(with_results=True, raise_errors=False)
    window, checked = 16, 0.0

    def submit():
        nonlocal window, checked
        now = time.monotonic()
        if now - checked > 2.0:
            window = max(16, 4 * sum(client.nthreads().values()))
            checked = now
        if len(running) > window // 2:
            return
        room = window - len(running)
        batch = [again.popleft()] if again and not retrying else []
        retry = bool(batch)
        batch += itertools.islice(pending, room - len(batch))
        if not batch:
            return
        # Keys are shown on the dashboard; they must be plain text even when file names are not.
        keys = ["trimend-%s-%s" % (os.path.basename(c[0]["output"]).encode("ascii", "backslashreplace").decode(),
                                   uuid.uuid4().hex[:8]) for c in batch]
        for i, (f, chunk) in enumerate(zip(client.map(_batch_task.run_files, batch, key=keys, pure=False),
                                           batch)):
            running[f] = chunk
            done.add(f)
            if i == 0 and retry:
                retrying.add(f)

    begun = time.monotonic()
    submit()
    for f, result in done:
        chunk = running.pop(f)
        retrying.discard(f)
        if f.status == "finished":
            pairs = list(zip(chunk, result))
        else:  # the task raised, or its worker died
            exc = result[1] if isinstance(result, tuple) else result
            pairs = []
            for task in chunk:
                if len(chunk) == 1:
                    pairs.append((task, _lost(task, exc, since)))
                    continue
                record = _done_in_run(task, since)
                if record:
                    pairs.append((task, record))
                else:
                    again.append([task])
        f.release()
        for task, record in pairs:
            if record["status"] != INTERRUPTED:
                # Only the row is kept: a million files' reports would not fit.
                results[task["output"]] = row = row_of(record)
                progress.update(row)
        submit()
    return time.monotonic() - begun


def _interrupt(signum, frame):
    raise KeyboardInterrupt


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    # File names need not be valid text: show their odd bytes escaped.
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="backslashreplace")
    try:
        mine, options = split_arguments(argv)
    except UsageError as e:
        _parser().error(str(e))
    args = _parser().parse_args(mine)
    try:
        return _main(args, options)
    except UsageError as e:
        print("trimend-batch: %s" % e, file=sys.stderr)
        return EXIT_USAGE


def _main(args, options):
    started = time.monotonic()
    if not args.timeout > 0:
        raise UsageError("--timeout must be > 0")
    if args.memory_limit is not None and not args.memory_limit > 0:
        raise UsageError("--memory-limit must be > 0")
    if args.files_per_task < 0:
        raise UsageError("--files-per-task must be >= 0")
    if args.workers is not None and args.workers < 1:
        raise UsageError("--workers must be >= 1")
    out_dir = os.path.abspath(args.out)
    command, candidates = _program(args)
    inputs = find_inputs(args.inputs, out_dir)
    if not inputs:
        raise UsageError("no mesh files in %s" % " ".join(args.inputs))
    ext = output_extension(options)
    collisions = find_collisions(inputs, ext)
    if collisions:
        lines = ["%d output names would be written by more than one input:" % len(collisions)]
        for out, paths in list(collisions.items())[:COLLISIONS_SHOWN]:
            lines.append("  %s <- %s" % (out, ", ".join(paths)))
        if len(collisions) > COLLISIONS_SHOWN:
            lines.append("  ...")
        raise UsageError("\n".join(lines))

    os.makedirs(out_dir, exist_ok=True)
    lock = _lock(out_dir)
    # Scratch folders of an earlier run that was stopped hold nothing finished.
    shutil.rmtree(os.path.join(out_dir, TMP_DIR), ignore_errors=True)

    results, tasks = {}, []
    order = []
    for i in inputs:
        out = output_name(i.name, ext)
        side = sidecar_name(out)
        order.append(out)
        if not args.force:
            record = _load_sidecar(os.path.join(out_dir, side))
            if _still_current(record, i.path, options, os.path.join(out_dir, out), args.keep_errors):
                results[out] = row_of(record, skipped=True)
                continue
        tasks.append({"input": i.path, "bytes": _size(i.path), "out_dir": out_dir, "output": out, "sidecar": side,
                      "extension": ext, "options": options, "command": command, "candidates": candidates,
                      "timeout": args.timeout, "jobs": not args.process_per_file,
                      "memory_limit": int(args.memory_limit * 2**20) if args.memory_limit else None})
    # Largest first: a big file started last would keep one worker busy
    # while the others have nothing left to do.
    tasks.sort(key=lambda t: -t["bytes"])
    skipped = set(results)
    if skipped:
        print("%d of %d files done in an earlier run are skipped (--force repairs them again)"
              % (len(skipped), len(inputs)), file=sys.stderr)

    status = EXIT_OK
    run_seconds = 0.0
    old_term = signal.signal(signal.SIGTERM, _interrupt)
    try:
        if tasks:
            run_seconds = _run_all(args, tasks, out_dir, results)
    except KeyboardInterrupt:
        finished = len(results) - len(skipped)
        print("\ntrimend-batch: interrupted after %d of %d files; the same command goes on from there"
              % (finished, len(tasks)), file=sys.stderr)
        return EXIT_INTERRUPTED
    finally:
        signal.signal(signal.SIGTERM, old_term)
        try:
            os.rmdir(os.path.join(out_dir, TMP_DIR))
        except OSError:
            pass  # still holds the scratch of repairs that were stopped
        lock.close()

    rows = [results[o] for o in order]
    summary = summarize(rows, time.monotonic() - started, run_seconds)
    write_summary(out_dir, rows, summary, options)
    if not args.no_report:
        from ._batch_report import write_report

        write_report(out_dir, rows, summary, options)
    print(format_summary(summary))
    if any(r["status"] != "done" for r in rows):
        status = EXIT_NOT_ALL_DONE
    return status


def _run_all(args, tasks, out_dir, results):
    import cloudpickle

    # Workers then need neither this package nor its extension.
    cloudpickle.register_pickle_by_value(_batch_task)
    client, cluster = _start_client(args)
    progress = _Progress(len(tasks), not args.no_progress)
    try:
        # The workers there are now; on a cluster that grows later, the
        # groups are only larger than they need be.
        workers = sum(client.nthreads().values()) or args.workers or 1
        if not args.process_per_file and not args.memory_limit:
            # The workers' program processes start before the clock, like the cluster.
            try:
                client.run(_batch_task.start_servers, tasks[0]["command"], tasks[0]["candidates"])
            except Exception:  # noqa: BLE001 - a worker that can't start one starts it with its first file
                pass
        seconds = _run(client, tasks, progress, results, args.files_per_task, workers)
        # Workers of a cluster that stays up keep no idle program; those of
        # the local one wait for theirs to end.
        try:
            client.run(_batch_task.close_servers)
        except Exception:  # noqa: BLE001 - a worker that is gone took its programs with it
            pass
        return seconds
    except KeyboardInterrupt:
        progress.close()
        if cluster is not None:
            try:
                client.run(_batch_task.stop_children)
            except Exception:  # noqa: BLE001 - the workers may be gone already
                pass
        raise
    finally:
        progress.close()
        client.close()
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    sys.exit(main())
