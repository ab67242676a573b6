#!/usr/bin/python3
"""trimend.repair on a large array against the program's own repair of the
same mesh, in rotated runs; prints medians, the conversion in and out, and
the machine load.

    PYTHONPATH=build/python bench/library/repair_overhead.py build/src/trimend [triangles] [rounds]

The mesh: a sphere of about `triangles` triangles (default 1 000 000) with 20
holes and 300 vertices pushed out by 3 %, from a fixed seed. The program's
repair time is the sum of its steps in --json (loading and saving left out);
the library's is the whole call, from the NumPy arrays to the NumPy arrays
and the report as a dict.
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import trimend


def sphere(triangles, seed=1):
    lon = int(round((triangles / 2) ** 0.5 * 1.414))
    lat = max(3, int(round(triangles / (2 * lon))) + 1)
    theta = np.linspace(0, np.pi, lat + 1)[1:-1]
    phi = np.linspace(0, 2 * np.pi, lon, endpoint=False)
    t, p = np.meshgrid(theta, phi, indexing="ij")
    V = np.column_stack([np.sin(t).ravel() * np.cos(p).ravel(), np.sin(t).ravel() * np.sin(p).ravel(),
                         np.cos(t).ravel()])
    V = np.vstack([[0, 0, 1], V, [0, 0, -1]])
    ring = lambda i: 1 + i * lon + (np.arange(lon) % lon)
    nxt = lambda i: 1 + i * lon + ((np.arange(lon) + 1) % lon)
    F = [np.column_stack([np.zeros(lon, int), ring(0), nxt(0)])]
    for i in range(lat - 2):
        a, b, c, d = ring(i), nxt(i), ring(i + 1), nxt(i + 1)
        F += [np.column_stack([a, c, b]), np.column_stack([b, c, d])]
    south = len(V) - 1
    F.append(np.column_stack([ring(lat - 2), np.full(lon, south), nxt(lat - 2)]))
    F = np.vstack(F)
    rng = np.random.default_rng(seed)
    V = V * (1 + rng.uniform(-1e-4, 1e-4, size=(len(V), 1)))
    pushed = rng.choice(len(V), 300, replace=False)
    V[pushed] *= 1.03
    # 20 holes: the triangles around 20 random vertices
    centres = V[rng.choice(len(V), 20, replace=False)]
    centroid = V[F].mean(axis=1)
    keep = np.ones(len(F), bool)
    for c in centres:
        keep &= np.linalg.norm(centroid - c, axis=1) > 0.01
    return V, F[keep]


def main():
    exe = sys.argv[1]
    triangles = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    V, F = sphere(triangles)
    work = tempfile.mkdtemp()
    src = os.path.join(work, "sphere.ply")
    trimend.save(src, V, F)  # binary PLY: float coordinates, as the program reads them
    V, F = trimend.load(src)  # the arrays the program itself starts from
    print(f"mesh: {len(V)} vertices, {len(F)} triangles; uptime: {os.popen('uptime').read().strip()}")

    def program():
        rep = os.path.join(work, "r.json")
        subprocess.run([exe, src, "-q", "-o", os.path.join(work, "out"), "--json", rep], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        r = json.load(open(rep))
        return sum(s["seconds"] for s in r["steps"] if s["step"] != "save"), r["final"]

    def library():
        t0 = time.perf_counter()
        _, _, r = trimend.repair(V, F, quiet=True)
        total = time.perf_counter() - t0
        inside = r["inputs"][0]["seconds"] + sum(s["seconds"] for s in r["steps"])
        return total, inside, r["final"]

    prog, lib, lib_inside = [], [], []
    for k in range(rounds):
        for which in ((0, 1) if k % 2 == 0 else (1, 0)):
            if which == 0:
                s, final_p = program()
                prog.append(s)
            else:
                total, inside, final_l = library()
                lib.append(total)
                lib_inside.append(inside)
    assert final_p == final_l, (final_p, final_l)
    p, l, li = statistics.median(prog), statistics.median(lib), statistics.median(lib_inside)
    print(f"program repair steps: median {p:.3f} s  runs {', '.join(f'{x:.2f}' for x in prog)}")
    print(f"trimend.repair call:  median {l:.3f} s  runs {', '.join(f'{x:.2f}' for x in lib)}")
    print(f"  of which building from arrays + steps {li:.3f} s, conversion in/out and report {l - li:.3f} s")
    print(f"overhead: {100 * (l - p) / p:+.1f} %   uptime after: {os.popen('uptime').read().strip()}")


if __name__ == "__main__":
    main()
