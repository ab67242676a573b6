"""A batch stopped part-way (Ctrl-C, then kill -9) and run again ends with the
same results as a batch that ran through, and never leaves a partial file
under a final name."""

import json
import os
import signal
import subprocess
import time

import psutil

from conftest import DATA, batch_command, batch_env, final_files, make_folder, run_batch, sidecars

SOURCES = ["tetrahedron.off", "cube-shuffled.off", "sphere.stl", "double-torus-example.off", "long-box.off",
           "bunny.off"]
COPIES = 3  # 18 files at FAKE_DELAY each on 2 workers


def folder_of(root):
    files = {"copy%d/%s" % (k, s): (DATA / s, "done") for s in SOURCES for k in range(COPIES)}
    return make_folder(root / "in", files)


def start(folder, out):
    env = batch_env(FAKE_DELAY=0.3)
    # its own session: a signal to the group reaches the batch as Ctrl-C on a terminal would
    return subprocess.Popen(batch_command(folder, "--out", out, "--workers", 2), env=env, start_new_session=True,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def wait_for_results(out, n, proc, limit=60):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if len(sidecars(out)) >= n:
            return
        assert proc.poll() is None, proc.communicate()
        time.sleep(0.05)
    raise AssertionError("no %d results after %d s" % (n, limit))


def assert_consistent(out):
    """Every sidecar under a final name is whole and its output complete."""
    for name, rec in sidecars(out).items():
        assert rec["status"] == "done", rec
        assert os.path.getsize(out / rec["output"]) == rec["output_size"]
    for name in final_files(out):
        if name.endswith("_fixed.off"):
            # an output without its sidecar is possible (stopped between the two
            # renames), a partial one is not: the program's own size check
            text = (out / name).read_text()
            counts = text.split("\n")[1].split()
            assert len(text.strip().split("\n")) == 2 + int(counts[0]) + int(counts[1]), name


def leftovers(out, session):
    """Processes of the batch's session (workers) or working on its files (repairs)."""
    found = []
    for p in psutil.process_iter(["cmdline"]):
        try:
            mine = os.getsid(p.pid) == session
        except OSError:
            continue
        if mine or any(str(out) in a for a in (p.info["cmdline"] or ())):
            found.append(p)
    return found


def test_interrupted_batch_resumes_to_the_same_results(tmp_path):
    folder = folder_of(tmp_path)
    out = tmp_path / "out"

    proc = start(folder, out)
    try:
        wait_for_results(out, 3, proc)
        os.killpg(proc.pid, signal.SIGINT)
        _, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
    assert proc.returncode == 130, err
    assert "interrupted after" in err
    first = len(sidecars(out))
    assert 3 <= first < len(SOURCES) * COPIES
    assert_consistent(out)

    proc = start(folder, out)
    try:
        wait_for_results(out, first + 3, proc)
        proc.kill()
        proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
    assert_consistent(out)
    # the workers and repairs of the killed batch go away by themselves
    end = time.monotonic() + 30
    while leftovers(out, proc.pid) and time.monotonic() < end:
        time.sleep(0.2)
    assert not leftovers(out, proc.pid)
    assert len(sidecars(out)) < len(SOURCES) * COPIES

    r = run_batch(folder, "--out", out, "--workers", 2)
    assert r.returncode == 0, r.stderr
    reference = tmp_path / "reference"
    r = run_batch(folder, "--out", reference, "--workers", 2)
    assert r.returncode == 0, r.stderr

    assert final_files(out) == final_files(reference)
    for name in final_files(reference):
        if name.endswith("_fixed.off"):
            assert (out / name).read_bytes() == (reference / name).read_bytes(), name
    resumed, whole = sidecars(out), sidecars(reference)
    for name, rec in whole.items():
        assert (resumed[name]["status"], resumed[name]["report"]["final"]) == (rec["status"], rec["report"]["final"])
    rows = json.loads((out / "summary.json").read_text())["rows"]
    assert len(rows) == len(SOURCES) * COPIES and all(r["status"] == "done" for r in rows)
