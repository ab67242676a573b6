"""The four kernels of trimend against the Octave plug-ins on the same inputs:
the same values (indices 0-based here, 1-based there)."""

import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import trimend

DATA = Path(os.environ.get("TRIMEND_TEST_DATA", Path(__file__).resolve().parents[1] / "data"))
MEX = os.environ.get("TRIMEND_MEX_DIR", "")
OCTAVE = os.environ.get("TRIMEND_OCTAVE", "")


def octave(tmp_path, script, **arrays):
    """Runs `script` in Octave with each array loaded under its name (from a
    text file at full precision); returns the arrays the script saved with
    out(name, value)."""
    if not (OCTAVE and shutil.which(OCTAVE) and MEX and Path(MEX).is_dir()):
        pytest.skip("Octave or the MEX files are not available")
    lines = ["1;", "function out(name, v)", "  dlmwrite([name '.txt'], full(double(v)), 'precision', '%.17g');",
             "  dlmwrite([name '.size'], size(v));", "end"]
    for name, a in arrays.items():
        a = np.asarray(a, float)
        np.savetxt(tmp_path / f"{name}.txt", a.reshape(len(a), -1) if a.ndim else a.reshape(1, 1), fmt="%.17g")
        lines.append(f"{name} = load('{name}.txt');")
        if a.size == 0:
            lines.append(f"{name} = zeros({a.shape[0]}, {a.shape[1] if a.ndim > 1 else 1});")
    lines.append(script)
    (tmp_path / "run.m").write_text("\n".join(lines) + "\n")
    r = subprocess.run([OCTAVE, "--norc", "--no-gui", "--no-window-system", "--no-history", "--path", MEX, "run.m"],
                       cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    results = {}
    for f in tmp_path.glob("*.size"):
        shape = tuple(int(x) for x in np.loadtxt(f, delimiter=",", ndmin=1))
        txt = f.with_suffix(".txt")
        values = np.loadtxt(txt, delimiter=",", ndmin=2) if np.prod(shape) else np.zeros((0,))
        results[f.stem] = values.reshape(shape)
    return results


def crossing_mesh():
    """A closed cube with a second cube pushed through one corner."""
    V, F = trimend.load(DATA / "cube-shuffled.off")
    V2 = V * 0.8 + 0.5
    return np.vstack([V, V2]), np.vstack([F, F + len(V)])


@pytest.mark.parametrize("detect_only", [False, True])
def test_tricross_equals_the_plugin(tmp_path, detect_only):
    V, F = crossing_mesh()
    V2, F2, pairs = trimend.tricross(V, F, detect_only=detect_only)
    flag = "true" if detect_only else "false"
    got = octave(tmp_path, f"[V2, F2, IF] = tricross(V, F + 1, 'DetectOnly', {flag});"
                           "out('V2', V2); out('F2', F2); out('IF', IF);", V=V, F=F)
    assert len(pairs) > 0
    np.testing.assert_array_equal(pairs, got["IF"] - 1)
    if detect_only:
        assert V2.size == 0 and F2.size == 0
    else:
        np.testing.assert_array_equal(V2, got["V2"])
        np.testing.assert_array_equal(F2, got["F2"] - 1)


@pytest.mark.parametrize("hierarchical", [True, False])
def test_winding_sums_equal_the_plugin(tmp_path, hierarchical):
    V, F = trimend.load(DATA / "bunny.off")
    rng = np.random.default_rng(7)
    lo, hi = V.min(axis=0), V.max(axis=0)
    # enough points for the parallel evaluation, some of them far outside
    O = rng.uniform(lo - (hi - lo) * 0.3, hi + (hi - lo) * 0.3, size=(1500, 3))
    W = trimend.winding_sums(V, F, O, hierarchical=hierarchical)
    flag = "true" if hierarchical else "false"
    got = octave(tmp_path, f"W = wrapcount(V, F + 1, O, 'Hierarchical', {flag}); out('W', W);", V=V, F=F, O=O)
    assert W.shape == (len(O),)
    if hierarchical:
        np.testing.assert_array_equal(W, got["W"].ravel())
    else:
        # the direct sum adds from several threads at once: the order of the
        # additions, and with it the last bits, differ from run to run
        np.testing.assert_allclose(W, got["W"].ravel(), rtol=0, atol=1e-12)
    inside = W > 2 * np.pi
    assert 0 < inside.sum() < len(O)


def test_strong_components_equal_the_plugin(tmp_path):
    rng = np.random.default_rng(3)
    n = 300
    # a sparse random digraph with cycles of several sizes
    src = rng.integers(0, n, size=700)
    dst = rng.integers(0, n, size=700)
    sp = pytest.importorskip("scipy.sparse")
    A = sp.csc_matrix((np.ones(len(src)), (dst, src)), shape=(n, n))  # edge j -> i at A[i, j]
    count, labels = trimend.strong_components(A.indptr, A.indices)
    got = octave(tmp_path, "A = sparse(I + 1, J + 1, 1, n, n); [L, S] = graphlabel(A); out('L', L); out('S', S);",
                 I=dst.reshape(-1, 1), J=src.reshape(-1, 1), n=np.array([[n]]))
    np.testing.assert_array_equal(labels, got["L"].ravel() - 1)
    assert count == len(got["S"].ravel())
    # the sparse matrix itself gives the same
    count2, labels2 = trimend.strong_components(A.tocsr())
    assert count2 == count and np.array_equal(labels2, labels)


@pytest.mark.parametrize("eps", [1e-7, 1e-3])
def test_slivermerge_equals_the_plugin(tmp_path, eps):
    V, F = trimend.load(DATA / "bunny.off")
    # slivers: each fifth triangle's first corner moved almost onto the second
    V = V.copy()
    for t in F[::5]:
        V[t[0]] = V[t[1]] + (V[t[0]] - V[t[1]]) * 1e-4
    FF = trimend.slivermerge(V, F, eps)
    got = octave(tmp_path, "FF = slivermerge(V, F + 1, eps); out('FF', FF);", V=V, F=F, eps=np.array([[eps]]))
    assert len(FF) < len(F)
    np.testing.assert_array_equal(FF, got["FF"] - 1)
