/*
 * Checks the two angle-sum kernels, one over triangles in space and one over segments in the
 * plane, against known multiples of pi and against one-point calls. Results are raw angles: a
 * closed outward surface gives 4 pi at an enclosed point, while a counter-clockwise loop gives -2
 * pi. The solid-angle tests mostly go through one helper that chooses the index type, and the
 * plane tests call their kernel directly. Exact zeros are demanded only for corners and degenerate
 * input; other comparisons allow rounding.
 */
#include "wrapcount/angle_sums.h"

#include "wrapcount_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace wrapcount;
using namespace wrapcount_test;

namespace {

const double kPi = 3.14159265358979323846;

// Both index forms of the 3-D kernel, so every case runs through each.
Eigen::VectorXd sums(const Mesh& m, const zel::MatrixXd& O, bool double_indices) {
    Eigen::VectorXd W = Eigen::VectorXd::Constant(O.rows(), 99.0);  // the kernel must overwrite
    if (double_indices) {
        const Eigen::MatrixXd Fd = m.F.cast<double>();
        solid_angle_sum(m.V.data(), int(m.V.rows()), Fd.data(), int(Fd.rows()), O.data(), int(O.rows()), W.data());
    } else {
        solid_angle_sum(m.V.data(), int(m.V.rows()), m.F.data(), int(m.F.rows()), O.data(), int(O.rows()), W.data());
    }
    return W;
}

// Swapping two corners reverses each triangle's orientation, which negates the sum. The mesh is
// taken by value, so the caller's copy keeps its winding.
Mesh flipped(Mesh m) {
    m.F.col(1).swap(m.F.col(2));
    return m;
}

}  // namespace

TEST(SolidAngleSum, ClosedSurfacesInsideAndOutside) {
    zel::MatrixXd O(4, 3);
    // The first two points lie inside both nested cubes, the last two outside both.
    O << 0.5, 0.5, 0.5,  //
        0.1, 0.9, 0.2,   //
        3.0, 0.5, 0.5,   //
        -1.0, -2.0, 0.7;
    const Mesh nested = join(cube(0, 1), cube(-0.5, 1.5));
    struct Case {
        Mesh mesh;
        double inside, outside;
        const char* what;
    };
    const Case cases[] = {
        {cube(), 4 * kPi, 0.0, "outward cube"},
        {flipped(cube()), -4 * kPi, 0.0, "inward cube"},
        {nested, 8 * kPi, 0.0, "enclosed twice"},
    };
    for (const Case& c : cases)
        for (bool as_double : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (as_double ? ", double indices" : ", int indices"));
            const Eigen::VectorXd W = sums(c.mesh, O, as_double);
            EXPECT_NEAR(W[0], c.inside, 1e-12);
            EXPECT_NEAR(W[1], c.inside, 1e-12);
            EXPECT_NEAR(W[2], c.outside, 1e-12);
            EXPECT_NEAR(W[3], c.outside, 1e-12);
        }
}

TEST(SolidAngleSum, CornersAndDegenerateTrianglesGiveExactZero) {
    Mesh m;
    m.V.resize(3, 3);
    m.V << 0, 0, 0,  //
        1, 0, 0,     //
        0, 1, 0;
    m.F.resize(3, 3);
    m.F << 0, 1, 2,  // query 0 sits on its corner
        0, 1, 1,     // two equal corner indices
        2, 2, 2;
    zel::MatrixXd O(1, 3);
    O << 1, 0, 0;
    // Faces go in one at a time so that a nonzero term cannot be cancelled by another face.
    for (Eigen::Index f = 0; f < m.F.rows(); ++f) {
        Mesh one{m.V, m.F.row(f)};
        EXPECT_EQ(0.0, sums(one, O, false)[0]) << "face " << f;
    }
    // a point off the mesh sees the degenerate ones as nothing, too
    O << 0.2, 0.3, 0.4;
    Mesh degenerate{m.V, m.F.bottomRows(2)};
    EXPECT_EQ(0.0, sums(degenerate, O, false)[0]);
}

TEST(SolidAngleSum, DoubleIndicesAreTruncated) {
    const Mesh c = cube();
    // Index 3 becomes 3.9 and must still read vertex 3. Rounding would turn 7.9 into 8, past the
    // last of the eight vertices.
    Eigen::MatrixXd Fd = c.F.cast<double>().array() + 0.9;
    zel::MatrixXd O(1, 3);
    O << 0.5, 0.5, 0.5;
    double w = 0;
    solid_angle_sum(c.V.data(), 8, Fd.data(), 12, O.data(), 1, &w);
    EXPECT_NEAR(4 * kPi, w, 1e-12);
}

TEST(SolidAngleSum, ParallelFaceLoopMatchesSerialCalls) {
    // more than 1000 faces and several points: the threaded, atomic path
    const Mesh s = icosphere(4);
    ASSERT_GT(s.F.rows(), 1000);
    const zel::MatrixXd O = random_points(1500, -1.3, 1.3);
    const Eigen::VectorXd W = sums(s, O, false);
    const Eigen::VectorXd Wd = sums(s, O, true);
    int inside = 0;
    for (Eigen::Index i = 0; i < O.rows(); ++i) {
        const double p[3] = {O(i, 0), O(i, 1), O(i, 2)};
        double one = 0;
        solid_angle_sum(s.V.data(), int(s.V.rows()), s.F.data(), int(s.F.rows()), p, 1, &one);
        ASSERT_NEAR(one, W[i], 1e-10) << "point " << i;
        ASSERT_NEAR(one, Wd[i], 1e-10) << "point " << i;
        // 2 pi is halfway between the outside value 0 and the inside value 4 pi, so rounding
        // cannot misclassify a point.
        inside += one > 2 * kPi;
    }
    EXPECT_GT(inside, 100);  // the points really cover both sides
}

// There is nothing to compare: the test passes if both calls return without using the null
// pointers.
TEST(SolidAngleSum, NoQueryPoints) {
    const Mesh c = cube();
    solid_angle_sum(c.V.data(), 8, c.F.data(), 12, nullptr, 0, nullptr);
    plane_angle_sum(c.V.data(), 8, nullptr, 0, nullptr, 0, nullptr);
}

TEST(PlaneAngleSum, SquareOrientationsAndEndPoints) {
    // Coordinates are stored by column, all x before all y, so vertex 2 is (1, 1). Segments and
    // query points follow the same layout.
    const double V[] = {0, 1, 1, 0,     // x
                        0, 0, 1, 1};    // y
    const double ccw[] = {0, 1, 2, 3,   // from
                          1, 2, 3, 0};  // to
    const double cw[] = {1, 2, 3, 0,    //
                         0, 1, 2, 3};
    const double O[] = {0.5, 0.9, 2.0, -0.1,  // x
                        0.5, 0.2, 0.5, -3.0};
    double W[4];
    plane_angle_sum(V, 4, ccw, 4, O, 4, W);
    EXPECT_NEAR(-2 * kPi, W[0], 1e-12);
    EXPECT_NEAR(-2 * kPi, W[1], 1e-12);
    EXPECT_NEAR(0.0, W[2], 1e-12);
    EXPECT_NEAR(0.0, W[3], 1e-12);
    plane_angle_sum(V, 4, cw, 4, O, 4, W);
    EXPECT_NEAR(2 * kPi, W[0], 1e-12);
    EXPECT_NEAR(0.0, W[2], 1e-12);

    // at an end point a segment contributes exactly nothing
    const double corner[] = {1, 0};
    double w = 1;
    // With a count of 1 the "to" column starts at element 1, so the array reads as the single
    // segment 0 to 1, which ends at the query point (1, 0).
    plane_angle_sum(V, 4, ccw, 1, corner, 1, &w);
    EXPECT_EQ(0.0, w);
}

TEST(PlaneAngleSum, ParallelSegmentLoopMatchesSerialCalls) {
    const int n = 3000;  // a counter-clockwise circle
    std::vector<double> V(2 * n), F(2 * n);
    for (int i = 0; i < n; ++i) {
        V[std::size_t(i)] = std::cos(2 * kPi * i / n);
        V[std::size_t(i + n)] = std::sin(2 * kPi * i / n);
        F[std::size_t(i)] = i;
        // The modulo closes the loop: segment 2999 runs back to vertex 0.
        F[std::size_t(i + n)] = (i + 1) % n;
    }
    const int m = 1200;
    std::vector<double> O(2 * m), W(m);
    for (int i = 0; i < m; ++i) {
        O[std::size_t(i)] = -1.5 + 3.0 * i / m;
        O[std::size_t(i + m)] = 0.3;
    }
    plane_angle_sum(V.data(), n, F.data(), n, O.data(), m, W.data());
    for (int i = 0; i < m; ++i) {
        const double p[2] = {O[std::size_t(i)], O[std::size_t(i + m)]};
        double one = 0;
        plane_angle_sum(V.data(), n, F.data(), n, p, 1, &one);
        ASSERT_NEAR(one, W[std::size_t(i)], 1e-10) << "point " << i;
        // The polygon lies within about 6e-7 of the unit circle, and the nearest query points, x =
        // 0.9525 and 0.955, are over 1e-3 from it, so the circle test also decides for the
        // polygon.
        const bool inside = std::hypot(p[0], p[1]) < 1.0;
        ASSERT_NEAR(inside ? -2 * kPi : 0.0, one, 1e-6) << "point " << i;
    }
}
