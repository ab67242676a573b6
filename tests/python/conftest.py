"""Shared helpers of the trimend-batch tests: the program, the fake that crashes
or hangs on chosen inputs, a folder of mixed inputs, and batch runs."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
DATA = HERE.parent / "data"
FAKE = HERE / "fake_trimend.py"

# Collinear corners: every triangle is degenerate, so cleaning can't end clean.
FAILING_MESH = "OFF\n4 4 0\n0 0 0\n1 0 0\n2 0 0\n3 0 0\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 0 3 2\n"

# name in the folder -> (source in tests/data or text, status the batch records)
MIXED = {
    "tetrahedron.off": (DATA / "tetrahedron.off", "done"),
    "cube-shuffled.off": (DATA / "cube-shuffled.off", "done"),
    "parts/sphere.stl": (DATA / "sphere.stl", "done"),
    "parts/ply_ascii_double.ply": (DATA / "variants" / "ply_ascii_double.ply", "done"),
    "parts/fails.off": (FAILING_MESH, "failed"),
    "unreadable.off": ("this is no mesh\n", "error"),
    "parts/crash.off": ("FAKE crash\n", "crashed"),
    "hang.off": ("FAKE hang\n", "timeout"),
}


def program():
    exe = os.environ.get("TRIMEND_EXE")
    if not exe or not os.access(exe, os.X_OK):
        pytest.skip("TRIMEND_EXE does not name the built trimend program")
    return exe


def make_folder(root, files):
    for name, (source, _) in files.items():
        path = Path(root) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(source, Path):
            shutil.copyfile(source, path)
        else:
            path.write_text(source)
    return Path(root)


@pytest.fixture
def mixed(tmp_path):
    return make_folder(tmp_path / "in", MIXED)


def batch_env(fake=True, **extra):
    env = dict(os.environ)
    env["TRIMEND_EXE"] = program()
    if fake:
        env["TRIMEND_BATCH_COMMAND"] = "%s %s" % (sys.executable, FAKE)
    else:
        env.pop("TRIMEND_BATCH_COMMAND", None)
    env.update({k: str(v) for k, v in extra.items()})
    return env


def batch_command(*args):
    return [sys.executable, "-m", "trimend.batch", *map(str, args)]


def run_batch(*args, env=None, timeout=120):
    return subprocess.run(batch_command(*args), env=env or batch_env(), capture_output=True, text=True,
                          timeout=timeout)


def sidecars(out):
    """{input file name relative to its folder: sidecar record} under `out`."""
    found = {}
    for p in Path(out).rglob("*.json"):
        if p.name == "summary.json" or ".trimend-batch" in p.parts:
            continue
        found[str(p.relative_to(out))] = json.loads(p.read_text())
    return found


def final_files(out):
    """Every file under `out` but the scratch folder and the lock."""
    return sorted(str(p.relative_to(out)) for p in Path(out).rglob("*")
                  if p.is_file() and ".trimend-batch" not in p.parts and p.name != ".trimend-batch.lock")
