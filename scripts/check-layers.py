#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

    scripts/check-layers.py [ROOT]

Layers, lowest first (a file may include its own layer and any below it):
  src:      kernel (MESH_STRUCTURE) < io (MESH_STRUCTURE/io) < repair < twosurface < api < cli
  plugins:  zel < the core of each plug-in (src/<name>/, no other core) < the MEX entries (src/*.cpp)
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent).resolve()
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SRC_ORDER = ["kernel", "io", "repair", "twosurface", "api", "cli"]


def src_layer(rel):
    """Layer of a path relative to src/, or None outside the layers."""
    parts = rel.parts
    if not parts:
        return None
    if parts[0] == "MESH_STRUCTURE":
        return "io" if len(parts) > 2 and parts[1] == "io" else "kernel"
    return parts[0] if parts[0] in SRC_ORDER else None


def plugin_layer(rel):
    """(rank, core name) of a path relative to plugins/."""
    parts = rel.parts
    if parts[0] == "zel":
        return (0, None)
    if parts[0] == "src" and len(parts) > 2:
        return (1, parts[1])
    if parts[0] == "src":
        return (2, None)
    return None


def resolve(including, target, base, extra):
    """The file an #include names: next to the including file, else under a search root."""
    for root in [including.parent, base] + extra:
        cand = (root / target).resolve()
        if cand.is_file():
            return cand
    return None


def main():
    src, plugins = ROOT / "src", ROOT / "plugins"
    problems = []
    files = [p for d in (src, plugins) for p in d.rglob("*") if p.suffix in (".h", ".cpp")]
    for f in sorted(files):
        in_src = src in f.parents
        base = src if in_src else plugins
        extra = [] if in_src else [plugins / "src"]
        for n, line in enumerate(f.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = resolve(f, m.group(1), base, extra)
            if target is None:
                continue
            where = f"{f.relative_to(ROOT)}:{n}: includes {m.group(1)}"
            if in_src:
                if src not in target.parents:
                    problems.append(f"{where} from outside src/")
                    continue
                a, b = src_layer(f.relative_to(src)), src_layer(target.relative_to(src))
                if a and b and SRC_ORDER.index(b) > SRC_ORDER.index(a):
                    problems.append(f"{where} ({b} is above {a})")
            else:
                if plugins not in target.parents:
                    problems.append(f"{where} from outside plugins/")
                    continue
                a, b = plugin_layer(f.relative_to(plugins)), plugin_layer(target.relative_to(plugins))
                if not (a and b):
                    continue
                if b[0] > a[0]:
                    problems.append(f"{where} (a higher plug-in layer)")
                elif a[0] == 1 and b[0] == 1 and a[1] != b[1]:
                    problems.append(f"{where} (the core of another plug-in)")
    for p in problems:
        print(p)
    print(f"{len(files)} files checked, {len(problems)} includes run up a layer")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
