// Signed angle sums of a mesh seen from query points: the raw generalized
// winding number (divide by 4*pi in 3-D, by 2*pi in 2-D to get the count).
//
// Usage:
//   std::vector<double> W(nO);
//   wrapcount::solid_angle_sum(V, nV, F, nF, O, nO, W.data());
//   // closed outward triangle mesh: W[o] ~ 4*pi inside, ~ 0 outside
//
// All blocks are column-major like the host's arrays: V is nV x d, F is nF x d
// 0-based vertex indices (a double index is truncated toward zero), O is
// nO x d, W gets nO sums. d = 3 for triangles, d = 2 for segments.
// The face loop runs on several threads when nF > 1000 and nO > 1; with one
// query point everything stays on the calling thread, so the kernels can be
// called from parallel loops of their own.
#pragma once

#include <cstdint>

namespace wrapcount {

/// Sum of the signed solid angles of the triangles F as seen from each point
/// of O. Positive for triangles counter-clockwise seen from the point's side
/// opposite their normal (C1 - C0) x (C2 - C0), i.e. +4*pi inside a closed
/// outward surface. Indices must lie in 0..nV-1.
void solid_angle_sum(const double* V, int nV, const std::int32_t* F, int nF, const double* O, int nO, double* W);
void solid_angle_sum(const double* V, int nV, const double* F, int nF, const double* O, int nO, double* W);

/// Sum of the signed plane angles of the segments F as seen from each point
/// of O: -2*pi inside a counter-clockwise polygon, +2*pi inside a clockwise one.
void plane_angle_sum(const double* V, int nV, const double* F, int nF, const double* O, int nO, double* W);

}  // namespace wrapcount
