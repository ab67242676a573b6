#include "wrapcount/bounding_tree.h"
#include "wrapcount/ray_count.h"
#include "wrapcount/wrapcount_core.h"

#include "wrapcount_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace wrapcount;
using namespace wrapcount_test;

namespace {

const double kPi = 3.14159265358979323846;

std::unique_ptr<CrossingGrid> grid_of(const Mesh& m) {
    return CrossingGrid::build(m.V.data(), int(m.V.rows()), m.F.data(), int(m.F.rows()));
}

Mesh flipped(Mesh m) {
    m.F.col(1).swap(m.F.col(2));
    return m;
}

/// The entry's sums with and without the hierarchy (1-based double faces).
void both_sums(const Mesh& m, const zel::MatrixXd& O, std::vector<double>& fast, std::vector<double>& direct) {
    const Eigen::MatrixXd F = m.F.cast<double>().array() + 1.0;
    WrapcountArgs a;
    a.dim = 3;
    a.V = m.V.data();
    a.nV = int(m.V.rows());
    a.F = F.data();
    a.nF = int(F.rows());
    a.O = O.data();
    a.nO = int(O.rows());
    fast.assign(std::size_t(a.nO), -1.0);
    direct.assign(std::size_t(a.nO), -1.0);
    a.hierarchical = true;
    wrapcount_sums(a, fast.data());
    a.hierarchical = false;
    wrapcount_sums(a, direct.data());
}

}  // namespace

TEST(CrossingGrid, OnlyMeshesWhoseEdgesCancel) {
    Mesh open = cube();
    open.F.conservativeResize(11, 3);  // one face missing
    Mesh twice = cube();               // one face given twice, same way round
    twice.F.conservativeResize(13, 3);
    twice.F.row(12) = twice.F.row(0);
    Mesh loop = cube();  // a corner repeated: an edge from a vertex to itself
    loop.F.conservativeResize(14, 3);
    loop.F.row(12) << 0, 0, 1;
    loop.F.row(13) << 1, 0, 0;
    EXPECT_TRUE(grid_of(cube()));
    EXPECT_TRUE(grid_of(join(cube(), flipped(cube(2, 3)))));
    EXPECT_FALSE(grid_of(open));
    EXPECT_FALSE(grid_of(twice));
    EXPECT_FALSE(grid_of(loop));
    // positions shared by value only: by index every edge is open
    EXPECT_FALSE(grid_of(soup(cube())));
}

TEST(CrossingGrid, CountsSignedCrossingsAndRefusesWhatItCannotDecide) {
    // cube [0, 1]^3 outward, a reversed cube [2, 3]^3, and [0.25, 0.75]^3 nested in the first
    const Mesh m = join(join(cube(), flipped(cube(2, 3))), cube(0.25, 0.75));
    const auto g = grid_of(m);
    ASSERT_TRUE(g);
    struct Case {
        double p[3];
        bool decided;
        double w;
        const char* what;
    };
    const Case cases[] = {
        {{0.1, 0.2, 0.3}, true, 4 * kPi, "inside the outer cube only"},
        {{0.5, 0.4, 0.6}, true, 8 * kPi, "inside both"},
        {{2.5, 2.4, 2.3}, true, -4 * kPi, "inside the reversed cube"},
        {{1.5, 0.3, 0.4}, true, 0.0, "between them"},
        {{-5, 7, 1e6}, true, 0.0, "far off"},
        {{0.5, 0.5, 0.5}, false, 0.0, "ray along corners of the nested cube's faces"},
        {{0.1, 0.2, 1.0}, false, 0.0, "on a face"},
        {{1.0, 1.0, 0.3}, false, 0.0, "on an edge"},
        {{0.0, 0.3, 0.3}, false, 0.0, "on a face seen edge-on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double w = -1;
        EXPECT_EQ(c.decided, g->count(c.p, &w));
        if (c.decided) {
            EXPECT_EQ(c.w, w);
        }
    }
}

// Closed meshes take the crossing count, open ones and undecided points the
// tree: the tree's sums everywhere, and off the mesh the direct sum (on the
// mesh the tree's lids and the direct sum part).
TEST(CrossingGrid, EntrySumsMatchTheDirectKernelAndTheTree) {
    const Mesh sphere = icosphere(3);
    Mesh shell = join(sphere, flipped(icosphere(2)));
    shell.V.bottomRows(shell.V.rows() - sphere.V.rows()) *= 0.5;  // a hollow ball
    Mesh overlap = join(cube(), cube(0.5, 1.5));                  // winding 2 where they overlap
    Mesh open = sphere;
    open.F.conservativeResize(open.F.rows() - 7, 3);
    struct Case {
        const char* what;
        Mesh m;
    };
    const Case cases[] = {
        {"icosphere", sphere},  {"icosphere reversed", flipped(sphere)},
        {"hollow ball", shell}, {"two overlapping cubes", overlap},
        {"open sphere", open},  {"bunny", load_off("bunny.off")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Eigen::RowVector3d lo = c.m.V.colwise().minCoeff(), hi = c.m.V.colwise().maxCoeff();
        zel::MatrixXd O = random_points(1500, 0, 1, 3);
        for (int k = 0; k < 3; ++k)  // the box, 20% larger on each side
            O.col(k) = (O.col(k).array() * 1.4 * (hi[k] - lo[k]) + lo[k] - 0.2 * (hi[k] - lo[k])).matrix();
        const Eigen::Index off = O.rows();
        // in line with corners along each axis (rays through a corner), then
        // on corners, on sides and on faces
        const Eigen::Index nt = std::min<Eigen::Index>(c.m.F.rows(), 60);
        O.conservativeResize(off + 6 * nt, 3);
        for (Eigen::Index t = 0; t < nt; ++t) {
            const Eigen::RowVector3d a = c.m.V.row(c.m.F(t, 0)), b = c.m.V.row(c.m.F(t, 1)), d = c.m.V.row(c.m.F(t, 2));
            for (int k = 0; k < 3; ++k) {
                Eigen::RowVector3d q = b;
                q(k) -= 0.07 * (hi[k] - lo[k]);
                O.row(off + 3 * t + k) = q;
            }
            O.row(off + 3 * nt + 3 * t) = a;
            O.row(off + 3 * nt + 3 * t + 1) = 0.5 * (a + b);
            O.row(off + 3 * nt + 3 * t + 2) = (a + b + d) / 3.0;
        }
        std::vector<double> fast, direct;
        both_sums(c.m, O, fast, direct);
        AABB root(c.m.V, c.m.F);
        root.subdivide();
        std::vector<double> tree(std::size_t(O.rows()));
        evaluate_points(root, O.data(), int(O.rows()), tree.data());
        for (Eigen::Index i = 0; i < O.rows(); ++i) {
            const std::size_t k = std::size_t(i);
            const double turns = fast[k] / (4 * kPi);
            if (i >= off + 3 * nt && (i - off - 3 * nt) % 3 != 0 && turns == std::round(turns)) {
                // a side's midpoint or a centroid that rounding put just off
                // the mesh: the count is exact where the sums lose up to half
                // a turn
                ASSERT_LT(std::abs(tree[k] - fast[k]), 2 * kPi) << "point " << i << " at " << O.row(i);
                continue;
            }
            ASSERT_NEAR(tree[k], fast[k], 1e-9 * std::max(1.0, std::abs(tree[k])))
                << "point " << i << " at " << O.row(i);
            // off a closed mesh the sum is a whole number of turns, and the
            // direct kernel agrees (on the mesh it parts from the tree)
            const double direct_turns = direct[k] / (4 * kPi);
            if (i < off || (i < off + 3 * nt && std::abs(direct_turns - std::round(direct_turns)) < 1e-9)) {
                ASSERT_NEAR(direct[k], fast[k], 1e-9 * std::max(1.0, std::abs(direct[k])))
                    << "point " << i << " at " << O.row(i);
            }
        }
    }
}
