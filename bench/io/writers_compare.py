#!/usr/bin/python3
"""Save step of two trimend builds side by side, per output format.

    writers_compare.py OLD NEW INPUT [--runs N] [--threads T] [--formats off,stl,...]

Each run is `BIN INPUT -q --no-clean --json r.json -o out.EXT` in a scratch
folder; the figure is the `seconds` of the report's `save` step (formatting,
writing, fsync and rename). The builds take turns, the first of each round
alternating; after the runs the outputs of the two builds are compared byte
for byte. Prints the median, lowest and highest time per build and format,
the ratio of the medians and the machine load before and after.
"""
import argparse
import filecmp
import json
import os
import shutil
import statistics
import subprocess
import tempfile

FORMATS = {
    "off": ("off", []),
    "stl": ("stl", []),
    "ply": ("ply", ["--ascii"]),
    "binply": ("ply", []),
    "obj": ("obj", []),
    "wrl": ("wrl", []),
    "fsmesh": ("fsmesh", []),
    "msh": ("msh", []),
}


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def save_seconds(binary, infile, work, fmt, threads):
    ext, opts = FORMATS[fmt]
    report = os.path.join(work, "r.json")
    out = os.path.join(work, "out." + ext)
    cmd = [binary, infile, "-q", "--no-clean", "--json", report, "-o", out] + opts
    if threads:
        cmd += ["--threads", str(threads)]
    subprocess.run(cmd, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(report) as f:
        steps = json.load(f)["steps"]
    return next(s["seconds"] for s in steps if s["step"] == "save"), out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("input")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--threads", type=int, default=0)
    ap.add_argument("--formats", default=",".join(FORMATS))
    a = ap.parse_args()
    print(f"load before: {load()}")
    print(f"{'format':8} {'old median':>10} {'min':>7} {'max':>7} {'new median':>10} {'min':>7} {'max':>7} {'ratio':>6} same")
    root = tempfile.mkdtemp(prefix="writers-compare-")
    try:
        for fmt in a.formats.split(","):
            dirs = {side: os.path.join(root, fmt + "-" + side) for side in ("old", "new")}
            for d in dirs.values():
                os.makedirs(d)
            times = {"old": [], "new": []}
            outs = {}
            for r in range(a.runs):
                order = ("old", "new") if r % 2 == 0 else ("new", "old")
                for side in order:
                    binary = a.old if side == "old" else a.new
                    t, outs[side] = save_seconds(os.path.abspath(binary), os.path.abspath(a.input), dirs[side], fmt,
                                                 a.threads)
                    times[side].append(t)
            same = filecmp.cmp(outs["old"], outs["new"], shallow=False)
            mo, mn = statistics.median(times["old"]), statistics.median(times["new"])
            print(f"{fmt:8} {mo:10.3f} {min(times['old']):7.3f} {max(times['old']):7.3f} "
                  f"{mn:10.3f} {min(times['new']):7.3f} {max(times['new']):7.3f} {mo / mn:6.1f} {'yes' if same else 'NO'}",
                  flush=True)
            for d in dirs.values():
                shutil.rmtree(d)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"load after: {load()}")


if __name__ == "__main__":
    main()
