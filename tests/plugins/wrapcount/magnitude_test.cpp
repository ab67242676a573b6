// Angle sums at every magnitude doubles hold: closed meshes scaled from the
// subnormal range to near the largest double, points scaled with them, mixed
// scales in one mesh, points all but at a corner, and far-off points. Each
// case runs through the direct kernels and through the tree (the entry's
// evaluation, packed or not).
#include "wrapcount/angle_sums.h"
#include "wrapcount/bounding_tree.h"
#include "wrapcount/wrapcount_core.h"

#include "wrapcount_meshes.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

using namespace wrapcount;
using namespace wrapcount_test;

namespace {

const double kPi = 3.14159265358979323846;

struct Point {
    std::array<double, 3> p;
    double sum;
};

zel::MatrixXd points_of(const std::vector<Point>& pts, double scale) {
    zel::MatrixXd O(Eigen::Index(pts.size()), 3);
    for (std::size_t i = 0; i < pts.size(); ++i)
        for (int k = 0; k < 3; ++k) O(Eigen::Index(i), k) = pts[i].p[std::size_t(k)] * scale;
    return O;
}

// The sums the entry computes, with the tree (hierarchical) or the direct kernel.
std::vector<double> entry_sums(const Mesh& m, const zel::MatrixXd& O, bool hierarchical) {
    const Eigen::MatrixXd F = m.F.cast<double>().array() + 1.0;
    WrapcountArgs a;
    a.dim = 3;
    a.V = m.V.data();
    a.nV = int(m.V.rows());
    a.F = F.data();
    a.nF = int(F.rows());
    a.O = O.data();
    a.nO = int(O.rows());
    a.hierarchical = hierarchical;
    std::vector<double> W(std::size_t(a.nO), 99.0);
    wrapcount_sums(a, W.data());
    return W;
}

void expect_sums(const Mesh& m, const std::vector<Point>& pts, double scale, double tol) {
    const zel::MatrixXd O = points_of(pts, scale);
    for (bool hierarchical : {false, true}) {
        SCOPED_TRACE(hierarchical ? "tree" : "direct");
        const std::vector<double> W = entry_sums(m, O, hierarchical);
        for (std::size_t i = 0; i < pts.size(); ++i)
            EXPECT_NEAR(pts[i].sum, W[i], tol) << "point " << i << " at scale " << scale;
    }
}

// subnormal coordinates (14 bits left), the edges of the range in between,
// and the largest power of two, whose differences overflow
const double kScales[] = {0x1p-1060, 1e-300, 1e-200, 1e-155, 1e-100, 1e-10,   1.0,
                          1e10,      1e100,  1e155,  1e200,  1e300,  0x1p1023};

}  // namespace

TEST(AnyMagnitude, ClosedSphereScaled) {
    // icosphere(3): 1280 triangles, a tree of several levels
    const Mesh sphere = icosphere(3);
    Mesh inverted = sphere;
    inverted.F.col(1).swap(inverted.F.col(2));
    const std::
        vector<Point>
            pts =
                {
                    {{0.1, 0.2, -0.1}, 4 * kPi}, {{0.5, -0.3, 0.2}, 4 * kPi}, {{0, 0, 0}, 4 * kPi},
                    {{1.5, 0.1, 0.2}, 0.0},      {{-1.2, -0.9, 0.3}, 0.0},    {{0.2, 1.1, -0.6}, 0.0},
                    {{1.9, 0, 0}, 0.0},  // beyond the box on one axis only
                };
    std::vector<Point> flipped = pts;
    for (Point& p : flipped) p.sum = -p.sum;
    for (double s : kScales) {
        SCOPED_TRACE("scale " + std::to_string(s));
        Mesh m = sphere, n = inverted;
        m.V *= s;
        n.V *= s;
        expect_sums(m, pts, s, 1e-9);
        expect_sums(n, flipped, s, 1e-9);
    }
}

TEST(AnyMagnitude, SquareAndCircleIn2D) {
    const int n = 64;  // a counter-clockwise 64-gon, and the unit square
    std::vector<double> circle(2 * n), ccw(2 * n), cw(2 * n);
    for (int i = 0; i < n; ++i) {
        circle[std::size_t(i)] = std::cos(2 * kPi * i / n);
        circle[std::size_t(i + n)] = std::sin(2 * kPi * i / n);
        ccw[std::size_t(i)] = cw[std::size_t(i + n)] = i;
        ccw[std::size_t(i + n)] = cw[std::size_t(i)] = (i + 1) % n;
    }
    const double square[] = {0, 1, 1, 0, 0, 0, 1, 1};
    const double sq_ccw[] = {0, 1, 2, 3, 1, 2, 3, 0};
    const double sq_cw[] = {1, 2, 3, 0, 0, 1, 2, 3};
    // inside both, outside both
    const double in[][2] = {{0.5, 0.5}, {0.1, 0.9}}, out[][2] = {{1.7, 0.5}, {-1.1, -0.2}, {0.5, 1.5}};
    struct Shape {
        const double* V;
        int nV;
        const double* ccw;
        const double* cw;
        int nF;
        const char* what;
    };
    const Shape shapes[] = {{circle.data(), n, ccw.data(), cw.data(), n, "64-gon"},
                            {square, 4, sq_ccw, sq_cw, 4, "square"}};
    for (const Shape& sh : shapes)
        for (double s : kScales) {
            SCOPED_TRACE(std::string(sh.what) + " at scale " + std::to_string(s));
            std::vector<double> V(sh.V, sh.V + 2 * sh.nV), O;
            for (double& x : V) x *= s;
            for (const auto& p : in) O.push_back(p[0] * s);
            for (const auto& p : out) O.push_back(p[0] * s);
            for (const auto& p : in) O.push_back(p[1] * s);
            for (const auto& p : out) O.push_back(p[1] * s);
            const int nO = int(O.size() / 2);
            for (int dir = 0; dir < 2; ++dir) {
                std::vector<double> W(std::size_t(nO), 99.0);
                plane_angle_sum(V.data(), sh.nV, dir == 0 ? sh.ccw : sh.cw, sh.nF, O.data(), nO, W.data());
                const double inside = dir == 0 ? -2 * kPi : 2 * kPi;
                for (int i = 0; i < nO; ++i) EXPECT_NEAR(i < 2 ? inside : 0.0, W[std::size_t(i)], 1e-9) << i;
            }
        }
}

TEST(AnyMagnitude, SegmentEndPointGivesExactlyZero) {
    // p on the first end, the second end in each quadrant (and on the axes)
    const double dirs[][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}, {1, 0}, {0, -1}, {-1, 0}, {0, 1}};
    for (double s : {1.0, 1e-300, 1e300})
        for (const auto& d : dirs)
            for (int end = 0; end < 2; ++end) {
                const double V[] = {0.25 * s, (0.25 + d[0]) * s, 0.5 * s, (0.5 + d[1]) * s};
                const double F[] = {0, 1};
                const double p[] = {V[end], V[end + 2]};
                double w = 99;
                plane_angle_sum(V, 2, F, 1, p, 1, &w);
                EXPECT_EQ(0.0, w) << d[0] << ", " << d[1] << " end " << end << " scale " << s;
            }
}

TEST(AnyMagnitude, ScalesMixedInOneMesh) {
    // a unit sphere holding one of radius 1e-200 holding one of radius 1e-300:
    // no single scale suits all three, each point needs its own frame
    const Mesh s2 = icosphere(2);
    Mesh mid = s2, tiny = s2;
    mid.V *= 1e-200;
    tiny.V *= 1e-300;
    const Mesh nested = join(join(icosphere(3), mid), tiny);
    expect_sums(nested,
                {{{1e-301, 2e-301, -1e-301}, 12 * kPi},
                 {{0, 0, 0}, 12 * kPi},
                 {{3e-300, 0, 0}, 8 * kPi},
                 {{1e-201, -3e-201, 2e-201}, 8 * kPi},
                 {{3e-200, 0, 0}, 4 * kPi},
                 {{0.3, 0.1, 0}, 4 * kPi},
                 {{2, 0, 0}, 0.0}},
                1.0, 1e-9);

    // a point 1e-170 from a corner of the unit cube: the squared offsets
    // underflow in plain arithmetic
    expect_sums(cube(0, 1),
                {{{1e-170, 1e-170, 1e-170}, 4 * kPi},
                 {{-1e-170, 1e-170, 1e-170}, 0.0},
                 {{1e-170, 2e-170, 0x1p-1074}, 4 * kPi},
                 {{0x1p-1074, 0x1p-1074, 0x1p-1074}, 4 * kPi}},
                1.0, 1e-9);
}

TEST(AnyMagnitude, PointsAllButOnAVertexAtTheOrigin) {
    // a sphere moved so that a vertex sits at 0, where offsets can be tiny:
    // points along the inward and outward normal, 1e-100 to 1e-320 away
    Mesh m = icosphere(3);
    const Eigen::RowVector3d n = m.V.row(0);
    m.V.rowwise() -= n;
    std::vector<Point> pts;
    for (double d : {1e-100, 1e-160, 1e-170, 1e-200, 1e-300, 1e-320})
        for (int side : {-1, 1})
            pts.push_back({{side * d * n[0], side * d * n[1], side * d * n[2]}, side < 0 ? 4 * kPi : 0.0});
    expect_sums(m, pts, 1.0, 1e-9);
}

TEST(AnyMagnitude, MeshSpanningTheWholeRange) {
    // radius 1e300 around radius 1e-300: scaled into [-1, 1] the small sphere
    // would fall below the smallest double, so the tree is evaluated unpacked
    Mesh big = icosphere(3), small = icosphere(2);
    big.V *= 1e300;
    small.V *= 1e-300;
    const Mesh both = join(big, small);
    {
        AABB root(both.V, both.F);
        root.subdivide();
        EXPECT_FALSE(PackedTree(root).exact());
        Mesh m = big;
        AABB one(m.V, m.F);
        one.subdivide();
        EXPECT_TRUE(PackedTree(one).exact());
    }
    expect_sums(both,
                {{{1e-301, 0, 2e-301}, 8 * kPi},
                 {{5e-300, 0, 0}, 4 * kPi},
                 {{1e299, 2e299, 0}, 4 * kPi},
                 {{2e300, 0, 0}, 0.0},
                 {{-1e308, 1e308, 1e308}, 0.0}},
                1.0, 1e-9);
}

TEST(AnyMagnitude, FarOffPointsSeeNothing) {
    // an open surface (one triangle, and a sphere with a hole) has a lid, so
    // far points are summed, not skipped as for a closed mesh
    Mesh tri;
    tri.V.resize(3, 3);
    tri.V << 0, 0, 0, 1, 0, 0, 0, 1, 0;
    tri.F.resize(1, 3);
    tri.F << 0, 1, 2;
    Mesh cap = icosphere(3);
    cap.F.conservativeResize(cap.F.rows() - 7, 3);
    for (const Mesh* m : {&tri, &cap})
        for (double s : {1e-300, 1e-100, 1.0, 1e100}) {
            SCOPED_TRACE("scale " + std::to_string(s));
            Mesh scaled = *m;
            scaled.V *= s;
            expect_sums(scaled,
                        {{{1e300, -1e300, 1e300}, 0.0},
                         {{-1.7e308, 1.7e308, 0}, 0.0},
                         {{0.3 * s, 0.2 * s, 1e300}, 0.0},
                         {{0.3 * s, 0.2 * s, 1e12 * s}, 0.0}},
                        1.0, 1e-9);
        }
}

TEST(AnyMagnitude, FastProductAndCarefulTermsAgreeInThePlainRange) {
    // where nothing over- or underflows, the tree's product of terms and its
    // term-by-term sum (which forms no term again there) agree to rounding
    const Mesh sphere = icosphere(3);
    const zel::MatrixXd O = random_points(400, -1.3, 1.3, 5);
    AABB root(sphere.V, sphere.F);
    root.subdivide();
    const PackedTree packed(root);
    ASSERT_TRUE(packed.exact());
    for (Eigen::Index i = 0; i < O.rows(); ++i) {
        const double p[3] = {O(i, 0), O(i, 1), O(i, 2)};
        const double fast = packed.evaluate(p), slow = packed.evaluate_termwise(p);
        EXPECT_NEAR(slow, fast, 1e-12) << i;
    }
}
