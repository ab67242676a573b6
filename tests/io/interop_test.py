#!/usr/bin/python3
"""Checks trimend's output files with independent readers from Debian.

Usage: interop_test.py <trimend> <mesh.off>

OFF and ASCII STL are read back with meshio, so are PLY and OBJ, the FreeSurfer surface with
nibabel, the gmsh file with gmsh itself, and a binary STL written by meshio is
read by trimend. Each must give the same counts, the same coordinates to the
written precision and the same orientation as the input.
"""

import os
import subprocess
import sys
import tempfile

import meshio
import nibabel.freesurfer
import numpy as np

TRIMEND, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


def run(*args):
    r = subprocess.run([TRIMEND, *args], capture_output=True, text=True)
    if r.returncode != 0:
        print(r.stdout, r.stderr)
    return r.returncode


def oriented_triangles(points, faces):
    """Triangles as corner coordinates, rotated to start at the smallest
    corner index and sorted: equal sets mean equal meshes and orientation."""
    tris = []
    for f in faces:
        corners = [tuple(np.round(points[i], 5)) for i in f]
        k = min(range(3), key=lambda j: corners[j])
        tris.append(tuple(corners[k:] + corners[:k]))
    return sorted(tris)


def index_cycles(faces):
    """Faces as index cycles starting at their smallest index, sorted."""
    out = []
    for f in faces:
        f = [int(i) for i in f]
        k = f.index(min(f))
        out.append(tuple(f[k:] + f[:k]))
    return sorted(out)


def triangles_of(mesh):
    faces = np.concatenate([c.data for c in mesh.cells if c.type == "triangle"])
    return mesh.points, faces


with tempfile.TemporaryDirectory() as tmp:
    os.chdir(tmp)
    src = meshio.read(SOURCE, file_format="off")
    ref = oriented_triangles(*triangles_of(src))

    # OFF written by trimend, read by meshio.
    check(run(SOURCE, "-o", "out", "--no-clean", "-q") == 0, "trimend writes OFF")
    off = meshio.read("out.off", file_format="off")
    check(len(off.points) == len(src.points), "OFF vertex count")
    check(oriented_triangles(*triangles_of(off)) == ref, "OFF triangles and orientation")

    # ASCII STL written by trimend, read by meshio.
    check(run(SOURCE, "-s", "-o", "out", "--no-clean", "-q") == 0, "trimend writes STL")
    stl = meshio.read("out.stl", file_format="stl")
    check(oriented_triangles(*triangles_of(stl)) == ref, "STL triangles and orientation")

    # FreeSurfer surface read by nibabel.
    check(run(SOURCE, "--fsmesh", "-o", "out", "--no-clean", "-q") == 0, "trimend writes FreeSurfer")
    coords, faces = nibabel.freesurfer.read_geometry("out.fsmesh")
    check(len(coords) == len(src.points), "FreeSurfer vertex count")
    check(np.allclose(coords, off.points, atol=1e-5), "FreeSurfer coordinates")
    # Same vertex order as the OFF output, so the index cycles must agree.
    check(index_cycles(faces) == index_cycles(triangles_of(off)[1]), "FreeSurfer triangles and orientation")

    # gmsh file parsed and rewritten by gmsh itself.
    check(run(SOURCE, "--msh", "-o", "out", "--no-clean", "-q") == 0, "trimend writes gmsh")
    r = subprocess.run(["gmsh", "out.msh", "-0", "-format", "msh22", "-o", "check.msh"],
                       capture_output=True, text=True)
    check(r.returncode == 0 and "Error" not in r.stdout + r.stderr, "gmsh reads the file")
    msh = meshio.read("check.msh")
    check(oriented_triangles(*triangles_of(msh)) == ref, "gmsh triangles and orientation")

    # PLY (binary and text) and OBJ written by trimend, read by meshio: the
    # vertex order is the OFF output's, binary coordinates are its floats.
    off32 = np.array([[np.float32(float(w)) for w in line.split()]
                      for line in open("out.off").read().split("\n")[2:2 + len(off.points)]])
    for name, args, fmt in (("out.ply", ["--ply"], "ply"), ("text.ply", ["-o", "text.ply", "--ascii"], "ply"),
                            ("out.obj", ["-o", "out.obj"], "obj")):
        check(run(SOURCE, *(args if "-o" in args else args + ["-o", "out"]), "--no-clean", "-q") == 0,
              "trimend writes " + name)
        m = meshio.read(name, file_format=fmt)
        pts, faces = triangles_of(m)
        check(len(pts) == len(src.points) and len(faces) == len(triangles_of(off)[1]), name + " counts")
        if name == "out.ply":
            check(pts.dtype == np.float32 and np.array_equal(pts, off32), name + " exact float coordinates")
        else:
            check(np.allclose(pts, off.points, atol=1e-5), name + " coordinates")
        check(index_cycles(faces) == index_cycles(triangles_of(off)[1]), name + " triangles and orientation")

    # Binary STL written by meshio, read by trimend.
    meshio.write("bin.stl", meshio.Mesh(src.points, [("triangle", triangles_of(src)[1])]),
                 file_format="stl", binary=True)
    check(run("bin.stl", "-o", "back", "--no-clean", "-q") == 0, "trimend reads binary STL")
    back = meshio.read("back.off", file_format="off")
    check(len(back.points) == len(src.points), "binary STL zipped to the same vertex count")
    check(oriented_triangles(*triangles_of(back)) == ref, "binary STL triangles and orientation")

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
