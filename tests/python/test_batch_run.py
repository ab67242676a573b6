"""Batches over a folder of good and bad inputs: the statuses recorded, the
summary, and reruns that skip what is done and redo what changed."""

import csv
import json
import os
import shutil
import subprocess

import pytest

from conftest import DATA, MIXED, batch_env, final_files, make_folder, program, run_batch, sidecars

OPTIONS = ["--ply", "--ascii"]
HANG_LIMIT = 2


def sidecar_of(name):
    stem, _ = os.path.splitext(name)
    return stem + "_fixed.ply.json"


def output_of(name):
    return os.path.splitext(name)[0] + "_fixed.ply"


@pytest.fixture(scope="module")
def first_run(tmp_path_factory):
    root = tmp_path_factory.mktemp("first")
    folder = make_folder(root / "in", MIXED)
    out = root / "out"
    # three files a task: a crash or a hang costs only its own file
    r = run_batch(folder, "--out", out, "--workers", 2, "--timeout", HANG_LIMIT, "--files-per-task", 3, *OPTIONS)
    return folder, out, r


def copy_run(first_run, tmp_path):
    """The first run's inputs and results in a folder of this test's own."""
    folder, out, _ = first_run
    shutil.copytree(folder, tmp_path / "in")
    shutil.copytree(out, tmp_path / "out")
    return tmp_path / "in", tmp_path / "out"


def test_each_input_gets_its_status(first_run):
    folder, out, r = first_run
    assert r.returncode == 1, r.stderr
    found = sidecars(out)
    assert sorted(found) == sorted(sidecar_of(n) for n in MIXED)
    for name, (_, status) in MIXED.items():
        rec = found[sidecar_of(name)]
        assert rec["status"] == status, (name, rec)
        st = os.stat(folder / name)
        assert (rec["input"], rec["size"], rec["mtime_ns"]) == (str(folder / name), st.st_size, st.st_mtime_ns)
        assert rec["options"] == OPTIONS and rec["worker"].startswith("tcp://")
        written = out / output_of(name)
        assert written.exists() == (status in ("done", "failed")), name
        assert (rec["output"] is not None) == written.exists()
    by = {n: found[sidecar_of(n)] for n in MIXED}
    assert by["parts/crash.off"]["signal"] == 11 and "SIGSEGV" in by["parts/crash.off"]["error"]
    assert by["hang.off"]["error"] == "no result after %d s; stopped" % HANG_LIMIT
    assert HANG_LIMIT <= by["hang.off"]["seconds"] < HANG_LIMIT + 20
    assert "not a mesh file in a known format" in by["unreadable.off"]["error"]
    assert by["unreadable.off"]["exit_status"] == 255
    assert by["parts/fails.off"]["exit_status"] == 3 and by["parts/fails.off"]["error"] == "Trimend failed!"
    assert by["parts/fails.off"]["report"]["success"] is False
    assert by["tetrahedron.off"]["report"]["final"]["checks_passed"] is True


def test_outputs_are_what_the_program_writes(first_run, tmp_path):
    folder, out, _ = first_run
    for name, (_, status) in MIXED.items():
        if status not in ("done", "failed"):
            continue
        direct = tmp_path / "direct.ply"
        r = subprocess.run([program(), str(folder / name), *OPTIONS, "-q", "-o", str(direct)], cwd=tmp_path,
                           capture_output=True)
        assert r.returncode == (0 if status == "done" else 3)
        assert (out / output_of(name)).read_bytes() == direct.read_bytes(), name


def test_only_complete_results_under_final_names(first_run):
    _, out, _ = first_run
    expected = {"summary.json", "summary.csv", "report.html"}
    for name, (_, status) in MIXED.items():
        expected.add(sidecar_of(name))
        if status in ("done", "failed"):
            expected.add(output_of(name))
    assert set(final_files(out)) == expected
    assert not (out / ".trimend-batch").exists()


def test_summary_has_a_row_per_file(first_run):
    folder, out, r = first_run
    summary = json.loads((out / "summary.json").read_text())
    assert summary["counts"] == {"done": 4, "failed": 1, "error": 1, "crashed": 1, "timeout": 1}
    assert summary["files"] == len(MIXED) and summary["skipped"] == 0
    assert summary["slowest"][0]["input"] == str(folder / "hang.off")
    with open(out / "summary.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    assert sorted(row["input"] for row in rows) == sorted(str(folder / n) for n in MIXED)
    assert {row["input"]: row["status"] for row in rows} == {str(folder / n): s for n, (_, s) in MIXED.items()}
    tetra = next(row for row in rows if row["input"].endswith("tetrahedron.off"))
    assert (tetra["triangles_in"], tetra["triangles_out"], tetra["checks_passed"]) == ("4", "4", "True")
    # the terminal table
    for status, n in summary["counts"].items():
        assert any(line.split() == [status, str(n)] for line in r.stdout.splitlines()), r.stdout


def sidecar_times(out):
    return {name: os.stat(out / name).st_mtime_ns for name in sidecars(out)}


def test_rerun_skips_everything_recorded(first_run, tmp_path):
    folder, out = copy_run(first_run, tmp_path)
    before = sidecar_times(out)
    r = run_batch(folder, "--out", out, "--workers", 2, "--keep-errors", *OPTIONS)
    assert r.returncode == 1, r.stderr
    assert "8 of 8 files done in an earlier run are skipped" in r.stderr
    assert sidecar_times(out) == before
    summary = json.loads((out / "summary.json").read_text())
    assert summary["skipped"] == len(MIXED) and all(row["skipped"] for row in summary["rows"])
    assert summary["counts"]["timeout"] == 1


def test_rerun_redoes_what_changed(first_run, tmp_path):
    folder, out = copy_run(first_run, tmp_path)
    before = sidecar_times(out)
    os.remove(out / output_of("tetrahedron.off"))
    st = os.stat(folder / "cube-shuffled.off")
    os.utime(folder / "cube-shuffled.off", ns=(st.st_atime_ns, st.st_mtime_ns + 1000))
    # a good file replaced by a broken one: its old output must go
    (folder / "parts" / "sphere.stl").write_text("this is no mesh\n")
    r = run_batch(folder, "--out", out, "--workers", 2, "--timeout", 1, *OPTIONS)
    assert r.returncode == 1, r.stderr
    after = sidecar_times(out)
    redone = {n for n in MIXED if after[sidecar_of(n)] != before[sidecar_of(n)]}
    # what changed, and what has no finished result (tried again by default)
    assert redone == {"tetrahedron.off", "cube-shuffled.off", "parts/sphere.stl", "unreadable.off",
                      "parts/crash.off", "hang.off"}
    assert (out / output_of("tetrahedron.off")).exists()
    assert sidecars(out)[sidecar_of("parts/sphere.stl")]["status"] == "error"
    assert not (out / output_of("parts/sphere.stl")).exists()
    assert json.loads((out / "summary.json").read_text())["skipped"] == 2


def test_other_options_redo_every_file(first_run, tmp_path):
    folder, out = copy_run(first_run, tmp_path)
    before = sidecar_times(out)
    r = run_batch(folder, "--out", out, "--workers", 2, "--timeout", 1, "--ply", "--keep-errors")
    assert r.returncode == 1, r.stderr
    after = sidecars(out)
    assert all(after[s]["options"] == ["--ply"] for s in before)
    assert all(os.stat(out / s).st_mtime_ns != t for s, t in before.items())
    # binary now
    assert (out / output_of("tetrahedron.off")).read_bytes().startswith(b"ply\nformat binary_little_endian")


def test_inputs_sharing_an_output_name_are_refused_before_the_run(tmp_path):
    folder = tmp_path / "in"
    make_folder(folder, {"part.off": (MIXED["tetrahedron.off"][0], ""),
                         "part.ply": (MIXED["parts/ply_ascii_double.ply"][0], ""),
                         "sub/part.off": (MIXED["tetrahedron.off"][0], "")})
    r = run_batch(folder, "--out", tmp_path / "out", env=batch_env())
    assert r.returncode == 2
    assert "1 output names would be written by more than one input" in r.stderr
    assert "part_fixed.off <- %s, %s" % (folder / "part.off", folder / "part.ply") in r.stderr
    assert not (tmp_path / "out").exists()


def bunnies(path, copies):
    """`copies` bunnies side by side in one OFF file: a big input for its bytes."""
    lines = (DATA / "bunny.off").read_text().split("\n")
    nv, nf = map(int, lines[1].split()[:2])
    verts = [list(map(float, l.split()[:3])) for l in lines[2:2 + nv]]
    faces = [list(map(int, l.split()[1:4])) for l in lines[2 + nv:2 + nv + nf]]
    out = ["OFF", "%d %d 0" % (nv * copies, nf * copies)]
    for k in range(copies):
        out += ["%f %f %f" % (x + 0.5 * k, y, z) for x, y, z in verts]
    for k in range(copies):
        out += ["3 %d %d %d" % tuple(i + k * nv for i in f) for f in faces]
    path.write_text("\n".join(out) + "\n")


def test_memory_limit_costs_only_the_file_that_exceeds_it(tmp_path):
    folder = make_folder(tmp_path / "in", {"tetrahedron.off": (DATA / "tetrahedron.off", ""),
                                           "cow.off": (DATA / "cow.off", "")})
    bunnies(folder / "big.off", 24)
    out = tmp_path / "out"
    r = run_batch(folder, "--out", out, "--workers", 2, "--memory-limit", 24, "--program", program(),
                  env=batch_env(fake=False))
    assert r.returncode == 1, r.stderr
    found = sidecars(out)
    assert found["big_fixed.off.json"]["status"] == "error"
    assert found["big_fixed.off.json"]["error"] == "Not enough memory"
    assert found["cow_fixed.off.json"]["status"] == "done"
    assert found["tetrahedron_fixed.off.json"]["status"] == "done"


def test_a_task_that_raises_is_an_error_row_and_the_rest_go_on(tmp_path):
    folder = make_folder(tmp_path / "in", {"tetrahedron.off": (DATA / "tetrahedron.off", ""),
                                           "parts/cube.off": (DATA / "cube-shuffled.off", "")})
    out = tmp_path / "out"
    out.mkdir()
    (out / "parts").write_text("a file where the results' folder should be\n")
    r = run_batch(folder, "--out", out, "--workers", 2)
    assert r.returncode == 1, r.stderr
    rows = {row["input"]: row for row in json.loads((out / "summary.json").read_text())["rows"]}
    assert rows[str(folder / "tetrahedron.off")]["status"] == "done"
    cube = rows[str(folder / "parts" / "cube.off")]
    assert cube["status"] == "error" and cube["error"].startswith(("FileExistsError", "NotADirectoryError")), cube


# One task holds the three files (three a task, or grouped by size by
# default); files run largest first, so a padded killer runs before the others.
@pytest.mark.parametrize("grouping, killer_padding", [(("--files-per-task", 3), 0), ((), 5000)],
                         ids=["killer-last", "killer-first"])
def test_a_file_that_kills_its_worker_costs_only_that_file(tmp_path, grouping, killer_padding):
    folder = make_folder(tmp_path / "in", {"tetrahedron.off": (DATA / "tetrahedron.off", ""),
                                           "cube.off": (DATA / "cube-shuffled.off", ""),
                                           "killer.off": ("FAKE killworker\n" + "#" * killer_padding + "\n", "")})
    out = tmp_path / "out"
    # Dask gives up on a task after its second worker died; the files of the
    # group not done by then go again alone
    r = run_batch(folder, "--out", out, "--workers", 1, *grouping,
                  env=batch_env(DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES=1))
    assert r.returncode == 1, r.stderr
    found = sidecars(out)
    assert found["killer_fixed.off.json"]["status"] == "crashed"
    assert "worker died" in found["killer_fixed.off.json"]["error"]
    # the other files keep their results
    assert found["cube_fixed.off.json"]["status"] == "done"
    assert found["tetrahedron_fixed.off.json"]["status"] == "done"
    assert (out / "cube_fixed.off").exists() and (out / "tetrahedron_fixed.off").exists()
