#pragma once
// Exact orientation tests by adaptive-precision floating-point expansions.
//
// The sign of the result is exact for any finite input whose products of
// three coordinates neither overflow nor underflow (every single-precision
// input qualifies); the magnitude is only an approximation.
//
// The first, plain floating-point evaluation with its static error bound is
// inline here, since it decides almost every call; the later stages live in
// predicates.cpp. The inline filter relies on every product and sum being
// rounded on its own, so a translation unit that may fuse multiply-adds or
// reassociate (FMA targets, -ffast-math) calls the out-of-line test instead.

#include <cmath>
#include <limits>

#include "MESH_STRUCTURE/point.h"

#if defined(__FMA__) || defined(__FP_FAST_FMA) || defined(__FAST_MATH__)
#define TRIMEND_INLINE_ORIENT_FILTER 0
#else
#define TRIMEND_INLINE_ORIENT_FILTER 1
#endif

namespace trimend {

namespace orient_detail {

static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<double>::digits == 53,
              "the orientation tests need IEEE double precision");

/// Half a unit in the last place of 1: the relative rounding error of one operation.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon() / 2;
constexpr double kCcwErrA = (3.0 + 16.0 * kEpsilon) * kEpsilon;
constexpr double kO3dErrA = (7.0 + 56.0 * kEpsilon) * kEpsilon;

/// The later stages, entered when the filter cannot decide; detSum and
/// permanent are the magnitudes the filter computed.
double orient2dAdapt(const double* a, const double* b, const double* c, double detSum);
double orient3dAdapt(const double* a, const double* b, const double* c, const double* d, double permanent);
/// The complete tests, compiled without contraction.
double orient2dFull(const double* a, const double* b, const double* c);
double orient3dFull(const double* a, const double* b, const double* c, const double* d);

}  // namespace orient_detail

/// > 0 when a, b, c (2-D) run counterclockwise, < 0 clockwise, 0 collinear.
inline double orient2d(const double* a, const double* b, const double* c) {
#if TRIMEND_INLINE_ORIENT_FILTER
    const double detLeft = (a[0] - c[0]) * (b[1] - c[1]);
    const double detRight = (a[1] - c[1]) * (b[0] - c[0]);
    const double det = detLeft - detRight;
    // When the products differ in sign (or one is 0) the difference has the
    // right sign and clears the bound by far; only equal signs can cancel.
    const double detSum = std::fabs(detLeft) + std::fabs(detRight);
    const double errA = orient_detail::kCcwErrA * detSum;
    if (std::fabs(det) >= errA) return det;
    return orient_detail::orient2dAdapt(a, b, c, detSum);
#else
    return orient_detail::orient2dFull(a, b, c);
#endif
}

/// > 0 when d lies below the plane through a, b, c, "below" being the side
/// from which a, b, c appear clockwise; < 0 above; 0 coplanar.
inline double orient3d(const double* a, const double* b, const double* c, const double* d) {
#if TRIMEND_INLINE_ORIENT_FILTER
    const double adx = a[0] - d[0], bdx = b[0] - d[0], cdx = c[0] - d[0];
    const double ady = a[1] - d[1], bdy = b[1] - d[1], cdy = c[1] - d[1];
    const double adz = a[2] - d[2], bdz = b[2] - d[2], cdz = c[2] - d[2];

    const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
    const double cdxady = cdx * ady, adxcdy = adx * cdy;
    const double adxbdy = adx * bdy, bdxady = bdx * ady;

    const double det = adz * (bdxcdy - cdxbdy) + bdz * (cdxady - adxcdy) + cdz * (adxbdy - bdxady);
    const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * std::fabs(adz) +
                             (std::fabs(cdxady) + std::fabs(adxcdy)) * std::fabs(bdz) +
                             (std::fabs(adxbdy) + std::fabs(bdxady)) * std::fabs(cdz);
    const double errA = orient_detail::kO3dErrA * permanent;
    if (std::fabs(det) > errA) return det;
    return orient_detail::orient3dAdapt(a, b, c, d, permanent);
#else
    return orient_detail::orient3dFull(a, b, c, d);
#endif
}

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
