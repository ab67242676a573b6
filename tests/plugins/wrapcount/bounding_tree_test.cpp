#include "wrapcount/bounding_tree.h"

#include "wrapcount/angle_sums.h"
#include "wrapcount_meshes.h"

#include <gtest/gtest.h>
#include <omp.h>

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
    for (Eigen::Index i = 0; i < s.F.size(); ++i) EXPECT_EQ(s.V.row(s.F.data()[i]), U.row(G.data()[i]));
    EXPECT_EQ(0, boundary_edges(G).rows());  // shared edges now cancel
}

TEST(MergeDuplicateVertices, OnlyExactlyEqualRowsMerge) {
    MatrixXd V(7, 3);
    V << 1, 0, 0,      //
        kNaN, 0, 0,    //
        1, 0, 1e-300,  //
        kNaN, 0, 0,    //
        1, 0, 0,       //
        -0.0, 2, 0,    //
        0.0, 2, -0.0;
    MatrixXi F = rows({{0, 1, 2}, {3, 4, 0}, {5, 6, 0}});
    const auto [U, G] = merge_duplicate_vertices(V, F);
    EXPECT_EQ(5, U.rows());  // the NaN rows stay apart
    EXPECT_EQ(G(0, 0), G(1, 1));
    EXPECT_EQ(G(0, 0), G(1, 2));
    EXPECT_NE(G(0, 1), G(1, 0));
    EXPECT_NE(G(0, 0), G(0, 2));
    EXPECT_EQ(G(2, 0), G(2, 1));  // -0 and +0 are equal coordinates
    // sorted as numbers, NaN last: (-0|0, 2, 0) comes after the rows with x = 1? no: x = 0 < 1
    EXPECT_EQ(0, G(2, 0));
    EXPECT_TRUE(std::isnan(U(U.rows() - 1, 0)) && std::isnan(U(U.rows() - 2, 0)));
}

TEST(FanLid, SameBoundaryAnyDraw) {
    const Mesh m = open_sphere();
    const MatrixXi E = boundary_edges(m.F);
    ASSERT_GT(E.rows(), 0);
    const double p[3] = {0.1, -0.3, 1.4};  // outside: the lid stands in for the mesh
    const double direct = sum_over(m.V, m.F, p);
    // the lowest and highest draws reach both ends of the column-major order
    for (std::uint32_t draw : {0u, 1u, 12345u, 32766u, 32767u}) {
        SCOPED_TRACE(draw);
        const MatrixXi lid = fan_lid(m.F, draw);
        EXPECT_EQ(lid, fan_over(E, draw));
        ASSERT_GT(lid.rows(), 0);
        EXPECT_EQ(E, boundary_edges(lid));
        const std::int32_t apex = lid(0, 0);
        const Eigen::Index k = Eigen::Index(double(draw) / 32767.0 * double(E.rows()));
        EXPECT_EQ(E.data()[k], apex);
        for (Eigen::Index i = 0; i < lid.rows(); ++i) {
            EXPECT_EQ(apex, lid(i, 0));
            EXPECT_NE(apex, lid(i, 1));
            EXPECT_NE(apex, lid(i, 2));
        }
        EXPECT_NEAR(direct, sum_over(m.V, lid, p), 1e-12);
    }
    EXPECT_EQ(0, fan_lid(cube().F, 7).rows());
}

TEST(FanLid, DrawsKeyedByPlace) {
    // fixed values: the same keys give the same trees on every run and platform
    EXPECT_EQ(child_key(kRootKey, 0), child_key(kRootKey, 0));
    std::set<std::uint64_t> keys{kRootKey};
    std::set<std::uint32_t> draws;
    std::vector<std::uint64_t> level{kRootKey};
    for (int depth = 0; depth < 10; ++depth) {
        std::vector<std::uint64_t> next;
        for (std::uint64_t k : level)
            for (int side = 0; side < 2; ++side) next.push_back(child_key(k, side));
        for (std::uint64_t k : next) {
            EXPECT_TRUE(keys.insert(k).second) << "key repeats at depth " << depth;
            const std::uint32_t d = apex_draw(k);
            EXPECT_LE(d, 32767u);
            draws.insert(d);
        }
        level = next;
    }
    EXPECT_GT(draws.size(), 1500u);  // 2046 draws spread over the range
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
        {{0.5, 0.5, 0.5}, true}, {{0, 0, 0}, true},      {{0, 0.5, 0.5}, true},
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
        // points a hair (1e-9 of the size) off mesh vertices: near the lids' corners,
        // where only a well-conditioned form of the terms keeps the agreement
        const Eigen::Index random_rows = O.rows();
        const Eigen::Index near = std::min<Eigen::Index>(200, c.mesh.V.rows());
        O.conservativeResize(random_rows + near, 3);
        const zel::MatrixXd jitter = random_points(int(near), -1, 1, 5);
        for (Eigen::Index i = 0; i < near; ++i)
            for (int k = 0; k < 3; ++k)
                O(random_rows + i, k) = c.mesh.V(i * (c.mesh.V.rows() / near), k) +
                                        1e-9 * (hi[k] - lo[k]) * jitter(i, k);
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
            const double fast = packed.evaluate(p);
            if (i < off_mesh) {
                ASSERT_NEAR(W[i], w, 1e-9 * std::max(1.0, std::abs(W[i]))) << "point " << i;
                ASSERT_NEAR(W[i], fast, 1e-9 * std::max(1.0, std::abs(W[i]))) << "point " << i;
            }
            ASSERT_NEAR(w, fast, 1e-10 * std::max(1.0, std::abs(w))) << "point " << i;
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

namespace {

// A sphere with two holes and a doubled patch (an edge used twice in one
// direction) and a degenerate triangle: lids with several chains, a repeated
// edge and a self-edge. Large enough for the parallel build.
Mesh awkward_sphere() {
    const Mesh s = icosphere(6);  // 81920 triangles
    std::vector<Eigen::Index> keep;
    for (Eigen::Index i = 0; i < s.F.rows(); ++i) {
        const double z = (s.V(s.F(i, 0), 2) + s.V(s.F(i, 1), 2) + s.V(s.F(i, 2), 2)) / 3;
        if (std::abs(z) < 0.8) keep.push_back(i);
    }
    Mesh m{s.V, MatrixXi(Eigen::Index(keep.size()) + 41, 3)};
    for (std::size_t i = 0; i < keep.size(); ++i) m.F.row(Eigen::Index(i)) = s.F.row(keep[i]);
    for (Eigen::Index i = 0; i < 40; ++i) m.F.row(Eigen::Index(keep.size()) + i) = m.F.row(7 * i);
    m.F.row(m.F.rows() - 1) << m.F(3, 0), m.F(3, 0), m.F(3, 1);
    return m;
}

struct NodeRecord {
    std::uint64_t key;
    MatrixXi F, lid;
    std::array<double, 6> box;
    bool operator==(const NodeRecord& o) const { return key == o.key && F == o.F && lid == o.lid && box == o.box; }
};

std::vector<NodeRecord> records(const BoundingTree& root) {
    std::vector<NodeRecord> out;
    for_each_node(root, [&](const BoundingTree& n) {
        const auto& b = dynamic_cast<const AABB&>(n);
        out.push_back(
            {n.key, n.F, n.lid, {b.box_min[0], b.box_min[1], b.box_min[2], b.box_max[0], b.box_max[1], b.box_max[2]}});
    });
    return out;
}

bool linked_pairs_are_the_lid(const MatrixXi& lid, const std::vector<std::int32_t>& S, const std::vector<char>& L) {
    std::multiset<std::pair<int, int>> want, got;
    for (Eigen::Index i = 0; i < lid.rows(); ++i) want.insert({lid(i, 1), lid(i, 2)});
    for (std::size_t i = 0; i + 1 < S.size(); ++i)
        if (L[i]) got.insert({S[i], S[i + 1]});
    return S.size() == L.size() && (S.empty() || !L.back()) && want == got;
}

}  // namespace

TEST(ParallelBuild, SameTreeOnAnyThreadCountAndSameLidsAsTheDefinition) {
    const Mesh m = awkward_sphere();
    ASSERT_GT(m.F.rows(), 20000);
    const int most = omp_get_max_threads();
    std::vector<NodeRecord> reference;
    for (int threads : {1, 2, most}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        AABB root(m.V, m.F);
        root.subdivide();
        const std::vector<NodeRecord> got = records(root);
        if (reference.empty()) {
            reference = got;
            ASSERT_GT(reference.size(), 100u);
        } else {
            EXPECT_TRUE(got == reference);
        }
        // keys by place, lids as boundary_edges and the keyed draw define them
        EXPECT_EQ(kRootKey, root.key);
        for_each_node(root, [&](const BoundingTree& n) {
            std::uint64_t side = 0;
            for (const auto& c : n.children) EXPECT_EQ(child_key(n.key, int(side++)), c->key);
            ASSERT_EQ(fan_lid(n.F, apex_draw(n.key)), n.lid);
        });
    }
    omp_set_num_threads(most);
}

TEST(PackedTree, LidChainsCoverEveryLidEdgeOnce) {
    const Mesh sphere = open_sphere();
    const Mesh awkward = awkward_sphere();
    struct Case {
        MatrixXi lid;
        const char* what;
    };
    const Case cases[] = {
        {fan_lid(sphere.F, 100), "one hole: one open chain"},
        {fan_lid(awkward.F, 9000), "two holes, a doubled patch, a self-edge"},
        {fan_lid(join(open_sphere(), open_sphere()).F, 5), "two separate holes"},
        {rows({{9, 1, 2}, {9, 2, 1}, {9, 1, 2}}), "an edge both ways and one twice"},
        {MatrixXi(0, 3), "no lid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::int32_t> S;
        std::vector<char> L;
        lid_chains(c.lid, S, L);
        EXPECT_TRUE(linked_pairs_are_the_lid(c.lid, S, L));
        std::size_t breaks = 0;
        for (std::size_t i = 0; i + 1 < L.size(); ++i) breaks += !L[i];
        if (c.lid.rows() > 3) {
            EXPECT_LT(breaks * 10, std::size_t(c.lid.rows()));  // long chains, not single edges
        }
    }
}

TEST(PackedTree, ChainsGiveTheFanSumAndTheProductTheTermSum) {
    // a single-node tree: from outside its box the packed form sums the lid
    // through chains; the product of the terms must give the sum of their angles
    const Mesh s = icosphere(2);
    MatrixXi part = s.F.topRows(90);  // open, at most 100 triangles: one leaf
    AABB leaf(s.V, part);
    leaf.subdivide();
    ASSERT_TRUE(leaf.children.empty());
    ASSERT_GT(leaf.lid.rows(), 10);
    const PackedTree packed(leaf);
    EXPECT_EQ(std::size_t(leaf.lid.rows()), packed.chain_edge_count());
    const MatrixXd O = random_points(300, -3, 3, 21);
    for (Eigen::Index i = 0; i < O.rows(); ++i) {
        const double p[3] = {O(i, 0), O(i, 1), O(i, 2)};
        const double want = leaf.contains(p) ? sum_over(leaf.V, leaf.F, p) : sum_over(leaf.V, leaf.lid, p);
        ASSERT_NEAR(want, packed.evaluate_termwise(p), 1e-12) << "point " << i;
        ASSERT_NEAR(want, packed.evaluate(p), 1e-12) << "point " << i;
    }
}

TEST(PackedTree, ChainBreaksInsideAChunkAddNoTerm) {
    // leaves of separate patches: their lids are several chains, which end
    // anywhere in a chunk of packed pairs; a pair across a break is no edge
    const Mesh s = icosphere(2);
    struct Case {
        std::vector<std::pair<int, int>> rows;  // [first, last) face rows of s, one range per patch
        const char* what;
    };
    const Case cases[] = {
        // runs of 16 rows are one subdivided face of the icosahedron, of 4 one
        // face of the first subdivision: patches with short boundaries
        {{{0, 16}, {160, 176}}, "two patches"},
        {{{0, 16}, {80, 96}, {160, 176}, {240, 256}}, "four patches"},
        {{{0, 48}, {200, 204}, {300, 316}}, "patches of 48, 4 and 16"},
        {{{0, 32}, {100, 104}, {140, 144}, {180, 184}, {220, 224}, {260, 264}, {300, 304}}, "one large, six small"},
    };
    const MatrixXd O = random_points(200, -3, 3, 23);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> rows;
        for (const auto& [a, b] : c.rows)
            for (int r = a; r < b; ++r) rows.push_back(r);
        MatrixXi part(Eigen::Index(rows.size()), 3);
        for (std::size_t i = 0; i < rows.size(); ++i) part.row(Eigen::Index(i)) = s.F.row(rows[i]);
        AABB leaf(s.V, part);
        leaf.subdivide();
        ASSERT_TRUE(leaf.children.empty());
        const PackedTree packed(leaf);
        EXPECT_EQ(std::size_t(leaf.lid.rows()), packed.chain_edge_count());
        int outside = 0;
        for (Eigen::Index i = 0; i < O.rows(); ++i) {
            const double p[3] = {O(i, 0), O(i, 1), O(i, 2)};
            if (leaf.contains(p)) continue;
            ++outside;
            const double want = sum_over(leaf.V, leaf.lid, p);
            ASSERT_NEAR(want, packed.evaluate(p), 1e-12) << "point " << i;
            ASSERT_NEAR(want, packed.evaluate_termwise(p), 1e-12) << "point " << i;
        }
        EXPECT_GT(outside, 50);
    }
}

TEST(PackedTree, ProductCountsWholeTurnsAndFallsBackWhereItMust) {
    // nested and inverted shells wind the sum through many turns; corners,
    // faces and huge or tiny coordinates test the fallback and the scaling
    const Mesh inner = icosphere(3);
    Mesh outer = icosphere(4);
    outer.V *= 2.0;
    Mesh inverted = icosphere(3);
    inverted.V *= 3.0;
    inverted.F.col(1).swap(inverted.F.col(2));
    const Mesh shells = join(join(inner, outer), inverted);
    struct Case {
        double scale;
        std::array<double, 3> p;
        double sum;   // NaN: compare with the direct kernel only
        bool direct;  // the direct kernel's own products stay in range
        const char* what;
    };
    const Case cases[] = {
        {1, {0.1, 0.2, -0.1}, 4 * kPi + 4 * kPi - 4 * kPi, true, "inside all three"},
        {1, {1.5, 0.1, 0.2}, 0.0, true, "between inner and outer"},
        {1, {2.5, 0.1, 0.2}, -4 * kPi, true, "inside the inverted one only"},
        {1, {5, 1, 1}, 0.0, true, "outside"},
        {1, {inner.V(0, 0), inner.V(0, 1), inner.V(0, 2)}, kNaN, true, "on a vertex: zero terms"},
        {1, {0.0, 0.0, 0.0}, 4 * kPi, true, "at the centre, on box faces"},
        {1e90, {0.1e90, 0.2e90, -0.1e90}, 4 * kPi, true, "coordinates near 1e90"},
        {1e-90, {0.1e-90, 0.2e-90, -0.1e-90}, 4 * kPi, true, "coordinates near 1e-90"},
        // cubes of lengths overflow (underflow) in the plain formula here: the
        // packed form works on coordinates scaled by a power of two, the
        // direct kernel forms such terms again in a frame scaled about p
        {1e200, {0.1e200, 0.2e200, -0.1e200}, 4 * kPi, true, "coordinates near 1e200"},
        {1e-200, {0.1e-200, 0.2e-200, -0.1e-200}, 4 * kPi, true, "coordinates near 1e-200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mesh m = shells;
        m.V *= c.scale;
        AABB root(m.V, m.F);
        root.subdivide();
        const PackedTree packed(root);
        const double* p = c.p.data();
        const double direct = sum_over(m.V, m.F, p);
        const double tree = root.evaluate(p), fast = packed.evaluate(p), slow = packed.evaluate_termwise(p);
        EXPECT_NEAR(slow, fast, 1e-10 * std::max(1.0, std::abs(slow)));
        if (!std::isnan(c.sum)) {
            EXPECT_NEAR(c.sum, fast, 1e-9);
        }
        if (c.direct) {
            EXPECT_NEAR(tree, fast, 1e-10 * std::max(1.0, std::abs(tree)));
            // on the vertex the lid rule does not hold (the closed difference passes through p)
            if (!std::isnan(c.sum)) {
                EXPECT_NEAR(direct, fast, 1e-9 * std::max(1.0, std::abs(direct)));
            }
        }
    }
    // a NaN point is in no box: every node answers from its far set, as the tree does
    AABB root(inner.V, inner.F);
    root.subdivide();
    const PackedTree packed(root);
    const double nan[3] = {kNaN, 0, 0};
    EXPECT_EQ(root.evaluate(nan), packed.evaluate(nan));
}
