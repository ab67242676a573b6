/*
 * Checks that triangles with an area below eps times the squared bounding-box diagonal are
 * collapsed and dropped, while the other faces keep their order with indices renamed. Most tests
 * run merged() and compare the whole face list, so row order and corner order count too. The
 * ThinAmongLarge fixture supplies one mesh for several thresholds and scales. The remaining tests
 * cover ties, zero and NaN areas, the length and area helpers, and the messages of the argument
 * check.
 */
#include "slivermerge/merge_small_triangles.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

using zel::MatrixXd;
using zel::MatrixXi;

MatrixXi merged(const MatrixXd& V, const MatrixXi& F, double eps) {
    MatrixXi FF;
    slivermerge::merge_small_triangles(V, F, eps, FF);
    return FF;
}

MatrixXi rows(std::initializer_list<std::array<int, 3>> r) {
    MatrixXi M(Eigen::Index(r.size()), 3);
    Eigen::Index i = 0;
    for (const auto& row : r) {
        M.row(i++) << row[0], row[1], row[2];
    }
    return M;
}

// Big triangles around a thin one (2, 0, 1) whose sides are 1, 5, 5: the side
// opposite corner 0 is the short one, so corner 1 (vertex 0) goes onto corner 2 (vertex 1).
struct ThinAmongLarge : ::testing::Test {
    MatrixXd V;
    MatrixXi F;
    void SetUp() override {
        // Vertices 0 and 1 are 1 apart and vertex 2 is sqrt(0.25 + 24.75) = 5 from both. The box
        // is 1000 by 1000 by 0, so the squared diagonal that eps multiplies is 2e6.
        V.resize(6, 3);
        V << 0, 0, 0,                      //
            1, 0, 0,                       //
            0.5, std::sqrt(25 - 0.25), 0,  //
            1000, 0, 0,                    //
            0, 1000, 0,                    //
            1000, 1000, 0;
        F = rows({{0, 3, 4}, {2, 0, 1}, {3, 5, 4}, {4, 2, 0}});
    }
};

TEST_F(ThinAmongLarge, MergesCornerOneIntoCornerTwo) {
    // threshold eps * bbd^2 = 1e-5 * 3e6 = 30 > thin area 2.5, far below the big ones
    EXPECT_EQ(merged(V, F, 1e-5), rows({{1, 3, 4}, {3, 5, 4}, {4, 2, 1}}));
}

TEST_F(ThinAmongLarge, NothingMergesBelowTheThreshold) {
    // The default eps gives a threshold of about 1e-7 * 2e6 = 0.2, under the thin area of 2.5.
    // With eps at 0 or below, no area can be less than the threshold.
    EXPECT_EQ(merged(V, F, slivermerge::kDefaultEps), F);
    EXPECT_EQ(merged(V, F, 0.0), F);
    EXPECT_EQ(merged(V, F, -1.0), F);
}

TEST_F(ThinAmongLarge, SameMergesAtEveryMagnitude) {
    // squares and Heron's products leave the double range well inside it
    const MatrixXi want = rows({{1, 3, 4}, {3, 5, 4}, {4, 2, 1}});
    // At 0x1p-1060 the coordinates are subnormal, at 1e-200 a square underflows to zero and at
    // 1e300 it overflows to infinity. The threshold scales with the box, so the merges must not
    // change.
    for (double s : {0x1p-1060, 1e-300, 1e-200, 1e-160, 1e-100, 1e-20, 1.0, 1e20, 1e100, 1e160, 1e200, 1e300}) {
        EXPECT_EQ(merged(V * s, F, 1e-5), want) << s;
        EXPECT_EQ(merged(V * s, F, slivermerge::kDefaultEps), F) << s;
    }
}

TEST_F(ThinAmongLarge, DropsRowsWithRepeatedIndicesEvenWhenNothingMerges) {
    MatrixXi G(6, 3);
    // Rows 1 and 4 repeat an index, in corners 0 and 1 and in corners 0 and 2; the other four rows
    // are F in order.
    G << F.row(0), 1, 1, 3, F.row(1), F.row(2), 5, 3, 5, F.row(3);
    EXPECT_EQ(merged(V, G, 0.0), F);
}

TEST(MergeSmallTriangles, DefaultEpsIsSinglePrecisionTenMillionth) {
    // The constant is 1e-7 rounded to float and then widened; the double literal 1e-7 would fail
    // this exact comparison.
    EXPECT_EQ(slivermerge::kDefaultEps, 1.0000000116860974e-7);
}

TEST(MergeSmallTriangles, EquilateralMergesCornerOneIntoCornerTwo) {
    MatrixXd V(5, 3);
    // Equal sides leave a tie for the shortest, settled as in the thin triangle: the side opposite
    // corner 0 is collapsed.
    V << 1, 0, 0, 0, 1, 0, 0, 0, 1, 1000, 0, 0, 0, 1000, 0;  // three sides of exactly sqrt(2)
    const MatrixXi F = rows({{0, 1, 2}, {1, 3, 4}, {0, 3, 4}});
    // corner 1 (vertex 1) becomes vertex 2
    EXPECT_EQ(merged(V, F, 1e-5), rows({{2, 3, 4}, {0, 3, 4}}));
}

TEST(MergeSmallTriangles, CoincidentVerticesMergeNothing) {
    // The box diagonal is 0, so the threshold is 0 whatever eps is, and an area of 0 is not below
    // it; the faces stay because their indices differ.
    const MatrixXd V = MatrixXd::Ones(4, 3);
    const MatrixXi F = rows({{0, 1, 2}, {1, 2, 3}});
    EXPECT_EQ(merged(V, F, 1.0), F);
}

TEST(MergeSmallTriangles, EmptyLists) {
    EXPECT_EQ(merged(MatrixXd(0, 3), MatrixXi(0, 3), 1.0).rows(), 0);
    EXPECT_EQ(merged(MatrixXd::Random(4, 3), MatrixXi(0, 3), 1.0).rows(), 0);
}

TEST(MergeSmallTriangles, FlatTriangleWithNaNAreaIsKept) {
    // collinear corners whose Heron product rounds below zero
    MatrixXd V(4, 3);
    MatrixXi F = rows({{0, 1, 2}, {0, 1, 3}});
    bool found = false;
    for (int k = 1; k < 1000 && !found; ++k) {
        const double x = 0.001 * k;
        V << 0, 0, 0, 0.1, 0, 0, x + 0.1, 0, 0, 0, 10, 0;
        // In exact arithmetic the two short sides minus the long one is 0, but rounding can leave
        // that factor negative, and the square root then gives NaN. The loop stops with V still
        // holding that case.
        found = std::isnan(slivermerge::heron_double_areas(slivermerge::side_lengths(V, F))(0));
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(merged(V, F, 1e-3), F);
}

TEST(MergeSmallTriangles, LeavesNoSmallTriangleAndKeepsOrder) {
    // a grid of unit squares with some corners pulled onto a neighbour, making slivers
    std::mt19937 rng(3);
    const int n = 30;
    MatrixXd V((n + 1) * (n + 1), 3);
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) V.row(i * (n + 1) + j) << i, j, 0;
    for (int k = 0; k < 60; ++k) {
        const int v = int(rng() % V.rows());
        // One move of 0.9999 along x leaves the vertex 1e-4 from its neighbour. A sliver's area
        // can shrink to 5e-5, far below eps * bbd^2 of about 0.18, while an untouched triangle has
        // 0.5.
        V(v, 0) += (rng() % 2 ? 1 : -1) * (1 - 1e-4);
    }
    std::vector<std::array<int, 3>> tris;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int a = i * (n + 1) + j, b = a + n + 1;
            tris.push_back({a, b, b + 1});
            tris.push_back({a, b + 1, a + 1});
        }
    MatrixXi F(Eigen::Index(tris.size()), 3);
    for (std::size_t t = 0; t < tris.size(); ++t) F.row(Eigen::Index(t)) << tris[t][0], tris[t][1], tris[t][2];

    const double eps = 1e-4;
    const MatrixXi FF = merged(V, F, eps);
    ASSERT_GT(FF.rows(), 0);
    ASSERT_LT(FF.rows(), F.rows());
    const double bbd = slivermerge::box_diagonal(V);
    const Eigen::VectorXd dblA = slivermerge::heron_double_areas(slivermerge::side_lengths(V, FF));
    for (Eigen::Index f = 0; f < FF.rows(); ++f) {
        // dblA is twice the area, hence the factor 2 on eps. Testing that "less than" is false
        // lets a NaN area pass, as merging leaves such faces alone.
        EXPECT_FALSE(dblA(f) < bbd * (eps * 2 * bbd)) << "face " << f;
        EXPECT_TRUE(FF(f, 0) != FF(f, 1) && FF(f, 1) != FF(f, 2) && FF(f, 0) != FF(f, 2));
    }
    EXPECT_EQ(merged(V, FF, eps), FF);  // a fixed point
}

TEST(MergeSmallTriangles, Helpers) {
    MatrixXd V(3, 3);
    // A 3-4-5 right triangle: column k of l is the side opposite corner k, so l(0, 0) = 5 joins
    // vertices 1 and 2, and twice the area is 3 * 4 = 12.
    V << 0, 0, 0, 3, 0, 0, 0, 4, 0;
    EXPECT_DOUBLE_EQ(slivermerge::box_diagonal(V), 5.0);
    EXPECT_EQ(slivermerge::box_diagonal(MatrixXd(0, 3)), 0.0);
    const MatrixXd l = slivermerge::side_lengths(V, rows({{0, 1, 2}}));
    EXPECT_DOUBLE_EQ(l(0, 0), 5.0);
    EXPECT_DOUBLE_EQ(l(0, 1), 4.0);
    EXPECT_DOUBLE_EQ(l(0, 2), 3.0);
    EXPECT_DOUBLE_EQ(slivermerge::heron_double_areas(l)(0), 12.0);
}

TEST(CheckSlivermergeArgs, MessagesInOrder) {
    const double v3[] = {0, 1, 0, 0, 0, 1, 0, 0, 0}, f3[] = {1, 2, 3};
    // Both have two columns, so together they agree in dimension and draw the "#V by 3" message;
    // f2 with three-column vertices draws the facet-size one.
    const double v2[] = {0, 1, 0, 0, 0, 1}, f2[] = {1, 2};
    const double e[] = {0.5, 0.5};
    const double frac[] = {1, 2.5, 3}, vnan[] = {0, 1, 0, 0, 0, 1, 0, 0, std::nan("")};
    const double minus = -1e-5, nan = std::nan(""), inf = HUGE_VAL;
    const char* bad_eps = "3rd argument should be a finite threshold of at least 0";
    zel::ArgView eps_int = zel::double_view(e, 1, 1);
    eps_int.is_double = false;
    struct Case {
        const char* what;
        std::vector<zel::ArgView> args;
        const char* message;
    };
    const zel::ArgView V = zel::double_view(v3, 3, 3), F = zel::double_view(f3, 1, 3);
    const std::vector<Case> cases = {
        {"one input", {V}, "The number of input arguments must be 2 or 3."},
        {"four inputs", {V, F, V, F}, "The number of input arguments must be 2 or 3."},
        {"facet columns", {V, zel::double_view(f2, 1, 2)}, "Mesh facet size must equal dimension"},
        {"index past #V", {V, zel::double_view(e, 1, 3)}, "Mesh face indices must be between 1 and #V"},
        {"two dimensions",
         {zel::double_view(v2, 3, 2), zel::double_view(f2, 1, 2)},
         "Mesh must be #V by 3 vertex positions and #F by 3 triangles"},
        {"2 x 1 eps", {V, F, zel::double_view(e, 2, 1)}, "3rd argument should be scalar"},
        {"int eps", {V, F, eps_int}, "3rd argument should be a real double scalar"},
        {"fractional index", {V, zel::double_view(frac, 1, 3)}, "Mesh face indices must be integers"},
        {"NaN position", {zel::double_view(vnan, 3, 3), F}, "Mesh vertex positions must be finite"},
        {"negative eps", {V, F, zel::double_view(&minus, 1, 1)}, bad_eps},
        {"NaN eps", {V, F, zel::double_view(&nan, 1, 1)}, bad_eps},
        {"Inf eps", {V, F, zel::double_view(&inf, 1, 1)}, bad_eps},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MatrixXd VV;
        MatrixXi FF;
        double eps = 0;
        std::string err;
        EXPECT_FALSE(slivermerge::check_slivermerge_args(c.args.size(), c.args.data(), VV, FF, eps, &err));
        EXPECT_EQ(err, c.message);
    }
    MatrixXd VV;
    MatrixXi FF;
    // Starts at 0, so the default seen below must have been written by the call.
    double eps = 0;
    std::string err;
    const std::vector<zel::ArgView> two = {V, F};
    ASSERT_TRUE(slivermerge::check_slivermerge_args(2, two.data(), VV, FF, eps, &err)) << err;
    EXPECT_EQ(eps, slivermerge::kDefaultEps);
    const std::vector<zel::ArgView> three = {V, F, zel::double_view(e, 1, 1)};
    ASSERT_TRUE(slivermerge::check_slivermerge_args(3, three.data(), VV, FF, eps, &err)) << err;
    EXPECT_EQ(eps, 0.5);
}

}  // namespace
