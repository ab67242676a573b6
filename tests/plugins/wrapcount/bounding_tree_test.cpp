#include "wrapcount/bounding_tree.h"

#include "wrapcount/angle_sums.h"
#include "wrapcount_meshes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <set>

using namespace wrapcount;
using namespace wrapcount_test;

namespace {

const double kPi = 3.14159265358979323846;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

MatrixXi rows(std::initializer_list<std::array<int, 3>> r) {
    MatrixXi M(Eigen::Index(r.size()), 3);
    Eigen::Index i = 0;
    for (const auto& t : r) M.row(i++) << t[0], t[1], t[2];
    return M;
}

MatrixXi edges(std::initializer_list<std::array<int, 2>> r) {
    MatrixXi M(Eigen::Index(r.size()), 2);
    Eigen::Index i = 0;
    for (const auto& e : r) M.row(i++) << e[0], e[1];
    return M;
}

double sum_over(const MatrixXd& V, const MatrixXi& F, const double* p) {
    double w = 0;
    solid_angle_sum(V.data(), int(V.rows()), F.data(), int(F.rows()), p, 1, &w);
    return w;
}

// The sphere with its triangles above z = 0.6 removed: one hole, so lids matter.
Mesh open_sphere() {
    const Mesh s = icosphere(4);
    std::vector<Eigen::Index> keep;
    for (Eigen::Index i = 0; i < s.F.rows(); ++i)
        if ((s.V(s.F(i, 0), 2) + s.V(s.F(i, 1), 2) + s.V(s.F(i, 2), 2)) / 3 < 0.6) keep.push_back(i);
    Mesh m{s.V, MatrixXi(Eigen::Index(keep.size()), 3)};
    for (std::size_t i = 0; i < keep.size(); ++i) m.F.row(Eigen::Index(i)) = s.F.row(keep[i]);
    return m;
}

void for_each_node(const BoundingTree& n, const std::function<void(const BoundingTree&)>& visit) {
    visit(n);
    for (const auto& c : n.children) for_each_node(*c, visit);
}

}  // namespace

TEST(BoundaryEdges, OrientationMultiplicityAndCancellation) {
    struct Case {
        MatrixXi F, E;
        const char* what;
    };
    const Case cases[] = {
        {rows({{2, 0, 1}}), edges({{0, 1}, {2, 0}, {1, 2}}), "one triangle keeps its orientation, keys ascending"},
        {rows({{0, 1, 2}, {2, 1, 3}}), edges({{0, 1}, {2, 0}, {1, 3}, {3, 2}}), "shared edge cancels"},
        {rows({{0, 1, 2}, {0, 1, 3}}), edges({{0, 1}, {0, 1}, {2, 0}, {3, 0}, {1, 2}, {1, 3}}),
         "same direction twice stays twice"},
        {cube().F, MatrixXi(0, 2), "closed surface"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.E, boundary_edges(c.F));
    }
}

TEST(MergeDuplicateVertices, JoinsATriangleSoup) {
    const Mesh s = soup(cube());
    ASSERT_EQ(36, s.V.rows());
    const auto [U, G] = merge_duplicate_vertices(s.V, s.F);
    ASSERT_EQ(8, U.rows());
    for (Eigen::Index i = 1; i < U.rows(); ++i) {  // strictly ascending x, then y, then z
        const std::array<double, 3> a{U(i - 1, 0), U(i - 1, 1), U(i - 1, 2)}, b{U(i, 0), U(i, 1), U(i, 2)};
        EXPECT_LT(a, b);
    }
    for (Eigen::Index i = 0; i < s.F.size(); ++i)
        EXPECT_EQ(s.V.row(s.F.data()[i]), U.row(G.data()[i]));
    EXPECT_EQ(0, boundary_edges(G).rows());  // shared edges now cancel
}

TEST(MergeDuplicateVertices, OnlyExactlyEqualRowsMerge) {
    MatrixXd V(5, 3);
    V << 1, 0, 0,  //
        kNaN, 0, 0,  //
        1, 0, 1e-300,  //
        kNaN, 0, 0,  //
        1, 0, 0;
    MatrixXi F = rows({{0, 1, 2}, {3, 4, 0}});
    const auto [U, G] = merge_duplicate_vertices(V, F);
    EXPECT_EQ(4, U.rows());  // the NaN rows stay apart
    EXPECT_EQ(G(0, 0), G(1, 1));
    EXPECT_EQ(G(0, 0), G(1, 2));
    EXPECT_NE(G(0, 1), G(1, 0));
    EXPECT_NE(G(0, 0), G(0, 2));
}

TEST(FanLid, SameBoundaryAndReproducible) {
    const Mesh m = open_sphere();
    ApexGenerator a(kApexSeed), b(kApexSeed);
    const MatrixXi lid = fan_lid(m.F, a);
    EXPECT_EQ(lid, fan_lid(m.F, b));
    ASSERT_GT(lid.rows(), 0);
    EXPECT_EQ(boundary_edges(m.F), boundary_edges(lid));
    const std::int32_t apex = lid(0, 0);
    for (Eigen::Index i = 0; i < lid.rows(); ++i) {
        EXPECT_EQ(apex, lid(i, 0));
        EXPECT_NE(apex, lid(i, 1));
        EXPECT_NE(apex, lid(i, 2));
    }

    ApexGenerator untouched(kApexSeed), c(kApexSeed);
    EXPECT_EQ(0, fan_lid(cube().F, c).rows());
    EXPECT_EQ(untouched(), c());  // a closed node draws nothing
}

TEST(ColumnMedian, UpperMiddleAndNaNLast) {
    struct Case {
        std::vector<double> v;
        double median;
    };
    const Case cases[] = {
        {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 3}, {{5}, 5}, {{1, kNaN, 0}, 1}, {{2, 2, 2, 2}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.median, column_median(Eigen::Map<const Eigen::VectorXd>(c.v.data(), Eigen::Index(c.v.size()))));
}

TEST(AABB, BoxClosedBelowOpenAbove) {
    const Mesh c = cube(0, 1);
    AABB box(c.V, c.F);
    struct Case {
        double p[3];
        bool inside;
    };
    const Case cases[] = {
        {{0.5, 0.5, 0.5}, true}, {{0, 0, 0}, true},    {{0, 0.5, 0.5}, true},
        {{1, 0.5, 0.5}, false},  {{0.5, 0.5, 1}, false}, {{kNaN, 0.5, 0.5}, false},
    };
    for (const Case& k : cases) EXPECT_EQ(k.inside, box.contains(k.p)) << k.p[0] << " " << k.p[2];
    BoundingTree plain(c.V, c.F);
    EXPECT_TRUE(plain.contains(cases[3].p));
    EXPECT_EQ(std::numeric_limits<double>::infinity(), box.abs_bound(cases[3].p));
}

TEST(AABB, BoxFaceBoundSeesTheFacesBeyondTheCentre) {
    const Mesh c = cube(0, 1);
    AABB box(c.V, c.F);
    const double inside[3] = {0.5, 0.5, 0.5};
    EXPECT_EQ(std::numeric_limits<double>::infinity(), box.box_face_bound(inside));
    // from (2, .5, .5) only the face x = 0 has its normal against the view:
    // a unit square at distance 2, seen from its inner side
    const double p[3] = {2, 0.5, 0.5};
    EXPECT_NEAR(4 * std::atan(1.0 / (4 * std::sqrt(18.0))), box.box_face_bound(p), 1e-12);
}

TEST(AABB, SmallMeshIsOneLeaf) {
    const Mesh m = cube();
    MatrixXi open = m.F.topRows(10);  // two faces missing
    AABB root(m.V, open);
    root.subdivide();
    EXPECT_TRUE(root.children.empty());
    ASSERT_GT(root.lid.rows(), 0);
    for (const auto& p : {std::array<double, 3>{0.3, 0.6, 0.2}, std::array<double, 3>{2.5, -1, 0.4}}) {
        const double over = root.contains(p.data()) ? sum_over(root.V, root.F, p.data())
                                                    : sum_over(root.V, root.lid, p.data());
        EXPECT_NEAR(over, root.evaluate(p.data()), 1e-15);
        EXPECT_NEAR(sum_over(m.V, open, p.data()), root.evaluate(p.data()), 1e-12);
    }
}

TEST(AABB, ClosedMeshOutsideTheBoxIsExactlyZero) {
    const Mesh s = icosphere(3);
    AABB root(s.V, s.F);
    root.subdivide();
    EXPECT_EQ(0, root.lid.rows());
    const double p[3] = {1.01, 0, 0};
    EXPECT_EQ(0.0, root.evaluate(p));
}

TEST(AABB, EqualBarycentersStayALeaf) {
    MatrixXd V(3, 3);
    V << 0, 0, 0,  //
        1, 0, 0,   //
        0, 1, 0;
    MatrixXi F(200, 3);
    F.rowwise() = Eigen::RowVector3i(0, 1, 2);
    AABB root(V, F);
    root.subdivide();
    EXPECT_TRUE(root.children.empty());
}

TEST(AABB, HierarchyMatchesDirectSums) {
    struct Case {
        Mesh mesh;
        const char* what;
    };
    const Case cases[] = {
        {icosphere(4), "closed sphere"},
        {open_sphere(), "sphere with a hole"},
        {soup(open_sphere()), "same as an unconnected soup"},
        {load_off("bunny.off"), "scanned bunny"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AABB root(c.mesh.V, c.mesh.F);
        root.subdivide();
        ASSERT_FALSE(root.children.empty());

        // leaves partition the triangles and stay small
        Eigen::Index in_leaves = 0;
        for_each_node(root, [&](const BoundingTree& n) {
            EXPECT_EQ(&root.V, &n.V);
            EXPECT_TRUE(n.children.empty() || n.children.size() == 2);
            if (n.children.empty()) {
                in_leaves += n.F.rows();
                EXPECT_TRUE(n.F.rows() <= 100 || n.lid.rows() - 2 >= n.F.rows());
            }
        });
        EXPECT_EQ(c.mesh.F.rows(), in_leaves);

        const Eigen::Vector3d lo = c.mesh.V.colwise().minCoeff(), hi = c.mesh.V.colwise().maxCoeff();
        const Eigen::Vector3d pad = 0.2 * (hi - lo);
        zel::MatrixXd O = random_points(2000, 0, 1);
        for (int k = 0; k < 3; ++k)
            O.col(k) = (O.col(k).array() * (hi[k] - lo[k] + 2 * pad[k]) + lo[k] - pad[k]).matrix();
        const Eigen::VectorXd W = direct_sums(c.mesh, O);
        // then points on the mesh itself, whose corners sit on box faces: there the
        // lid rule does not hold (the closed surface passes through the point), so
        // they are compared between the two tree evaluations only
        const Eigen::Index off_mesh = O.rows();
        const Eigen::Index on_mesh = std::min<Eigen::Index>(200, c.mesh.V.rows());
        O.conservativeResize(off_mesh + on_mesh, 3);
        for (Eigen::Index i = 0; i < on_mesh; ++i) O.row(off_mesh + i) = c.mesh.V.row(i);

        // the packed form visits the same nodes and adds the same terms in the same
        // order; only its arc tangents may differ in the last bits
        const PackedTree packed(root);
        std::size_t nodes = 0;
        for_each_node(root, [&](const BoundingTree&) { ++nodes; });
        EXPECT_EQ(nodes, packed.node_count());
        for (Eigen::Index i = 0; i < O.rows(); ++i) {
            const double p[3] = {O(i, 0), O(i, 1), O(i, 2)};
            const double w = root.evaluate(p);
            if (i < off_mesh) {
                ASSERT_NEAR(W[i], w, 1e-9 * std::max(1.0, std::abs(W[i]))) << "point " << i;
            }
            ASSERT_NEAR(w, packed.evaluate(p), 1e-10 * std::max(1.0, std::abs(w))) << "point " << i;
        }
    }
}

TEST(AABB, PackedFormOfABoxlessTree) {
    // a plain BoundingTree has no box: every point is inside, its triangles are summed
    const Mesh m = open_sphere();
    const BoundingTree root(m.V, m.F);
    const PackedTree packed(root);
    EXPECT_EQ(1u, packed.node_count());
    const double p[3] = {5, 0.1, -0.2};
    EXPECT_NEAR(root.evaluate(p), packed.evaluate(p), 1e-10);
    const double nan[3] = {kNaN, 0, 0};
    EXPECT_EQ(std::isnan(root.evaluate(nan)), std::isnan(packed.evaluate(nan)));
}

TEST(AABB, SameInputSameTree) {
    const Mesh m = open_sphere();
    AABB a(m.V, m.F), b(m.V, m.F);
    a.subdivide();
    b.subdivide();
    std::vector<MatrixXi> la, lb;
    for_each_node(a, [&](const BoundingTree& n) { la.push_back(n.lid); });
    for_each_node(b, [&](const BoundingTree& n) { lb.push_back(n.lid); });
    EXPECT_EQ(la, lb);
    EXPECT_NE(&a.V, &b.V);  // each tree has its own vertices
}
