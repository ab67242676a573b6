#!/usr/bin/python3
"""The speed-up the schedule alone allows: the per-file times of a one-worker
batch, grouped into tasks the way trimend-batch groups them, replayed on N
simulated workers. Independent of the machine's other load, it separates the
schedule (grouping, order, the tail) from what the cores share (memory,
caches, page faults).

    PYTHONPATH=python bench/batch/schedule_sim.py OUT_OF_A_ONE_WORKER_BATCH [--workers 15]

Model: tasks go out in the batch's order; each worker holds the task it runs
and one more (Dask's queuing, worker-saturation 1.1; --held 1: only the one
it runs, the next sent when it ends); the scheduler spends --task-ms on each
task, one task at a time.
"""

import argparse
import collections
import heapq
import json
import os
from pathlib import Path

from trimend import batch


def records(out):
    found = []
    for p in Path(out).rglob("*.json"):
        if p.name != "summary.json" and ".trimend-batch" not in p.parts:
            found.append(json.loads(p.read_text()))
    return found


def replay(chunks, seconds, workers, task_seconds, held=2):
    pending = collections.deque(chunks)
    queued = [collections.deque() for _ in range(workers)]
    scheduler_free = 0.0

    def dispatch(t):
        nonlocal scheduler_free
        scheduler_free = max(t, scheduler_free) + task_seconds
        return scheduler_free

    for _ in range(held):
        for w in range(workers):
            if pending:
                queued[w].append(pending.popleft())
    events = []
    for w in range(workers):
        if queued[w]:
            c = queued[w].popleft()
            events.append((dispatch(0.0) + sum(seconds[t["input"]] for t in c), w))
    heapq.heapify(events)
    end = 0.0
    while events:
        t, w = heapq.heappop(events)
        end = max(end, t)
        if pending:
            queued[w].append(pending.popleft())
        if queued[w]:
            c = queued[w].popleft()
            heapq.heappush(events, (dispatch(t) + sum(seconds[x["input"]] for x in c), w))
    return end


def fixed_groups(tasks, group_bytes=1 << 20, group_files=32, file_bytes=64 << 10):
    """The grouping before: up to a megabyte (each file counting 64 kB more
    than its size) or 32 files a task, whatever the number of workers."""
    chunk, size = [], 0
    for t in tasks:
        s = t["bytes"] + file_bytes
        if chunk and (size + s > group_bytes or len(chunk) == group_files):
            yield chunk
            chunk, size = [], 0
        chunk.append(t)
        size += s
    if chunk:
        yield chunk


def tasks_of(recs):
    """The files of a batch, largest first, as the batch orders them."""
    tasks = [{"input": r["input"], "bytes": os.path.getsize(r["input"])} for r in recs]
    return sorted(tasks, key=lambda t: -t["bytes"])


def bound(recs, workers, task_ms=2.5, held=2):
    """The speed-up on `workers` that the default grouping allows."""
    seconds = {r["input"]: r["task_seconds"] for r in recs}
    chunks = list(batch._chunks(tasks_of(recs), 0, workers))
    return replay(chunks, seconds, 1, task_ms / 1000, held) / replay(chunks, seconds, workers, task_ms / 1000, held)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out", help="--out folder of a batch run with --workers 1")
    p.add_argument("--workers", type=int, default=len(os.sched_getaffinity(0)))
    p.add_argument("--task-ms", type=float, default=2.5, help="scheduler time per task")
    p.add_argument("--held", type=int, default=2, help="tasks a worker holds (1 or 2)")
    a = p.parse_args()
    recs = [r for r in records(a.out) if r.get("task_seconds") is not None]
    seconds = {r["input"]: r["task_seconds"] for r in recs}
    tasks = tasks_of(recs)
    total = sum(seconds.values())
    print("%d files, %.2f s of tasks on one worker; %d workers at best %.3f s"
          % (len(tasks), total, a.workers, total / a.workers))
    ways = (("fixed groups (before)", lambda w: fixed_groups(tasks)),
            ("guided (default)", lambda w: batch._chunks(tasks, 0, w)),
            ("one file a task", lambda w: batch._chunks(tasks, 1)))
    for name, chunks_for in ways:
        many_chunks = list(chunks_for(a.workers))
        one = replay(list(chunks_for(1)), seconds, 1, a.task_ms / 1000, a.held)
        many = replay(many_chunks, seconds, a.workers, a.task_ms / 1000, a.held)
        print("%-22s %4d tasks: %.3f s on %d, %.2fx of one worker"
              % (name, len(many_chunks), many, a.workers, one / many))


if __name__ == "__main__":
    main()
