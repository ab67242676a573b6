#pragma once
// Exact orientation tests by adaptive-precision floating-point expansions.
//
// The sign of the result is exact for any finite input whose products of
// three coordinates neither overflow nor underflow (every single-precision
// input qualifies); the magnitude is only an approximation.

#include "MESH_STRUCTURE/point.h"

namespace trimend {

/// > 0 when a, b, c (2-D) run counterclockwise, < 0 clockwise, 0 collinear.
double orient2d(const double* a, const double* b, const double* c);
/// > 0 when d lies below the plane through a, b, c, "below" being the side
/// from which a, b, c appear clockwise; < 0 above; 0 coplanar.
double orient3d(const double* a, const double* b, const double* c, const double* d);

/// orient2d of the (x, y) coordinates.
inline double orient2d(const Point& a, const Point& b, const Point& c) {
    const double pa[2] = {a.x, a.y}, pb[2] = {b.x, b.y}, pc[2] = {c.x, c.y};
    return orient2d(pa, pb, pc);
}

inline double orient3d(const Point& a, const Point& b, const Point& c, const Point& d) {
    const double pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z};
    const double pc[3] = {c.x, c.y, c.z}, pd[3] = {d.x, d.y, d.z};
    return orient3d(pa, pb, pc, pd);
}

}  // namespace trimend
