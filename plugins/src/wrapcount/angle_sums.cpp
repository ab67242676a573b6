/*
 * Each of the three entry points clears W and then adds every face's signed angle at every query
 * point into it, so the outer loop runs over faces and the inner one over points. Long face lists
 * are divided among threads that share W, and the additions then have to be atomic. An angle is
 * first formed with plain arithmetic, and is formed again from scaled offsets when the magnitudes
 * leave the range where that holds.
 */
#include "angle_sums.h"

#include "angle_kernel.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

namespace wrapcount {
namespace {

constexpr int kParallelItems = 1000;

using Index = std::ptrdiff_t;

inline Index as_index(std::int32_t i) { return Index(i); }
inline Index as_index(double i) { return Index(i); }  // truncates toward zero

// The face loops only add to W, so whatever the caller left in it must be cleared first; with no
// faces these zeros are the result.
void zero(double* W, int nO) {
    if (nO > kParallelItems) {
#pragma omp parallel for schedule(static)
        for (int o = 0; o < nO; ++o) W[o] = 0.0;
    } else {
        for (int o = 0; o < nO; ++o) W[o] = 0.0;
    }
}

// Corners on the three unit axes seen from the origin give det = 1 and den = 1, so 2 * atan2(1, 1)
// = pi/2, one eighth of the full 4*pi.
inline double solid_angle(const double* c0, const double* c1, const double* c2, double px, double py, double pz) {
    double det, den;
    if (!kernel::solid_angle_terms_checked(c0[0] - px, c0[1] - py, c0[2] - pz, c1[0] - px, c1[1] - py, c1[2] - pz,
                                           c2[0] - px, c2[1] - py, c2[2] - pz, det, den)) {
        // far off, very close or huge: the same terms in a frame scaled about p
        const double p[3] = {px, py, pz};
        kernel::scaled_solid_angle_terms(c0, c1, c2, p, det, den);
    }
    return 2.0 * std::atan2(det, den);
}

template <class I>
inline void add_triangle(const double* V, Index nV, const I* F, Index nF, Index f, const double* O, int nO, double* W,
                         bool atomic) {
    // Corner t of face f is at F[f + t * nF]: with nF = 4, face 1 reads entries 1, 5 and 9. The
    // corners are gathered once, before the loop over the points.
    double C[3][3];
    for (int t = 0; t < 3; ++t) {
        const Index v = as_index(F[f + t * nF]);
        for (int k = 0; k < 3; ++k) C[t][k] = V[v + k * nV];
    }
    // Widened so that o + 2 * n is not computed in int, where it could overflow.
    const Index n = nO;
    if (atomic) {
        for (Index o = 0; o < n; ++o) {
            // The angle is computed outside the atomic update, so threads contend only for the
            // addition. Their order of adding varies, so the last bits of a sum may too.
            const double w = solid_angle(C[0], C[1], C[2], O[o], O[o + n], O[o + 2 * n]);
#pragma omp atomic
            W[o] += w;
        }
    } else {
        for (Index o = 0; o < n; ++o) W[o] += solid_angle(C[0], C[1], C[2], O[o], O[o + n], O[o + 2 * n]);
    }
}

template <class I>
void solid_angle_sum_impl(const double* V, int nV, const I* F, int nF, const double* O, int nO, double* W) {
    zero(W, nO);
    if (nO == 0) return;
    if (nF > kParallelItems && nO > 1) {
#pragma omp parallel for schedule(static)
        for (int f = 0; f < nF; ++f) add_triangle(V, nV, F, nF, f, O, nO, W, true);
    } else {
        for (int f = 0; f < nF; ++f) add_triangle(V, nV, F, nF, f, O, nO, W, false);
    }
}

inline void add_segment(const double* V, Index nV, const double* F, Index nF, Index f, const double* O, int nO,
                        double* W, bool atomic) {
    const Index i0 = as_index(F[f]);
    const Index i1 = as_index(F[f + nF]);
    const double p0x = V[i0], p0y = V[i0 + nV];
    const double p1x = V[i1], p1y = V[i1 + nV];
    const Index n = nO;
    for (Index o = 0; o < n; ++o) {
        double ux = O[o] - p0x, uy = O[o + n] - p0y;
        double vx = O[o] - p1x, vy = O[o + n] - p1y;
        const double su = ux * ux + uy * uy, sv = vx * vx + vy * vy;
        double w;
        // A NaN fails these comparisons as well and takes the scaled branch.
        if (su >= DBL_MIN && su <= DBL_MAX && sv >= DBL_MIN && sv <= DBL_MAX) {
            const double lu = std::sqrt(su);
            const double lv = std::sqrt(sv);
            ux /= lu, uy /= lu;
            vx /= lv, vy /= lv;
            // For p at the origin, p0 = (1, 0) and p1 = (0, 1), u = (-1, 0) and v = (0, -1),
            // giving atan2(-1, 0) = -pi/2: a counter-clockwise turn counts negative.
            w = std::atan2(vx * uy - ux * vy, ux * vx + uy * vy);
        } else {
            // a squared length out of range (or an end point at p): scaled offsets
            const double e0[2] = {p0x, p0y}, e1[2] = {p1x, p1y}, p[2] = {O[o], O[o + n]};
            w = kernel::scaled_plane_angle(e0, e1, p);
        }
        if (atomic) {
#pragma omp atomic
            W[o] += w;
        } else {
            W[o] += w;
        }
    }
}

}  // namespace

void solid_angle_sum(const double* V, int nV, const std::int32_t* F, int nF, const double* O, int nO, double* W) {
    solid_angle_sum_impl(V, nV, F, nF, O, nO, W);
}

void solid_angle_sum(const double* V, int nV, const double* F, int nF, const double* O, int nO, double* W) {
    solid_angle_sum_impl(V, nV, F, nF, O, nO, W);
}

void plane_angle_sum(const double* V, int nV, const double* F, int nF, const double* O, int nO, double* W) {
    zero(W, nO);
    if (nO == 0) return;
    if (nF > kParallelItems && nO > 1) {
#pragma omp parallel for schedule(static)
        for (int f = 0; f < nF; ++f) add_segment(V, nV, F, nF, f, O, nO, W, true);
    } else {
        for (int f = 0; f < nF; ++f) add_segment(V, nV, F, nF, f, O, nO, W, false);
    }
}

}  // namespace wrapcount
