#!/usr/bin/env python3
"""Writes the small corpus meshes of this directory (run it from here).

Each file stores a closed surface the way real files often do: as a triangle
soup, as sheets with coinciding borders, or with non-convex polygon faces.
"""
import math


def icosphere(level):
    t = (1 + 5 ** 0.5) / 2
    v = [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t),
         (0, -1, -t), (0, 1, -t), (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]
    v = [tuple(c / math.sqrt(sum(x * x for x in p)) for c in p) for p in v]
    f = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4),
         (11, 10, 2), (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8),
         (3, 8, 9), (4, 9, 5), (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    for _ in range(level):
        mid = {}

        def m(a, b):
            k = (min(a, b), max(a, b))
            if k not in mid:
                p = [(x + y) / 2 for x, y in zip(v[a], v[b])]
                n = math.sqrt(sum(c * c for c in p))
                v.append(tuple(c / n for c in p))
                mid[k] = len(v) - 1
            return mid[k]
        g = []
        for a, b, c in f:
            ab, bc, ca = m(a, b), m(b, c), m(c, a)
            g += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        f = g
    return v, f


def torus(rings, sides, major=2.0, minor=0.7):
    v = []
    for i in range(rings):
        for j in range(sides):
            a, b = 2 * math.pi * i / rings, 2 * math.pi * j / sides
            r = major + minor * math.cos(b)
            v.append((r * math.cos(a), r * math.sin(a), minor * math.sin(b)))
    f = []
    for i in range(rings):
        for j in range(sides):
            p, q = i * sides + j, ((i + 1) % rings) * sides + j
            p1, q1 = i * sides + (j + 1) % sides, ((i + 1) % rings) * sides + (j + 1) % sides
            f += [(p, q, q1), (p, q1, p1)]
    return v, f


def cube_sheets(n, flip=(), shift=None):
    """Unit cube, each side an n x n grid stored as its own sheet."""
    sheets = []
    # (origin, u, v) with u x v pointing outwards
    sides = [((0, 0, 0), (0, 1, 0), (1, 0, 0)), ((0, 0, 1), (1, 0, 0), (0, 1, 0)),
             ((0, 0, 0), (1, 0, 0), (0, 0, 1)), ((0, 1, 0), (0, 0, 1), (1, 0, 0)),
             ((0, 0, 0), (0, 0, 1), (0, 1, 0)), ((1, 0, 0), (0, 1, 0), (0, 0, 1))]
    for s, (o, u, w) in enumerate(sides):
        v = [tuple(o[k] + u[k] * i / n + w[k] * j / n for k in range(3))
             for j in range(n + 1) for i in range(n + 1)]
        if shift and s in shift:
            v = [tuple(round(c + shift[s], 5) for c in p) for p in v]
        f = []
        for j in range(n):
            for i in range(n):
                a, b = j * (n + 1) + i, j * (n + 1) + i + 1
                c, d = a + n + 1, b + n + 1
                tris = [(a, b, d), (a, d, c)]
                if s in flip:
                    tris = [(x, z, y) for x, y, z in tris]
                f += tris
        sheets.append((v, f))
    return sheets


def join(sheets):
    v, f = [], []
    for sv, sf in sheets:
        base = len(v)
        v += sv
        f += [tuple(base + i for i in t) for t in sf]
    return v, f


def soup(v, f):
    sv, sf = [], []
    for t in f:
        sf.append(tuple(range(len(sv), len(sv) + len(t))))
        sv += [v[i] for i in t]
    return sv, sf


def num(x):
    s = "%.6f" % x
    return "0.000000" if s == "-0.000000" else s


def write_off(name, v, f, comment):
    with open(name, "w") as o:
        o.write("OFF\n# %s\n%d %d 0\n" % (comment, len(v), len(f)))
        for p in v:
            o.write(" ".join(num(c) for c in p) + "\n")
        for t in f:
            o.write("%d %s\n" % (len(t), " ".join(str(i) for i in t)))


def write_obj(name, v, f, comment):
    with open(name, "w") as o:
        o.write("# %s\n" % comment)
        for p in v:
            o.write("v " + " ".join(num(c) for c in p) + "\n")
        for t in f:
            o.write("f " + " ".join(str(i + 1) for i in t) + "\n")


def write_ply(name, v, f, comment):
    with open(name, "w") as o:
        o.write("ply\nformat ascii 1.0\ncomment %s\nelement vertex %d\n" % (comment, len(v)))
        o.write("property float x\nproperty float y\nproperty float z\n")
        o.write("element face %d\nproperty list uchar int vertex_indices\nend_header\n" % len(f))
        for p in v:
            o.write(" ".join(num(c) for c in p) + "\n")
        for t in f:
            o.write("%d %s\n" % (len(t), " ".join(str(i) for i in t)))


def write_stl(name, v, f, comment):
    with open(name, "w") as o:
        o.write("solid %s\n" % comment)
        for t in f:
            a, b, c = (v[i] for i in t)
            u = [b[k] - a[k] for k in range(3)]
            w = [c[k] - a[k] for k in range(3)]
            n = [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]]
            o.write(" facet normal %s\n  outer loop\n" % " ".join(num(x) for x in n))
            for p in (a, b, c):
                o.write("   vertex %s\n" % " ".join(num(x) for x in p))
            o.write("  endloop\n endfacet\n")
        o.write("endsolid\n")


def prism(outline, height=1.0):
    """Closed prism over a counter-clockwise outline: two polygon caps, quad sides."""
    n = len(outline)
    v = [(x, y, 0.0) for x, y in outline] + [(x, y, height) for x, y in outline]
    f = [tuple(reversed(range(n))), tuple(range(n, 2 * n))]
    f += [(i, (i + 1) % n, n + (i + 1) % n, n + i) for i in range(n)]
    return v, f


if __name__ == "__main__":
    write_off("soup_sphere.off", *soup(*icosphere(1)), "sphere as a triangle soup")
    write_obj("soup_torus.obj", *soup(*torus(8, 5)), "torus as a triangle soup")
    write_ply("soup_sphere.ply", *soup(*icosphere(1)), "sphere as a triangle soup")
    write_off("sheets_cube.off", *join(cube_sheets(2)), "cube as six sheets with coinciding borders")
    write_obj("sheets_cube_mixed.obj", *join(cube_sheets(2, flip=(1, 4))),
              "cube as six sheets, two of them facing inwards")
    write_off("sheets_cube_rounded.off", *join(cube_sheets(2, shift={0: -4e-5, 1: 3e-5})),
              "cube as six sheets, two with coordinates off by a few hundred-thousandths")
    write_stl("sheets_cube_rounded.stl", *join(cube_sheets(1, shift={0: -4e-5, 1: 3e-5})),
              "cube_as_six_sheets_two_with_coordinates_off_by_a_few_hundred_thousandths")
    write_off("polygon_l_prism.off", *prism([(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)]),
              "L-shaped prism with non-convex polygon caps")
    comb = [(0, 0), (7, 0), (7, 3), (6, 3), (6, 1), (5, 1), (5, 3), (4, 3), (4, 1), (3, 1),
            (3, 3), (2, 3), (2, 1), (1, 1), (1, 3), (0, 3)]
    write_obj("polygon_comb_prism.obj", *prism(comb, 0.5), "comb-shaped prism with non-convex polygon caps")
