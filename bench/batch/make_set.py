#!/usr/bin/python3
"""Writes the input set of the batch benchmark into a folder (default: ./set;
`make_set.py DIR --scale N` writes N times the spheres):
the meshes of tests/data, spheres with holes and noise at four sizes, and
copies of the test meshes, 273 files in all. Same seed, same files."""

import math
import random
import shutil
import sys
from pathlib import Path

DATA = Path(__file__).resolve().parents[2] / "tests" / "data"
sys.path.insert(0, str(DATA / "corpus"))
from generate import icosphere  # noqa: E402  (the corpus's own generator)
# subdivision level of the icosphere -> (triangles, how many spheres)
SPHERES = {3: 40, 4: 60, 5: 60, 6: 24}
COPIES = 3  # of each top-level and corpus mesh of tests/data


def damaged_sphere(level, rng):
    """An icosphere with 1-4 holes cut around random points and radial noise."""
    verts, faces = icosphere(level)
    noise = 0.2 / (2 ** level)
    verts = [tuple(c * (1 + rng.uniform(-noise, noise)) for c in v) for v in verts]
    centres = []
    for _ in range(rng.randint(1, 4)):
        z, a = rng.uniform(-1, 1), rng.uniform(0, 2 * math.pi)
        r = math.sqrt(1 - z * z)
        centres.append(((r * math.cos(a), r * math.sin(a), z), rng.uniform(0.1, 0.3)))

    def cut(f):
        p = [sum(verts[i][k] for i in f) / 3 for k in range(3)]
        return any(math.dist(p, c) < rad for c, rad in centres)

    return verts, [f for f in faces if not cut(f)]


def unique(path):
    """soup.off, soup.ply -> soup-off.off, soup-ply.ply: their outputs would share a name."""
    return "%s-%s%s" % (path.stem, path.suffix[1:], path.suffix)


def write_off(path, verts, faces):
    with open(path, "w") as f:
        f.write("OFF\n%d %d 0\n" % (len(verts), len(faces)))
        f.writelines("%.6f %.6f %.6f\n" % v for v in verts)
        f.writelines("3 %d %d %d\n" % t for t in faces)


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "set")
    # --scale N: N times the spheres, for runs long enough for many workers
    scale = int(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[2] == "--scale" else 1
    out.mkdir(parents=True, exist_ok=True)
    rng = random.Random(19)
    n = 0
    meshes = sorted(p for p in DATA.glob("*") if p.is_file()) + sorted((DATA / "corpus").glob("*.*"))
    meshes = [p for p in meshes if p.suffix in (".off", ".stl", ".ply", ".obj")]
    for p in meshes + sorted((DATA / "variants").glob("*")) + sorted((DATA / "hang").glob("*")):
        dest = out / "data" / p.parent.name / unique(p)
        dest.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(p, dest)
        n += 1
    for k in range(COPIES):
        for p in meshes:
            dest = out / ("copy%d" % k) / unique(p)
            dest.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(p, dest)
            n += 1
    for level, count in ((level, count * scale) for level, count in SPHERES.items()):
        d = out / ("spheres%d" % (20 * 4 ** level))
        d.mkdir(exist_ok=True)
        for k in range(count):
            write_off(d / ("sphere%03d.off" % k), *damaged_sphere(level, rng))
            n += 1
    print("%d meshes in %s" % (n, out))


if __name__ == "__main__":
    main()
