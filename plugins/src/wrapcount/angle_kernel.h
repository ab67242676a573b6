// The arithmetic of one signed solid angle as the direct kernel forms it.
// (The packed tree forms the same terms in its own vector loops, with plain
// square roots and a vertex's values shared by its edges: equal up to rounding.)
#pragma once

#include <algorithm>
#include <cfloat>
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
inline void solid_angle_terms(double ax, double ay, double az, double bx, double by, double bz, double cx, double cy,
                              double cz, double& det, double& den) {
    const double la = length_of(ax, ay, az);
    const double lb = length_of(bx, by, bz);
    const double lc = length_of(cx, cy, cz);
    det = ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
    const double bc = bx * cx + by * cy + bz * cz;
    const double ca = cx * ax + cy * ay + cz * az;
    const double ab = ax * bx + ay * by + az * bz;
    den = la * lb * lc + bc * la + ca * lb + ab * lc;
}

/// solid_angle_terms, and whether they can be used as they are: false when
/// plain arithmetic over- or underflowed on the way, that is for distances
/// from the query point beyond about 1e90 or below 1e-90, or a corner
/// closer to it than about 1e-154 (also, harmlessly, for a corner on it).
inline bool solid_angle_terms_checked(double ax, double ay, double az, double bx, double by, double bz, double cx,
                                      double cy, double cz, double& det, double& den) {
    // as solid_angle_terms, with the squared lengths kept for the check
    const double sa = ax * ax + ay * ay + az * az;
    const double sb = bx * bx + by * by + bz * bz;
    const double sc = cx * cx + cy * cy + cz * cz;
    const double qa = sa / std::sqrt(sa), qb = sb / std::sqrt(sb), qc = sc / std::sqrt(sc);
    const double la = sa != 0.0 ? qa : 0.0;
    const double lb = sb != 0.0 ? qb : 0.0;
    const double lc = sc != 0.0 ? qc : 0.0;
    det = ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
    const double bc = bx * cx + by * cy + bz * cz;
    const double ca = cx * ax + cy * ay + cz * az;
    const double ab = ax * bx + ay * by + az * bz;
    const double abc = la * lb * lc;
    den = abc + bc * la + ca * lb + ab * lc;
    // Squared lengths all normal, and |a| |b| |c| well inside the range: then
    // every product in the terms is either normal or negligible next to
    // |a| |b| |c|, which bounds both terms. (No "&&" chain: no branch per test.)
    return (std::min(std::min(sa, sb), sc) >= DBL_MIN) & (abc >= 0x1p-900) & (abc <= 0x1p900);
}

/// x times 2^k, exact unless the result leaves the normal range.
inline double times_pow2(double x, int k) { return std::ldexp(x, k); }

/// The offsets c - p of n points (rows of 3 or 2 coordinates), formed so that
/// they cannot overflow: a difference of two finite doubles can, so then all
/// of them are formed from quarters instead (the lost low bits are nothing
/// next to a difference that large).
template <int D>
inline void offsets(const double* const* c, int n, const double* p, double (*d)[D]) {
    bool finite = true;
    for (int t = 0; t < n; ++t)
        for (int k = 0; k < D; ++k) {
            d[t][k] = c[t][k] - p[k];
            finite = finite && std::abs(d[t][k]) <= DBL_MAX;
        }
    if (finite) return;
    for (int t = 0; t < n; ++t)
        for (int k = 0; k < D; ++k) d[t][k] = c[t][k] * 0.25 - p[k] * 0.25;
}

/// Exponent e with |x| < 2^e for the largest |x| of n values; 0 when all are 0.
inline int top_exponent(const double* x, int n) {
    double m = 0.0;
    for (int i = 0; i < n; ++i) m = std::max(m, std::abs(x[i]));
    int e = 0;
    if (m > 0.0) std::frexp(m, &e);
    return e;
}

/// The terms of the triangle (c0, c1, c2) seen from p at any magnitude. Both
/// terms are linear in each corner's offset from p on its own, so each offset
/// is scaled by the power of two that brings its largest coordinate just below
/// 1: the angle is unchanged, and nothing overflows or underflows that is not
/// negligible next to its own offset, however far apart the three corners'
/// distances are. A corner at p gives 0, 1 (no angle).
#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
inline void
scaled_solid_angle_terms(const double* c0, const double* c1, const double* c2, const double* p, double& det,
                         double& den) {
    const double* c[3] = {c0, c1, c2};
    double d[3][3];
    offsets<3>(c, 3, p, d);
    for (auto& r : d) {
        if (r[0] == 0.0 && r[1] == 0.0 && r[2] == 0.0) {
            det = 0.0;
            den = 1.0;
            return;
        }
        const int e = top_exponent(r, 3);
        for (double& x : r) x = times_pow2(x, -e);
    }
    solid_angle_terms(d[0][0], d[0][1], d[0][2], d[1][0], d[1][1], d[1][2], d[2][0], d[2][1], d[2][2], det, den);
}

/// The plane angle from p0 - p to p1 - p with its sign reversed, as the 2-D
/// kernel forms it, at any magnitude: each offset is scaled on its own before
/// it is normalised. An end point at p gives 0.
#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
inline double
scaled_plane_angle(const double* p0, const double* p1, const double* p) {
    const double* c[2] = {p0, p1};
    double d[2][2];
    offsets<2>(c, 2, p, d);
    // the kernel takes p - p0 and p - p1
    double u[2] = {-d[0][0], -d[0][1]}, v[2] = {-d[1][0], -d[1][1]};
    if ((u[0] == 0.0 && u[1] == 0.0) || (v[0] == 0.0 && v[1] == 0.0)) return 0.0;
    for (double* w : {u, v}) {
        const int e = top_exponent(w, 2);
        w[0] = times_pow2(w[0], -e);
        w[1] = times_pow2(w[1], -e);
        const double l = std::sqrt(w[0] * w[0] + w[1] * w[1]);
        w[0] /= l;
        w[1] /= l;
    }
    return std::atan2(v[0] * u[1] - u[0] * v[1], u[0] * v[0] + u[1] * v[1]);
}

}  // namespace kernel
}  // namespace wrapcount
