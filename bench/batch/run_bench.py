#!/usr/bin/python3
"""Throughput of trimend-batch with 1, 2, 4 and all workers on one input set,
and the batch's overhead per file over running the program directly.

    PYTHONPATH=python bench/batch/run_bench.py SET --program build/src/trimend [--rounds 3]

Worker counts are run in rotated order in each round; the figures are medians
over the rounds. Throughput counts the time from the first task sent to the
last result (the cluster's start-up, with the workers' program processes,
is reported on its own line). Each count
runs the batch as it is (one program process per worker, file after file),
with --process-per-file, and xargs -P starting the same program runs. User
and system seconds are those of the whole command and its descendants; busy
is the share of the workers' time spent in tasks.
"""

import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def direct_times(files, program, work):
    """Seconds per file of the program run the way a batch task runs it."""
    times = {}
    for f in files:
        start = time.perf_counter()
        subprocess.run([program, str(f), "-q", "--threads", "1", "-o", str(work / "out.off"), "--json", str(work / "r.json")],
                       cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[str(f)] = time.perf_counter() - start
    return times


def cpu_of_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime, r.ru_stime


def batch(set_dir, out, workers, program, per_task=0, per_file=False):
    """Wall seconds, the summary, (user, sys) seconds of the whole batch and its workers' programs."""
    shutil.rmtree(out, ignore_errors=True)
    cpu = cpu_of_children()
    start = time.perf_counter()
    r = subprocess.run([sys.executable, "-m", "trimend.batch", str(set_dir), "--out", str(out), "--workers",
                        str(workers), "--program", program, "--no-progress", "--no-report",
                        "--files-per-task", str(per_task)] + (["--process-per-file"] if per_file else []),
                       capture_output=True, text=True)
    wall = time.perf_counter() - start
    if r.returncode not in (0, 1):
        raise SystemExit(r.stderr)
    summary = json.loads((out / "summary.json").read_text())
    after = cpu_of_children()
    return wall, summary, (after[0] - cpu[0], after[1] - cpu[1])


def busy(out, workers, run_seconds):
    """Share of the workers' time spent in tasks, and the median program time per file."""
    records = read_records(out)
    inside = sum(r["task_seconds"] or 0 for r in records)
    return inside / (workers * run_seconds), statistics.median(r["seconds"] or 0 for r in records)


def schedule_bound(out, workers):
    """The speed-up on `workers` that the tasks' grouping and order allow,
    from this one-worker run's file times (schedule_sim.py)."""
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    import schedule_sim

    return schedule_sim.bound([r for r in read_records(out) if r.get("task_seconds") is not None], workers)


def read_records(out):
    records = []
    for p in out.rglob("*.json"):
        if p.name != "summary.json" and ".trimend-batch" not in p.parts:
            records.append(json.loads(p.read_text()))
    return records


def peer(files, program, work, jobs):
    """The same runs started by xargs -P, the usual shell way: seconds for all."""
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()
    args = b"".join(b"%s\0%s\0%s\0" % (str(f).encode(), b"%s/%d.off" % (str(work).encode(), i),
                                        b"%s/%d.json" % (str(work).encode(), i)) for i, f in enumerate(files))
    start = time.perf_counter()
    subprocess.run(["xargs", "-0", "-n", "3", "-P", str(jobs), "sh", "-c",
                    'exec "$0" "$1" -q --threads 1 -o "$2" --json "$3" >/dev/null 2>&1', program],
                   input=args, cwd=work, check=False)
    return time.perf_counter() - start


def overhead(out, direct):
    """Per file, with one worker: time between the ends of consecutive tasks minus the direct run."""
    records = read_records(out)
    records.sort(key=lambda r: r["ended"])
    gaps = [b["ended"] - a["ended"] - direct[b["input"]] for a, b in zip(records, records[1:])]
    inside = [r["task_seconds"] - r["seconds"] for r in records]
    return statistics.median(gaps), statistics.median(inside)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("set")
    p.add_argument("--program", required=True)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--tiny", type=int, default=1000, help="tetrahedra for the ceiling run")
    p.add_argument("--counts", default="1,2,4,%d" % len(os.sched_getaffinity(0)))
    a = p.parse_args()
    set_dir, program = Path(a.set).resolve(), str(Path(a.program).resolve())
    counts = [int(c) for c in a.counts.split(",")]
    work = Path(tempfile.mkdtemp(prefix="batch-bench-"))
    files = sorted(f for f in set_dir.rglob("*") if f.is_file())
    print("set: %d files; %s" % (len(files), uptime()))

    direct = direct_times(files, program, work)
    print("direct, one after another: %.2f s in all, median %.4f s per file"
          % (sum(direct.values()), statistics.median(direct.values())))

    # Per count and round: the batch (one program process per worker), the
    # batch with --process-per-file, and xargs -P.
    results = {c: [] for c in counts}
    overheads, bounds = [], []
    for r in range(a.rounds):
        order = counts[r % len(counts):] + counts[:r % len(counts)]
        for c in order:
            load = uptime().split("load average:")[1].strip()
            row = {"load": load}
            for mode, per_file in (("jobs", False), ("per_file", True)):
                out = work / ("w%d-%s" % (c, mode))
                wall, s, cpu = batch(set_dir, out, c, program, per_file=per_file)
                share, median = busy(out, c, s["run_seconds"])
                row[mode] = {"run": s["run_seconds"], "wall": wall, "cpu": cpu, "busy": share, "median": median}
                row["files"], row["triangles"] = s["files"], s["triangles_in"]
                if c == 1 and not per_file:
                    overheads.append(overhead(out, direct))
                    bounds.append(schedule_bound(out, counts[-1]))
                shutil.rmtree(out, ignore_errors=True)
            cpu = cpu_of_children()
            row["xargs"] = peer(files, program, work / "peer", c)
            after = cpu_of_children()
            row["xargs_cpu"] = (after[0] - cpu[0], after[1] - cpu[1])
            results[c].append(row)
            j, f = row["jobs"], row["per_file"]
            print("round %d, %2d workers: %6.2f s running (%.2f with start-up; user %.1f sys %.1f; busy %.2f; "
                  "median file %.1f ms), per file %6.2f s (user %.1f sys %.1f; busy %.2f; median %.1f ms); "
                  "xargs -P %d: %6.2f s (user %.1f sys %.1f); load %s"
                  % (r + 1, c, j["run"], j["wall"], j["cpu"][0], j["cpu"][1], j["busy"], 1e3 * j["median"],
                     f["run"], f["cpu"][0], f["cpu"][1], f["busy"], 1e3 * f["median"], c, row["xargs"],
                     row["xargs_cpu"][0], row["xargs_cpu"][1], load), flush=True)
    # The ceiling of the tool itself: files that take the program almost no time.
    tiny = work / "tiny"
    tiny.mkdir()
    source = Path(__file__).resolve().parents[2] / "tests" / "data" / "tetrahedron.off"
    for i in range(a.tiny):
        shutil.copyfile(source, tiny / ("t%04d.off" % i))
    ceiling = {1: [], 0: []}  # one file a task, the default grouping
    for r in range(a.rounds):
        for k in ceiling:
            load = uptime().split("load average:")[1].strip()
            _, s, _ = batch(tiny, work / "tiny-out", counts[-1], program, k)
            ceiling[k].append(s["run_seconds"])
            print("tiny files, %d workers, %s: %.2f s for %d, load %s"
                  % (counts[-1], "%d a task" % k if k else "grouped", s["run_seconds"], a.tiny, load))
    xargs_tiny = peer(sorted(tiny.iterdir()), program, work / "peer", counts[-1])
    shutil.rmtree(work, ignore_errors=True)
    for k, times in ceiling.items():
        print("ceiling: %.0f files/s on %d workers, %s (tetrahedra, median)"
              % (a.tiny / statistics.median(times), counts[-1], "%d file(s) a task" % k if k else "grouped"))
    print("xargs -P %d on the tetrahedra: %.0f files/s" % (counts[-1], a.tiny / xargs_tiny))

    def med(c, f):
        return statistics.median(f(x) for x in results[c])

    one = med(counts[0], lambda x: x["jobs"]["run"])
    one_pf = med(counts[0], lambda x: x["per_file"]["run"])
    peer_one = med(counts[0], lambda x: x["xargs"])
    print("\n| workers | run s | start-up s | files/s | triangles/s | speed-up | per worker "
          "| per file: run s | speed-up | xargs -P s | xargs speed-up | batch/xargs |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for c in counts:
        run = med(c, lambda x: x["jobs"]["run"])
        start = med(c, lambda x: x["jobs"]["wall"] - x["jobs"]["run"])
        pf = med(c, lambda x: x["per_file"]["run"])
        xargs = med(c, lambda x: x["xargs"])
        files, tris = results[c][0]["files"], results[c][0]["triangles"]
        print("| %d | %.2f | %.1f | %.1f | %.3g | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |"
              % (c, run, start, files / run, tris / run, one / run, one / run / c, pf, one_pf / pf, xargs,
                 peer_one / xargs, run / xargs))
    print("\nthe schedule alone allows %.2fx on %d workers (median over the one-worker runs' file times)"
          % (statistics.median(bounds), counts[-1]))
    gap = statistics.median(o[0] for o in overheads)
    inside = statistics.median(o[1] for o in overheads)
    print("\noverhead per file (1 worker, median): %.1f ms between results beyond the direct run; "
          "%.1f ms of it inside the task around the program" % (gap * 1000, inside * 1000))
    print(uptime())


if __name__ == "__main__":
    main()
