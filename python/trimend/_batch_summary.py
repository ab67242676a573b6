"""The batch's results as rows: the terminal summary, summary.json and summary.csv."""

import csv
import json
import os
import statistics

from ._batch_task import CRASHED, DONE, ERROR, FAILED, TIMEOUT

STATUSES = (DONE, FAILED, ERROR, CRASHED, TIMEOUT)

# One row per file, in this column order (summary.csv, summary.json, report.html).
COLUMNS = (
    "input", "output", "status", "error", "exit_status", "signal", "seconds", "skipped",
    "worker", "host", "size",
    "vertices_in", "triangles_in", "boundary_loops_in", "shells_in", "handles_in",
    "non_manifold_edges_cut", "non_manifold_vertices_duplicated", "triangles_reversed",
    "polygons_split", "shells_removed", "holes_filled", "triangles_added",
    "degenerate_triangles_removed", "intersecting_triangles_removed", "cleaning_rounds",
    "vertices_out", "triangles_out", "boundary_loops_out", "shells_out", "handles_out",
    "checks_passed",
)


def _step(report, name):
    for s in report.get("steps", ()):
        if s.get("step") == name:
            return s
    return {}


def row_of(record, skipped=False):
    """The summary row of a sidecar record."""
    row = dict.fromkeys(COLUMNS)
    for k in ("input", "output", "status", "error", "exit_status", "signal", "seconds", "worker", "host",
              "size"):
        row[k] = record.get(k)
    row["skipped"] = skipped
    report = record.get("report")
    if not isinstance(report, dict):
        return row
    inputs = report.get("inputs") or [{}]
    loaded = inputs[0].get("loaded", {})
    for k in ("non_manifold_edges_cut", "non_manifold_vertices_duplicated", "triangles_reversed",
              "polygons_split"):
        row[k] = loaded.get(k)
    for k in ("vertices", "triangles", "boundary_loops", "shells", "handles"):
        row[k + "_in"] = loaded.get(k)
    row["shells_removed"] = _step(report, "remove_shells").get("shells_removed")
    holes = _step(report, "fill_holes")
    row["holes_filled"], row["triangles_added"] = holes.get("holes_filled"), holes.get("triangles_added")
    clean = _step(report, "clean")
    row["degenerate_triangles_removed"] = clean.get("degenerate_triangles_removed")
    row["intersecting_triangles_removed"] = clean.get("intersecting_triangles_removed")
    row["cleaning_rounds"] = clean.get("rounds_used")
    final = report.get("final", {})
    for k in ("vertices", "triangles", "boundary_loops", "shells", "handles"):
        row[k + "_out"] = final.get(k)
    row["checks_passed"] = final.get("checks_passed")
    return row


def had_defects(row):
    """True when loading or repair found something to mend in this file."""
    keys = ("boundary_loops_in", "non_manifold_edges_cut", "non_manifold_vertices_duplicated",
            "triangles_reversed", "degenerate_triangles_removed", "intersecting_triangles_removed")
    return any((row.get(k) or 0) > 0 for k in keys) or (row.get("shells_in") or 0) > 1


def summarize(rows, wall_seconds, run_seconds, slowest=10):
    """Counts and times; `run_seconds` is the time from the first task sent to the last result."""
    counts = {s: 0 for s in STATUSES}
    for r in rows:
        counts[r["status"]] = counts.get(r["status"], 0) + 1
    times = [r["seconds"] for r in rows if r["seconds"] is not None]
    ranked = sorted((r for r in rows if r["seconds"] is not None), key=lambda r: -r["seconds"])
    return {
        "files": len(rows),
        "counts": counts,
        "skipped": sum(1 for r in rows if r["skipped"]),
        "wall_seconds": round(wall_seconds, 3),
        "run_seconds": round(run_seconds, 3),
        "program_seconds": round(sum(times), 3),
        "median_seconds": round(statistics.median(times), 6) if times else None,
        "triangles_in": sum(r["triangles_in"] or 0 for r in rows),
        "slowest": [{"input": r["input"], "status": r["status"], "seconds": r["seconds"]}
                    for r in ranked[:slowest]],
    }


def format_summary(summary):
    """The summary table printed at the end of a batch."""
    lines = ["%-10s %8s" % ("status", "files")]
    for status, n in summary["counts"].items():
        if n or status in (DONE, FAILED, ERROR):
            lines.append("%-10s %8d" % (status, n))
    lines.append("%-10s %8d" % ("total", summary["files"]))
    if summary["skipped"]:
        lines.append("(%d skipped: done in an earlier run with the same input and options)" % summary["skipped"])
    median = summary["median_seconds"]
    lines.append("time: %.1f s for the batch, %.1f s in the program, median %s per file"
                 % (summary["wall_seconds"], summary["program_seconds"],
                    "%.3f s" % median if median is not None else "-"))
    if summary["slowest"]:
        lines.append("slowest:")
        for s in summary["slowest"]:
            lines.append("  %9.3f s  %-8s %s" % (s["seconds"], s["status"], s["input"]))
    return "\n".join(lines)


def _replace(path, write):
    tmp = path + ".tmp"
    # Bytes of file names that are not UTF-8 are written back as they were.
    with open(tmp, "w", encoding="utf-8", errors="surrogateescape", newline="") as f:
        write(f)
    os.replace(tmp, path)


def write_summary(out_dir, rows, summary, options):
    data = dict(summary, options=options, rows=rows)
    _replace(os.path.join(out_dir, "summary.json"), lambda f: (json.dump(data, f, indent=1), f.write("\n")))

    def write_csv(f):
        w = csv.DictWriter(f, fieldnames=COLUMNS, extrasaction="ignore")
        w.writeheader()
        for r in rows:
            w.writerow({k: ("" if v is None else v) for k, v in r.items()})

    _replace(os.path.join(out_dir, "summary.csv"), write_csv)
