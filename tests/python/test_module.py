"""trimend.repair, load and save against the program, the independent checker
and themselves: same results, argument errors, threads, callbacks."""

import concurrent.futures
import json
import os
import pickle
import subprocess
from collections import Counter
from pathlib import Path

import numpy as np
import pytest

import trimend

DATA = Path(os.environ.get("TRIMEND_TEST_DATA", Path(__file__).resolve().parents[1] / "data"))
EXE = os.environ.get("TRIMEND_EXE")
CHECKER = os.environ.get("TRIMEND_MESH_CHECK")

# the shared meshes: holes, several shells, handles, an STL soup
MESHES = ["bunny.off", "cow.off", "blobby_3cc.off", "mech-holes-shark.off", "sphere.stl", "double-torus-example.off"]

TETRA_V = [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]]
TETRA_F = [[0, 2, 1], [0, 1, 3], [1, 2, 3], [0, 3, 2]]


def run_program(tmp_path, name, *options):
    """The program on a copy of a test mesh: (output bytes, JSON report)."""
    if not EXE:
        pytest.skip("TRIMEND_EXE is not set")
    out = tmp_path / "prog_out.off"
    rep = tmp_path / "prog.json"
    r = subprocess.run([EXE, str(DATA / name), "-q", "-o", str(out), "--json", str(rep), *options],
                       cwd=tmp_path, capture_output=True, text=True)
    assert r.returncode in (0, 3), r.stderr
    return out.read_bytes(), json.loads(rep.read_text())


def without_seconds(steps):
    return [{k: v for k, v in s.items() if k != "seconds"} for s in steps]


def directed_edges(F):
    return Counter((int(a), int(b)) for t in F for a, b in ((t[0], t[1]), (t[1], t[2]), (t[2], t[0])))


def assert_closed_and_oriented(V, F):
    """Each edge once in each direction: closed, manifold along edges, oriented."""
    e = directed_edges(F)
    assert all(n == 1 for n in e.values()), "an edge is used twice in one direction"
    assert all((b, a) in e for (a, b) in e), "a boundary edge is left"
    assert F.min() >= 0 and F.max() < len(V)


@pytest.mark.parametrize("name", MESHES)
def test_repair_matches_the_program(tmp_path, name):
    program_bytes, program_report = run_program(tmp_path, name)
    V, F = trimend.load(DATA / name)
    V2, F2, report = trimend.repair(V, F, quiet=True)

    assert report["final"] == program_report["final"]
    assert without_seconds(report["steps"]) == without_seconds(program_report["steps"][:-1])  # no "save"
    assert report["exit_status"] == program_report["exit_status"]
    assert (len(V2), len(F2)) == (report["final"]["vertices"], report["final"]["triangles"])
    # written as the program writes: the same file
    trimend.save(tmp_path / "lib_out.off", V2, F2)
    assert (tmp_path / "lib_out.off").read_bytes() == program_bytes


@pytest.mark.parametrize("name", ["bunny.off", "mech-holes-shark.off", "blobby_3cc.off"])
def test_repaired_arrays_pass_the_independent_checks(tmp_path, name):
    V, F = trimend.load(DATA / name)
    V2, F2, report = trimend.repair(V, F, quiet=True)
    assert report["final"]["checks_passed"]
    assert V2.dtype == np.float64 and V2.shape[1] == 3 and np.issubdtype(F2.dtype, np.integer)
    assert_closed_and_oriented(V2, F2)
    # the exact search of the tricross core finds no crossing pair
    _, _, pairs = trimend.tricross(V2, F2, detect_only=True)
    assert pairs.shape == (0, 2)
    # and the CGAL checker of the test suite agrees
    if CHECKER:
        trimend.save(tmp_path / "fixed.off", V2, F2)
        r = subprocess.run([CHECKER, str(tmp_path / "fixed.off"), "1"], capture_output=True, text=True)
        assert r.returncode == 0, r.stdout + r.stderr


# (options as keywords, the program's options): the same result either way
OPTION_SETS = [
    ({"clean": False}, ["--no-clean"]),
    ({"epsilon_angle": 1.0}, ["-a", "1"]),
    ({"shells_to_keep": 2}, ["--shells", "2"]),
    ({"smoothing_steps": 2}, ["--smooth", "2"]),
    ({"remesh_steps": 1}, ["-u", "1"]),
    ({"weld": False}, ["--no-weld"]),
]


@pytest.mark.parametrize("kw,options", OPTION_SETS, ids=[o[1][0] for o in OPTION_SETS])
def test_options_do_what_the_program_options_do(tmp_path, kw, options):
    program_bytes, program_report = run_program(tmp_path, "blobby_3cc.off", *options)
    V, F = trimend.load(DATA / "blobby_3cc.off", weld=kw.get("weld", True))
    V2, F2, report = trimend.repair(V, F, quiet=True, **kw)
    assert report["final"] == program_report["final"]
    trimend.save(tmp_path / "lib_out.off", V2, F2)
    assert (tmp_path / "lib_out.off").read_bytes() == program_bytes


def crossing_tetrahedra():
    """Two tetrahedra, the second pushed into the first."""
    V = np.array(TETRA_V + [[x + 0.2, y + 0.2, z + 0.2] for x, y, z in TETRA_V], float)
    F = np.array(TETRA_F + [[a + 4, b + 4, c + 4] for a, b, c in TETRA_F])
    return V, F


def program_status(tmp_path, files, *options):
    if not EXE:
        pytest.skip("TRIMEND_EXE is not set")
    r = subprocess.run([EXE, *map(str, files), "-q", *options], cwd=tmp_path, capture_output=True, text=True)
    return r.returncode


@pytest.mark.parametrize("crossing", [True, False])
def test_intersection_test_status_is_the_programs(tmp_path, crossing):
    V, F = crossing_tetrahedra()
    if not crossing:
        V, F = V[:4], F[:4]
    trimend.save(tmp_path / "in.off", V, F)
    options = dict(intersection_test=True, clean=False, shells_to_keep=2)
    _, _, report = trimend.repair(V, F, quiet=True, **options)
    assert report["exit_status"] == (0 if crossing else 1)
    assert report["exit_status"] == program_status(tmp_path, ["in.off"], "--intersect", "--no-clean", "--shells", "2")


def test_two_surfaces_go_in_as_the_two_program_inputs(tmp_path):
    V, F = trimend.load(DATA / "tetrahedron.off", quiet=True)
    outer = V * 3 - 1
    trimend.save(tmp_path / "inner.off", V, F)
    trimend.save(tmp_path / "outer.off", outer, F)
    program_status(tmp_path, ["outer.off", "inner.off"], "--shells", "2", "--json", "prog.json", "-o", "out")
    program = json.loads((tmp_path / "prog.json").read_text())
    _, F2, report = trimend.repair(outer, F, second=(V, F), shells_to_keep=2, quiet=True)
    assert len(report["inputs"]) == 2
    assert report["final"] == program["final"]
    assert without_seconds(report["steps"]) == without_seconds(program["steps"][:-1])


def test_load_save_round_trip_and_formats(tmp_path):
    V, F = trimend.load(DATA / "bunny.off")
    for ext in ["off", "ply", "stl", "obj"]:
        path = tmp_path / f"b.{ext}"
        trimend.save(path, V, F)
        V2, F2 = trimend.load(path)
        assert len(F2) == len(F), ext
        # text formats and PLY keep single precision
        assert np.allclose(np.sort(V2, axis=0), np.sort(V, axis=0), atol=1e-5), ext
    trimend.save(tmp_path / "named", V, F, format="ply")
    assert (tmp_path / "named").read_bytes().startswith(b"ply")


def test_results_are_plain_arrays_that_pickle():
    V2, F2, report = trimend.repair(TETRA_V, TETRA_F, quiet=True)
    V3, F3, r3 = pickle.loads(pickle.dumps((V2, F2, report)))
    assert type(V3) is np.ndarray and np.array_equal(V3, V2) and np.array_equal(F3, F2) and r3 == report


def bad(V=TETRA_V, F=TETRA_F, **kw):
    return (trimend.repair, (V, F), dict(quiet=True, **kw))


ARGUMENT_ERRORS = [
    # (call, exception, words the message must hold)
    (bad(V=[[0, 0], [1, 0], [0, 1]]), ValueError, "V must be an (n, 3)"),
    (bad(V=np.zeros((2, 2, 3))), ValueError, "V must be an (n, 3)"),
    (bad(V=[[0, 0, 0], [1, 0, np.nan], [0, 1, 0], [0, 0, 1]]), ValueError, "V: row 1"),
    (bad(V=[[0, 0, 0], [1, 0, 0], [0, np.inf, 0], [0, 0, 1]]), ValueError, "not finite"),
    (bad(V=[["a", "b", "c"]] * 4), ValueError, "V must be"),
    (bad(F=[[0, 1, 2, 3]]), ValueError, "F must be an (m, 3)"),
    (bad(F=[[0, 1, 4]]), ValueError, "F: row 0 has index 4"),
    (bad(F=[[0, 1, 2], [0, -1, 2]]), ValueError, "F: row 1 has index -1"),
    (bad(F=[[0.0, 1.5, 2.0]]), ValueError, "F must be an (m, 3) array of integers"),
    (bad(F=np.array([[0, 1, 2**40]])), ValueError, "outside 0 .. 3"),
    (bad(shells_to_keep=0), ValueError, "shellsToKeep"),
    (bad(epsilon_angle=3.0), ValueError, "epsilonAngle"),
    (bad(remesh_steps=10001), ValueError, "remeshSteps"),
    (bad(target_vertices=401), ValueError, "targetVertices"),
    (bad(weld_tolerance=-1.0), ValueError, "weldTolerance"),
    (bad(dilate_dist=float("nan")), ValueError, "dilateDist"),
    (bad(fine_tune_in_dist=0.5), ValueError, "fineTuneSubsteps"),
    (bad(shells=2), TypeError, "unexpected keyword argument 'shells'"),
    (bad(remesh_steps=1.5), TypeError, "remesh_steps must be an int"),
    (bad(second=([[0, 0, 0]], [[0, 0, 1]])), ValueError, "second[1]: row 0 has index 1"),
    ((trimend.save, ("x.off", TETRA_V, TETRA_F, "tri"), {}), ValueError, "format"),
    ((trimend.load, (DATA / "tetrahedron.off", "xyz"), {}), ValueError, "format"),
    ((trimend.winding_sums, (TETRA_V, TETRA_F, [[0, 0]]), {}), ValueError, "O must be an (n, 3)"),
    ((trimend.winding_sums, (TETRA_V, TETRA_F, [[0, 0, np.nan]]), {}), ValueError, "O: row 0"),
    ((trimend.tricross, (TETRA_V, [[0, 1, 9]]), {}), ValueError, "F: row 0 has index 9"),
    ((trimend.slivermerge, (TETRA_V, TETRA_F, -1.0), {}), ValueError, "eps"),
    ((trimend.strong_components, ([0, 2, 1], [0, 1]), {}), ValueError, "malformed"),
    ((trimend.strong_components, ([0, 1], [5]), {}), ValueError, "malformed"),
    ((trimend.strong_components, ([[0, 1]], [0]), {}), ValueError, "indptr must be a 1-D"),
    ((trimend.strong_components, ([0, 1],), {}), TypeError, "sparse matrix"),
]


@pytest.mark.parametrize("call,exc,words", ARGUMENT_ERRORS, ids=[c[2] for c in ARGUMENT_ERRORS])
def test_argument_errors(tmp_path, call, exc, words):
    fn, args, kw = call
    os.chdir(tmp_path)
    with pytest.raises(exc) as e:
        fn(*args, **kw)
    assert words in str(e.value)


def test_fatal_errors_raise_and_leave_the_library_usable(tmp_path):
    broken = tmp_path / "broken.off"
    broken.write_text("OFF\n4 2 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 1 2\n3 0 1 7\n")
    for path, words in [(broken, "Invalid index at face 1"), (tmp_path / "missing.off", "Can't open file"),
                        (tmp_path, "is a directory")]:
        with pytest.raises(trimend.Error) as e:
            trimend.load(path)
        assert words in str(e.value)
        assert not str(e.value).startswith("\n")
    # the same thread goes on as before: messages, progress, results
    V, F = trimend.load(DATA / "tetrahedron.off", quiet=True)
    assert trimend.repair(V, F, quiet=True)[2]["exit_status"] == 0
    with pytest.raises(trimend.Error):
        trimend.save(tmp_path / "no" / "such" / "dir.off", V, F)


def test_messages_and_progress_go_to_the_callbacks(capfd):
    loading = []
    V, F = trimend.load(DATA / "bunny.off", on_message=lambda kind, text: loading.append((kind, text)))
    assert loading == [("info", "INFO- Loaded 1839 vertices and 3674 faces.\n")]
    # without a callback: the program's streams
    trimend.load(DATA / "bunny.off")
    assert capfd.readouterr().out == "INFO- Loaded 1839 vertices and 3674 faces.\n"
    messages, progress = [], []
    trimend.repair(V, F, on_message=lambda kind, text: messages.append((kind, text)), on_progress=progress.append)
    out, err = capfd.readouterr()
    assert out == "" and err == ""
    assert ("info", "INFO- Loaded 1839 vertices and 3674 faces.\n") in messages
    assert ("step", "Cleaning intersections, degeneracies ...\n") in messages
    assert progress and len(progress) < 200, "progress is drawn a few times a second, not per call"
    # quiet: nothing at all
    messages.clear()
    trimend.repair(V, F, quiet=True, on_message=lambda k, t: messages.append(t))
    assert messages == []


def test_an_exception_in_a_callback_ends_the_call_and_nothing_else():
    V, F = trimend.load(DATA / "bunny.off")

    def stop(kind, text):
        if "Cleaning" in text:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        trimend.repair(V, F, on_message=stop)
    assert trimend.repair(V, F, quiet=True)[2]["final"]["checks_passed"]


def test_repairs_on_several_threads_equal_serial_ones():
    meshes = [trimend.load(DATA / n) for n in ["bunny.off", "blobby_3cc.off", "mech-holes-shark.off", "cow.off"]]
    # different settings side by side, two of them with another angle tolerance
    jobs = [(m, kw) for m in meshes for kw in ({}, {"epsilon_angle": 1.0}, {"smoothing_steps": 1})]

    def run(job):
        (V, F), kw = job
        V2, F2, report = trimend.repair(V, F, quiet=True, **kw)
        return V2, F2, report["final"], without_seconds(report["steps"])

    serial = [run(j) for j in jobs]
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        threaded = list(pool.map(run, jobs * 2))
    for k, (a, b) in enumerate(zip(serial * 2, threaded)):
        assert np.array_equal(a[0], b[0]) and np.array_equal(a[1], b[1]), f"job {k}"
        assert a[2:] == b[2:], f"job {k}"


def test_the_package_is_complete():
    pkg = Path(trimend.__file__).parent
    assert (pkg / "__init__.pyi").is_file() and (pkg / "py.typed").is_file()
    program = pkg / "bin" / "trimend"
    assert program.is_file() and os.access(program, os.X_OK)
    for name in trimend.__all__:
        assert getattr(trimend, name).__doc__, name
