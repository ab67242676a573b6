// The arithmetic of one signed solid angle as the direct kernel forms it.
// (The packed tree forms the same terms in its own vector loops, with plain
// square roots and a vertex's values shared by its edges: equal up to rounding.)
#pragma once

#include <cmath>

namespace wrapcount {
namespace kernel {

// s / sqrt(s) rather than sqrt(s) keeps the rounding of the original formula;
// a corner at the query point has length 0, never 0/0. The quotient is formed
// before the choice, so a loop over many corners needs no branch.
inline double length_of(double x, double y, double z) {
    const double s = x * x + y * y + z * z;
    const double q = s / std::sqrt(s);
    return s != 0.0 ? q : 0.0;
}

/// Solid angle = 2 * atan2(det, den) for the corners a, b, c relative to the
/// query point.
inline void solid_angle_terms(double ax, double ay, double az, double bx, double by, double bz, double cx,
                              double cy, double cz, double& det, double& den) {
    const double la = length_of(ax, ay, az);
    const double lb = length_of(bx, by, bz);
    const double lc = length_of(cx, cy, cz);
    det = ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
    const double bc = bx * cx + by * cy + bz * cz;
    const double ca = cx * ax + cy * ay + cz * az;
    const double ab = ax * bx + ay * by + az * bz;
    den = la * lb * lc + bc * la + ca * lb + ab * lc;
}

}  // namespace kernel
}  // namespace wrapcount
