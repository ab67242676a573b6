// Signs of the adaptive orientation tests against exact rational arithmetic.

#include "repair/predicates.h"

#include <cmath>
#include <random>

#include <gmpxx.h>
#include <gtest/gtest.h>

namespace trimend {
namespace {

int sign(double v) { return (v > 0) - (v < 0); }
int sign(const mpq_class& v) { return sgn(v); }

int exactOrient2d(const double* a, const double* b, const double* c) {
    const mpq_class acx = mpq_class(a[0]) - c[0], bcx = mpq_class(b[0]) - c[0];
    const mpq_class acy = mpq_class(a[1]) - c[1], bcy = mpq_class(b[1]) - c[1];
    return sign(mpq_class(acx * bcy - acy * bcx));
}

int exactOrient3d(const double* a, const double* b, const double* c, const double* d) {
    mpq_class m[3][3];
    const double* r[3] = {a, b, c};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = mpq_class(r[i][j]) - d[j];
    const mpq_class det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                          m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                          m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    return sign(det);
}

/// Moves v by k units in the last place.
double ulps(double v, int k) {
    for (; k > 0; --k) v = std::nextafter(v, HUGE_VAL);
    for (; k < 0; ++k) v = std::nextafter(v, -HUGE_VAL);
    return v;
}

class PredicateCases : public ::testing::Test {
protected:
    std::mt19937_64 rng{12345};
    double uniform(double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(rng); }
    int smallInt(int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(rng); }
    /// A point whose coordinates have magnitudes scattered over 2^-20 .. 2^20 times scale.
    void scatter(double* p, int dim, double scale) {
        for (int i = 0; i < dim; ++i) p[i] = scale * uniform(-1, 1) * std::ldexp(1.0, smallInt(-20, 20));
    }
    /// Same with 24-bit mantissas, so that small combinations stay exact.
    void scatterShort(double* p, int dim, double scale) {
        for (int i = 0; i < dim; ++i)
            p[i] = scale * std::ldexp(double(smallInt(-(1 << 23), 1 << 23)), smallInt(-20, 0));
    }
};

TEST_F(PredicateCases, SignConventions) {
    const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
    const double below[3] = {0, 0, -1}, above[3] = {0, 0, 1}, inPlane[3] = {5, -7, 0};
    EXPECT_GT(orient2d(a, b, c), 0);
    EXPECT_LT(orient2d(a, c, b), 0);
    EXPECT_EQ(orient2d(a, b, b), 0);
    EXPECT_GT(orient3d(a, b, c, below), 0);
    EXPECT_LT(orient3d(a, b, c, above), 0);
    EXPECT_EQ(orient3d(a, b, c, inPlane), 0);
    EXPECT_EQ(orient3d(a, a, c, above), 0);
    // the Point overloads read x, y (and z)
    EXPECT_GT(orient3d(Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0), Point(0, 0, -1)), 0);
    EXPECT_LT(orient2d(Point(0, 0, 9), Point(0, 1, 9), Point(1, 0, 9)), 0);
}

TEST_F(PredicateCases, RandomPointsMatchRationals) {
    for (int n = 0; n < 20000; ++n) {
        double a[3], b[3], c[3], d[3];
        for (double* p : {a, b, c, d}) scatter(p, 3, 1.0);
        ASSERT_EQ(exactOrient2d(a, b, c), sign(orient2d(a, b, c))) << n;
        ASSERT_EQ(exactOrient3d(a, b, c, d), sign(orient3d(a, b, c, d))) << n;
    }
}

// Points on a line or plane, rounded and then moved by a few ulps, at unit,
// huge and tiny scales: the floating-point filter cannot decide these.
TEST_F(PredicateCases, NearDegeneratePointsMatchRationals) {
    int zeros2 = 0, zeros3 = 0;
    const double weights[] = {-1, -0.5, 0.25, 0.5, 1, 2};
    for (const double scale : {1.0, std::ldexp(1.0, 300), std::ldexp(1.0, -265), 3e5, 1e-80}) {
        SCOPED_TRACE(scale);
        for (int n = 0; n < 6000; ++n) {
            double a[3], b[3], c[3], d[3];
            // short mantissas and dyadic weights give exactly degenerate cases
            const bool exactable = n % 2 == 0;
            for (double* q : {a, b, c}) exactable ? scatterShort(q, 3, scale) : scatter(q, 3, scale);
            const double s = exactable ? weights[smallInt(0, 5)] : uniform(-2, 3);
            const double t = exactable ? weights[smallInt(0, 5)] : uniform(-2, 3);
            const int spread = smallInt(0, 3);
            for (int i = 0; i < 3; ++i) {
                d[i] = ulps(a[i] + s * (b[i] - a[i]) + t * (c[i] - a[i]), smallInt(-spread, spread));
            }
            double p[2];
            for (int i = 0; i < 2; ++i) p[i] = ulps(a[i] + s * (b[i] - a[i]), smallInt(-spread, spread));
            const int e2 = exactOrient2d(a, b, p), e3 = exactOrient3d(a, b, c, d);
            zeros2 += e2 == 0;
            zeros3 += e3 == 0;
            ASSERT_EQ(e2, sign(orient2d(a, b, p))) << n;
            ASSERT_EQ(e3, sign(orient3d(a, b, c, d))) << n;
            // every permutation must agree with the oracle too
            ASSERT_EQ(-e3, sign(orient3d(b, a, c, d))) << n;
            ASSERT_EQ(e3, sign(orient3d(d, c, b, a))) << n;
            // the out-of-line form, which code built for fused multiply-add calls
            ASSERT_EQ(e2, sign(orient_detail::orient2dFull(a, b, p))) << n;
            ASSERT_EQ(e3, sign(orient_detail::orient3dFull(a, b, c, d))) << n;
        }
    }
    // the cases really reach exact degeneracy, not only its neighbourhood
    EXPECT_GT(zeros2, 0);
    EXPECT_GT(zeros3, 0);
}

// The classic picture: a ulp grid around a point of the line y = x, tested
// against two far points of that line.
TEST_F(PredicateCases, UlpGridAroundALine) {
    const double b[2] = {12, 12}, c[2] = {24, 24};
    const double b3[3] = {12, 12, 12}, c3[3] = {24, 24, 24}, e3[3] = {-3, 17, 0.25};
    for (int i = 0; i < 64; ++i) {
        for (int j = 0; j < 64; ++j) {
            const double a[2] = {ulps(0.5, i - 32), ulps(0.5, j - 32)};
            ASSERT_EQ(exactOrient2d(a, b, c), sign(orient2d(a, b, c))) << i << " " << j;
            const double a3[3] = {a[0], a[1], ulps(0.5, (i * j) % 7 - 3)};
            ASSERT_EQ(exactOrient3d(a3, b3, c3, e3), sign(orient3d(a3, b3, c3, e3))) << i << " " << j;
        }
    }
}

TEST_F(PredicateCases, MixedMagnitudesMatchRationals) {
    // differences of such coordinates round, so the last exact stage runs
    for (int n = 0; n < 20000; ++n) {
        double a[3], b[3], c[3], d[3];
        const double base = uniform(-1, 1);
        for (double* p : {a, b, c, d})
            for (int i = 0; i < 3; ++i) p[i] = base + uniform(-1, 1) * std::ldexp(1.0, -smallInt(0, 60));
        // make d and c nearly coplanar/collinear with the others
        for (int i = 0; i < 3; ++i) d[i] = ulps(a[i] + (b[i] - a[i]) + (c[i] - a[i]), smallInt(-1, 1));
        if (b[0] != a[0]) c[1] = ulps(a[1] + (b[1] - a[1]) * ((c[0] - a[0]) / (b[0] - a[0])), smallInt(-1, 1));
        ASSERT_EQ(exactOrient3d(a, b, c, d), sign(orient3d(a, b, c, d))) << n;
        ASSERT_EQ(exactOrient2d(a, b, c), sign(orient2d(a, b, c))) << n;
    }
}

}  // namespace
}  // namespace trimend
