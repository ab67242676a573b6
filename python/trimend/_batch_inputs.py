"""Which files a batch repairs, the names their results get, and the options
that go to the program."""

import os
from dataclasses import dataclass

from ._batch_task import TMP_DIR

# Files a folder is searched for (case-insensitive).
MESH_EXTENSIONS = (".off", ".ply", ".stl", ".obj", ".wrl", ".vrml", ".iv", ".tri")
# An input file with one of these extensions lists paths, one a line.
LIST_EXTENSIONS = (".txt", ".lst", ".list")

# The program's output-format flags, in the order it picks among several.
OUTPUT_FORMATS = (
    (("-w", "--wrl"), ".wrl"),
    (("-s", "--stl"), ".stl"),
    (("--msh",), ".msh"),
    (("--fsmesh",), ".fsmesh"),
    (("--ply",), ".ply"),
    (("--obj",), ".obj"),
)
DEFAULT_EXTENSION = ".off"

# The program's options: those without a value, and how many values the others take.
PROGRAM_FLAGS = frozenset(
    ["-j", "-jc", "--remove-handles", "--no-clean", "--ascii", "--no-weld"]
    + [name for names, _ in OUTPUT_FORMATS for name in names]
)
PROGRAM_VALUES = {
    "--shells": 1, "-u": 1, "--vertices": 1, "--smooth": 1, "--xshift": 1,
    "--cut-outer": 1, "--cut-inner": 1, "--decouple-inin": 1, "--decouple-outin": 1,
    "--decouple-outout": 1, "--fineTuneIn": 2, "--fineTuneOut": 2, "--dilate": 1,
    "--format": 1, "--weld-tolerance": 1, "--threads": 1,
}
# Options the batch sets itself for every file.
PROGRAM_REFUSED = {
    "-o": "the batch names every output itself (see --out)",
    "--json": "the batch writes the report of every file beside its output",
    "--intersect": "it writes no repaired mesh",
}
PROGRAM_DROPPED = frozenset(["-q", "--progress"])  # the program always runs quietly


class UsageError(Exception):
    """A command line or set of inputs the batch can't start with."""


def _is_number(text):
    try:
        float(text)
    except ValueError:
        return False
    return True


def split_arguments(argv):
    """Splits the command line into the batch's own arguments and the program's
    options (in their order; everything after ``--`` goes to the program)."""
    mine, program = [], []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--":
            program += argv[i + 1:]
            break
        if a in PROGRAM_REFUSED:
            raise UsageError("%s can't be used in a batch: %s" % (a, PROGRAM_REFUSED[a]))
        if a in PROGRAM_DROPPED:
            i += 1
        elif a in PROGRAM_FLAGS:
            program.append(a)
            i += 1
        elif a in PROGRAM_VALUES:
            n = PROGRAM_VALUES[a]
            values = argv[i + 1:i + 1 + n]
            if len(values) < n:
                raise UsageError("%s needs %d value%s" % (a, n, "s" if n > 1 else ""))
            program += [a] + values
            i += 1 + n
        elif a == "-a":
            # The program takes the angle only when one follows.
            if i + 1 < len(argv) and _is_number(argv[i + 1]):
                program += argv[i:i + 2]
                i += 2
            else:
                program.append(a)
                i += 1
        else:
            mine.append(a)
            i += 1
    return mine, program


def output_extension(options):
    """The extension of what the program writes with these options."""
    for names, ext in OUTPUT_FORMATS:
        if any(n in options for n in names):
            return ext
    return DEFAULT_EXTENSION


@dataclass(frozen=True)
class Input:
    path: str  # absolute
    name: str  # relative path under the output folder, with the input's extension


def _given_name(path, base):
    """A path as written, if it stays below `base`; else its whole absolute path."""
    if not os.path.isabs(path):
        norm = os.path.normpath(path)
        if norm != ".." and not norm.startswith(".." + os.sep):
            return norm
    return os.path.abspath(os.path.join(base, path)).lstrip(os.sep)


def _is_mesh_name(path):
    return os.path.splitext(path)[1].lower() in MESH_EXTENSIONS


def _walk(folder, skip):
    found = []
    for root, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if d != TMP_DIR and os.path.realpath(os.path.join(root, d)) != skip)
        for f in sorted(files):
            full = os.path.join(root, f)
            if _is_mesh_name(f) and os.path.isfile(full):
                found.append(Input(os.path.abspath(full), os.path.relpath(full, folder)))
    return found


def _listed(list_file):
    base = os.path.dirname(os.path.abspath(list_file))
    found = []
    with open(list_file, encoding="utf-8") as f:
        for line in f:
            entry = line.strip()
            if not entry or entry.startswith("#"):
                continue
            found.append(Input(os.path.abspath(os.path.join(base, entry)), _given_name(entry, base)))
    return found


def find_inputs(paths, out_dir):
    """The files that `paths` name: files, folders searched for the mesh formats
    (leaving out `out_dir`), and list files. A file reached twice is kept once."""
    skip = os.path.realpath(out_dir)
    found = []
    for p in paths:
        if os.path.isdir(p):
            found += _walk(p, skip)
        elif os.path.isfile(p) and os.path.splitext(p)[1].lower() in LIST_EXTENSIONS:
            try:
                found += _listed(p)
            except (OSError, UnicodeDecodeError) as e:
                raise UsageError("can't read the list %s: %s" % (p, e))
        elif os.path.exists(p):
            found.append(Input(os.path.abspath(p), _given_name(p, os.getcwd())))
        else:
            raise UsageError("%s: no such file or folder" % p)
    seen, unique = set(), []
    for i in found:
        key = os.path.realpath(i.path)
        if key not in seen:
            seen.add(key)
            unique.append(i)
    return unique


def output_name(name, extension):
    """``dir/part.ply`` -> ``dir/part_fixed.off``; a leading dot doesn't start an extension."""
    head, tail = os.path.split(name)
    dot = tail.rfind(".")
    if dot > 0:
        tail = tail[:dot]
    return os.path.join(head, tail + "_fixed" + extension)


def sidecar_name(output):
    return output + ".json"


def find_collisions(inputs, extension):
    """Outputs that more than one input would be written to: {output: [inputs]}."""
    by_output = {}
    for i in inputs:
        by_output.setdefault(output_name(i.name, extension), []).append(i.path)
    return {o: paths for o, paths in by_output.items() if len(paths) > 1}
