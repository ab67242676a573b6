"""Mesh repair and analysis kernels of Trimend on NumPy arrays.

Vertices are float64 arrays of shape ``(n, 3)``, triangles integer arrays of
shape ``(m, 3)`` with 0-based indices. Every function lets go of the GIL while
it works, so calls from several threads run at the same time. Results are
plain NumPy arrays and dicts.

Example
-------
>>> import trimend
>>> V, F = trimend.load("bunny.off", quiet=True)
>>> V2, F2, report = trimend.repair(V, F, quiet=True)
>>> report["final"]["checks_passed"]
True
>>> trimend.save("bunny_fixed.off", V2, F2, quiet=True)
"""

from . import _trimend
from ._trimend import Error

Error.__doc__ = """A fatal problem of the library (a file that cannot be read or written, a
failure inside a repair step). Argument problems raise ValueError instead."""

__all__ = [
    "Error",
    "load",
    "save",
    "repair",
    "tricross",
    "winding_sums",
    "strong_components",
    "slivermerge",
]

__version__ = "1.2"


def load(path, format=None, *, weld=True, weld_tolerance=0.0, quiet=False, on_message=None):
    """Read a mesh file as the ``trimend`` program reads it.

    Parameters
    ----------
    path : str or os.PathLike
        OFF, PLY, STL, OBJ, VRML 1.0/2.0, Inventor or a ``.tri``/``.ver`` pair
        (chosen by content, then by the name's extension).
    format : {"off", "ply", "stl", "obj", "wrl"}, optional
        Reader for content that does not name its format.
    weld : bool, default True
        Merge exactly coincident vertices where that joins boundary edges.
    weld_tolerance : float, default 0
        Greater than 0: also merge vertices closer than this.
    quiet : bool, default False
        Drop the reader's messages.
    on_message : callable(kind, text), optional
        Receives each message (see :func:`repair`). Default: the process's
        standard streams.

    Returns
    -------
    V : ndarray of float64, shape (n, 3)
    F : ndarray of int64, shape (m, 3)
        After the loading repairs (welding, non-manifold cuts, orientation),
        in the order :func:`repair` keeps, so ``repair(*load(p))`` does what
        the program does with ``p``.

    Raises
    ------
    trimend.Error
        The file cannot be opened or read.
    """
    return _trimend.load(_fspath(path), format, weld=weld, weld_tolerance=weld_tolerance, quiet=quiet,
                         on_message=on_message)


def save(path, V, F, format=None, *, quiet=False, on_message=None):
    """Write a mesh file as the ``trimend`` program writes its output.

    Parameters
    ----------
    path : str or os.PathLike
        The file is written under a temporary name and put in place when complete.
    V : array_like, shape (n, 3)
    F : array_like of int, shape (m, 3)
        0-based; triangles with a repeated corner are left out.
    format : {"off", "ply", "stl", "obj", "wrl", "fsmesh", "msh"}, optional
        Default: the one the name's extension says, else OFF.
    quiet : bool, default False
        Drop the writer's warnings.
    on_message : callable(kind, text), optional
        Receives each message (see :func:`repair`). Default: the process's
        standard streams.

    Raises
    ------
    ValueError
        Wrong shapes, values that are not finite, indices out of range, an
        unknown format.
    trimend.Error
        The file cannot be written (the target then stays as it was).
    """
    _trimend.save(_fspath(path), V, F, format, quiet=quiet, on_message=on_message)


def repair(V, F, *, second=None, quiet=False, on_message=None, on_progress=None, **options):
    """Repair a mesh as the ``trimend`` program does.

    Loading repairs, removal of all but the largest shells, hole filling,
    the optional steps asked for, the cleaning of self-intersections and
    degeneracies, outward orientation.

    Parameters
    ----------
    V : array_like, shape (n, 3)
        Vertex coordinates (converted to float64; must be finite).
    F : array_like of int, shape (m, 3)
        0-based vertex indices.
    second : tuple (V2, F2), optional
        A second surface placed behind the first (the program's second input),
        for the two-surface options.
    quiet : bool, default False
        Drop every message.
    on_message : callable(kind, text), optional
        Receives each message (``kind`` is "warning", "info" or "step"; the
        text ends with its newline). Default: the process's standard streams.
    on_progress : callable(text), optional
        Receives the progress line at most about ten times a second.
    **options
        The program's settings (default in brackets): ``epsilon_angle`` [0]
        (-a, degrees), ``shells_to_keep`` [1], ``join_overlapping`` [False],
        ``join_closest`` [False], ``remove_handles`` [False], ``remesh_steps``
        [0], ``target_vertices`` [0], ``smoothing_steps`` [0], ``clean``
        [True], ``intersection_test`` [False], ``weld`` [True],
        ``weld_tolerance`` [0], ``cut_outer_dist``, ``cut_inner_dist``,
        ``decouple_outer_out_dist``, ``decouple_outer_in_dist``,
        ``decouple_inner_in_dist``, ``fine_tune_in_dist``,
        ``fine_tune_out_dist`` [-1: off], ``fine_tune_substeps`` [-1],
        ``dilate_dist`` [0], ``threads`` [0: all cores].

    Returns
    -------
    V : ndarray of float64, shape (n', 3)
    F : ndarray of int64, shape (m', 3)
        The repaired mesh, in the order the program writes it.
    report : dict
        The report the program writes with ``--json`` (without ``output``):
        ``inputs``, ``steps``, ``final``, ``exit_status`` (0 clean, 3 cleaning
        failed; with ``intersection_test`` 0 when intersections were found,
        else 1), ``success``, ``seconds``.

    Raises
    ------
    ValueError
        Wrong shapes, values that are not finite, indices out of range,
        options out of range.
    TypeError
        An unknown option or one of the wrong type.
    trimend.Error
        Any other fatal problem of the repair.
    """
    return _trimend.repair(V, F, second=second, quiet=quiet, on_message=on_message, on_progress=on_progress,
                           **options)


def tricross(V, F, detect_only=False, first_only=False):
    """Exact self-intersections, and the mesh re-triangulated along them.

    Parameters
    ----------
    V : array_like, shape (n, 3)
    F : array_like of int, shape (m, 3)
        0-based.
    detect_only : bool, default False
        Only find the pairs; the returned mesh is then empty.
    first_only : bool, default False
        Stop at the first intersecting pair.

    Returns
    -------
    V2 : ndarray of float64, shape (n2, 3)
        ``V`` followed by the new vertices.
    F2 : ndarray of int64, shape (m2, 3)
        The triangles that take part in no intersection, in input order, then
        the new triangles of each intersecting one.
    pairs : ndarray of int64, shape (k, 2)
        The intersecting pairs of triangles of ``F``, 0-based.

    Triangles with repeated or collinear corners are left out of the search
    (one line on the process's standard error says how many).
    """
    return _trimend.tricross(V, F, detect_only, first_only)


def winding_sums(V, F, O, hierarchical=True):
    """Raw angle sums (generalized winding numbers times 4*pi) at query points.

    Parameters
    ----------
    V : array_like, shape (n, 3)
    F : array_like of int, shape (m, 3)
        0-based.
    O : array_like, shape (k, 3)
        Query points.
    hierarchical : bool, default True
        Use the bounding tree (else the direct sum over every triangle).

    Returns
    -------
    W : ndarray of float64, shape (k,)
        About 4*pi inside a closed outward surface, 0 outside.
    """
    return _trimend.winding_sums(V, F, O, hierarchical)


def strong_components(indptr, indices=None):
    """Strongly connected components of a directed graph.

    Parameters
    ----------
    indptr : array_like of int, shape (n + 1,), or a SciPy sparse matrix
        Compressed columns: vertex ``j`` has edges to ``indices[indptr[j]:indptr[j+1]]``.
        A square SciPy sparse matrix ``A`` stands for the graph with an edge
        ``j -> i`` for each stored entry ``A[i, j]``.
    indices : array_like of int, shape (nnz,)
        Needed unless ``indptr`` is a sparse matrix.

    Returns
    -------
    count : int
        The number of components.
    labels : ndarray of int64, shape (n,)
        0-based component of each vertex, numbered in order of completion.
    """
    if indices is None:
        if not hasattr(indptr, "tocsc"):
            raise TypeError("strong_components() needs indptr and indices, or a sparse matrix")
        if indptr.shape[0] != indptr.shape[1]:
            raise ValueError(f"the sparse matrix must be square, got shape {indptr.shape}")
        csc = indptr.tocsc()
        indptr, indices = csc.indptr, csc.indices
    return _trimend.strong_components(indptr, indices)


def slivermerge(V, F, eps=1.0000000116860974e-07):
    """Collapse triangles that are tiny against the size of the whole mesh.

    Parameters
    ----------
    V : array_like, shape (n, 3)
    F : array_like of int, shape (m, 3)
        0-based.
    eps : float, default 1e-7 (in single precision)
        A triangle whose area is below ``eps`` times the squared diagonal of
        the bounding box collapses; repeated until none does.

    Returns
    -------
    F2 : ndarray of int64, shape (m2, 3)
        The triangles that are left, in their order in ``F`` (vertices unchanged).
    """
    return _trimend.slivermerge(V, F, eps)


def _fspath(path):
    import os

    return os.fsdecode(os.fspath(path))
