// Collapse of triangles that are tiny against the size of the whole mesh.
//
// Usage:
//   zel::MatrixXd V; zel::MatrixXi F; double eps; std::string err;
//   if (!slivermerge::check_slivermerge_args(nargs, views, V, F, eps, &err)) report(err);
//   zel::MatrixXi FF;
//   slivermerge::merge_small_triangles(V, F, eps, FF);   // FF: kept rows, 0-based
#pragma once

#include "zel/matrix.h"

#include <Eigen/Core>

#include <cstddef>
#include <string>

namespace slivermerge {

/// Single-precision 1e-7 widened to double: 1.0000000116860974e-7.
constexpr double kDefaultEps = double(1e-7f);

/// Diagonal of the axis-aligned bounding box of all rows of V; 0 when V is empty.
double box_diagonal(const zel::MatrixXd& V);

/// l(f, k) = length of the side of face f opposite corner k.
zel::MatrixXd side_lengths(const zel::MatrixXd& V, const zel::MatrixXi& F);

/// Twice the area of each face from its side lengths (Heron); NaN for a flat
/// face whose product comes out negative.
Eigen::VectorXd heron_double_areas(const zel::MatrixXd& l);

/// Repeats passes until one merges nothing. In a pass, each face whose double
/// area is below 2 * eps * bbd^2 merges the corner opposite its longest side into
/// the far end of its shortest side; then faces with a repeated index are
/// dropped. F must be #F x 3 with indices in 0..#V-1. FF keeps F's row order.
void merge_small_triangles(const zel::MatrixXd& V, const zel::MatrixXi& F, double eps, zel::MatrixXi& FF);

/// Arguments of the plug-in: (V, F) or (V, F, eps). Messages, first failure wins:
///   "The number of input arguments must be 2 or 3."
///   those of zel::check_mesh_args
///   "Mesh must be #V by 3 vertex positions and #F by 3 triangles"
///   "3rd argument should be scalar"
///   "3rd argument should be a real double scalar"
///   "3rd argument should be a finite threshold of at least 0"
bool check_slivermerge_args(std::size_t nargs, const zel::ArgView* args, zel::MatrixXd& V, zel::MatrixXi& F,
                            double& eps, std::string* err);

}  // namespace slivermerge
