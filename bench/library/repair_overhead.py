#!/usr/bin/python3
"""trimend.repair on a large array against the program on the same mesh, in
rotated runs; prints medians, the conversion in and out, and the machine load.

    PYTHONPATH=build/python bench/library/repair_overhead.py build/src/trimend [triangles] [rounds]

The program runs whole (read the binary PLY, repair, write binary PLY, exit);
the module does the same in one process (load, repair, save), and the part
of the repair call outside the C++ steps (argument checks, conversion in and
out, taking the mesh down) is reported on its own.

The mesh: an icosphere of the first size of at least `triangles` triangles
(default 1 000 000: 1 310 720) with 20 holes and 300 vertices pushed out by
3 %, from a fixed seed.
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


def icosphere(level):
    """The unit icosahedron subdivided `level` times: 20 * 4**level triangles."""
    t = (1 + 5 ** 0.5) / 2
    V = np.array([[-1, t, 0], [1, t, 0], [-1, -t, 0], [1, -t, 0], [0, -1, t], [0, 1, t], [0, -1, -t], [0, 1, -t],
                  [t, 0, -1], [t, 0, 1], [-t, 0, -1], [-t, 0, 1]], float)
    F = np.array([[0, 11, 5], [0, 5, 1], [0, 1, 7], [0, 7, 10], [0, 10, 11], [1, 5, 9], [5, 11, 4], [11, 10, 2],
                  [10, 7, 6], [7, 1, 8], [3, 9, 4], [3, 4, 2], [3, 2, 6], [3, 6, 8], [3, 8, 9], [4, 9, 5],
                  [2, 4, 11], [6, 2, 10], [8, 6, 7], [9, 8, 1]])
    for _ in range(level):
        edges = np.vstack([F[:, [0, 1]], F[:, [1, 2]], F[:, [2, 0]]])
        key = np.sort(edges, axis=1)
        uniq, inverse = np.unique(key, axis=0, return_inverse=True)
        mid = len(V) + inverse.reshape(3, -1).T  # midpoints of edges 01, 12, 20
        V = np.vstack([V, (V[uniq[:, 0]] + V[uniq[:, 1]]) / 2])
        a, b, c = F.T
        ab, bc, ca = mid.T
        F = np.vstack([np.column_stack([a, ab, ca]), np.column_stack([ab, b, bc]), np.column_stack([ca, bc, c]),
                       np.column_stack([ab, bc, ca])])
    return V / np.linalg.norm(V, axis=1, keepdims=True), F


def sphere(triangles, seed=1):
    """An icosphere of at least `triangles` triangles with 20 holes and 300
    vertices pushed out by 3 %."""
    level = 0
    while 20 * 4 ** level < triangles:
        level += 1
    V, F = icosphere(level)
    rng = np.random.default_rng(seed)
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
    trimend.save(src, V, F, quiet=True)  # binary PLY: float coordinates, as the program reads them
    V, F = trimend.load(src, quiet=True)  # the arrays the program itself starts from
    print(f"mesh: {len(V)} vertices, {len(F)} triangles; uptime: {os.popen('uptime').read().strip()}")

    def program():
        """The whole program: read, repair, write binary PLY, exit."""
        rep = os.path.join(work, "r.json")
        t0 = time.perf_counter()
        subprocess.run([exe, src, "-q", "--ply", "-o", os.path.join(work, "prog"), "--json", rep], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wall = time.perf_counter() - t0
        r = json.load(open(rep))
        steps = sum(s["seconds"] for s in r["steps"] if s["step"] != "save")
        return wall, steps, r["final"]

    def library():
        """The same through the module: load, repair, save binary PLY."""
        t0 = time.perf_counter()
        V, F = trimend.load(src, quiet=True)
        t1 = time.perf_counter()
        V2, F2, r = trimend.repair(V, F, quiet=True)
        t2 = time.perf_counter()
        trimend.save(os.path.join(work, "lib.ply"), V2, F2, quiet=True)
        t3 = time.perf_counter()
        steps = sum(s["seconds"] for s in r["steps"])
        # the call, less what its report accounts for (building from the
        # arrays, the steps): checks, copies in and out, taking the mesh down
        build = r["inputs"][0]["seconds"]
        outside = (t2 - t1) - build - steps
        return t3 - t0, t2 - t1, build, steps, outside, r["final"]

    prog, prog_steps, lib, call, builds, lib_steps, outside = [], [], [], [], [], [], []
    for k in range(rounds):
        for which in ((0, 1) if k % 2 == 0 else (1, 0)):
            if which == 0:
                wall, steps, final_p = program()
                prog.append(wall)
                prog_steps.append(steps)
            else:
                wall, c, build, steps, out, final_l = library()
                lib.append(wall)
                call.append(c)
                builds.append(build)
                lib_steps.append(steps)
                outside.append(out)
    assert final_p == final_l, (final_p, final_l)
    m = statistics.median
    runs = lambda xs: ", ".join(f"{x:.2f}" for x in xs)
    print(f"program, read + repair + write + exit: median {m(prog):.3f} s ({runs(prog)}); "
          f"its repair steps {m(prog_steps):.3f} s")
    print(f"module, load + repair + save: median {m(lib):.3f} s ({runs(lib)}); its repair steps {m(lib_steps):.3f} s")
    print(f"  the repair call {m(call):.3f} s, of which checks, conversion in and out and teardown {m(outside):.3f} s "
          f"({100 * m(outside) / m(prog_steps):.1f} % of the program's steps)")
    print(f"module against the program: {100 * (m(lib) - m(prog)) / m(prog):+.1f} % (the module builds and repairs "
          "the loaded mesh again: an array may come from anywhere)")
    # the program's repair time: its steps and the build that its reader does
    # after parsing (the same code as the call's build from the arrays)
    repair_time = m(prog_steps) + m(builds)
    print(f"repair call against the program's repair time (build {m(builds):.3f} s + steps {m(prog_steps):.3f} s "
          f"= {repair_time:.3f} s): {100 * (m(call) - repair_time) / repair_time:+.1f} %; "
          f"conversion, checks and teardown alone: {100 * m(outside) / repair_time:.1f} %")
    print(f"uptime after: {os.popen('uptime').read().strip()}")


if __name__ == "__main__":
    main()
