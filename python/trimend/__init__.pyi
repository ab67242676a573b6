from os import PathLike
from typing import Any, Callable, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

_Path = Union[str, PathLike[str]]
_Vertices = npt.NDArray[np.float64]
_Indices = npt.NDArray[np.int64]

class Error(RuntimeError): ...

def load(
    path: _Path,
    format: Optional[str] = ...,
    *,
    weld: bool = ...,
    weld_tolerance: float = ...,
    quiet: bool = ...,
    on_message: Optional[Callable[[str, str], Any]] = ...,
) -> Tuple[_Vertices, _Indices]: ...
def save(
    path: _Path,
    V: npt.ArrayLike,
    F: npt.ArrayLike,
    format: Optional[str] = ...,
    *,
    quiet: bool = ...,
    on_message: Optional[Callable[[str, str], Any]] = ...,
) -> None: ...
def repair(
    V: npt.ArrayLike,
    F: npt.ArrayLike,
    *,
    second: Optional[Tuple[npt.ArrayLike, npt.ArrayLike]] = ...,
    quiet: bool = ...,
    on_message: Optional[Callable[[str, str], Any]] = ...,
    on_progress: Optional[Callable[[str], Any]] = ...,
    epsilon_angle: float = ...,
    shells_to_keep: int = ...,
    join_overlapping: bool = ...,
    join_closest: bool = ...,
    remove_handles: bool = ...,
    remesh_steps: int = ...,
    target_vertices: int = ...,
    smoothing_steps: int = ...,
    clean: bool = ...,
    intersection_test: bool = ...,
    weld: bool = ...,
    weld_tolerance: float = ...,
    cut_outer_dist: float = ...,
    cut_inner_dist: float = ...,
    decouple_outer_out_dist: float = ...,
    decouple_outer_in_dist: float = ...,
    decouple_inner_in_dist: float = ...,
    dilate_dist: float = ...,
    fine_tune_in_dist: float = ...,
    fine_tune_out_dist: float = ...,
    fine_tune_substeps: int = ...,
    threads: int = ...,
) -> Tuple[_Vertices, _Indices, dict[str, Any]]: ...
def tricross(
    V: npt.ArrayLike, F: npt.ArrayLike, detect_only: bool = ..., first_only: bool = ...
) -> Tuple[_Vertices, _Indices, _Indices]: ...
def winding_sums(
    V: npt.ArrayLike, F: npt.ArrayLike, O: npt.ArrayLike, hierarchical: bool = ...
) -> npt.NDArray[np.float64]: ...
def strong_components(indptr: Any, indices: Optional[npt.ArrayLike] = ...) -> Tuple[int, _Indices]: ...
def slivermerge(V: npt.ArrayLike, F: npt.ArrayLike, eps: float = ...) -> _Indices: ...
