#include "repair/fairing.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/messages.h"
#include "connectivity_check.h"
#include "mesh_builders.h"
#include "repair/holes.h"
#include "test_support.h"

namespace trimend {
namespace {

class FairingTest : public test::QuietKernelTest {
protected:
    Triangulation tin;
};

double lengthSum(const Vertex* v) {
    double s = 0;
    List ve = v->vertexEdges();
    for (Edge* e : elementsOf<Edge>(ve)) s += e->length();
    return s;
}

TEST_F(FairingTest, SingleFreeVertexMatchesClosedForm) {
    test::buildGrid(tin, 4, 4);
    Vertex* v = test::findVertex(tin, Point(2, 2, 0));
    ASSERT_NE(nullptr, v);
    v->setValue(2.3, 1.8, 1.0);
    List fan = v->vertexTriangles();
    for (Triangle* t : elementsOf<Triangle>(fan)) t->mark(0);

    // x_i (1 + Σ w_ic w_ci) = Σ 2 w_ic x_c − Σ_c Σ_{t≠i} w_ic w_ct x_t, all c fixed
    Point rhs;
    double diag = 1;
    const double li = lengthSum(v);
    List ve = v->vertexEdges();
    for (Edge* e : elementsOf<Edge>(ve)) {
        Vertex* c = e->oppositeVertex(v);
        const double wic = e->length() / li, lc = lengthSum(c);
        rhs += Point(*c) * (2 * wic);
        List ce = c->vertexEdges();
        for (Edge* f : elementsOf<Edge>(ce)) {
            Vertex* t = f->oppositeVertex(c);
            double w = wic * f->length() / lc;
            if (t == v) diag += w;
            else rhs -= Point(*t) * w;
        }
    }
    Point expected = rhs / diag;

    fairHolePatch(tin, static_cast<Triangle*>(fan.head->data));
    EXPECT_NEAR(expected.x, v->x, 1e-12);
    EXPECT_NEAR(expected.y, v->y, 1e-12);
    EXPECT_NEAR(0.0, v->z, 1e-12) << "a flat ring pulls the vertex back into its plane";
    EXPECT_EQ(0, v->mask);
    EXPECT_EQ(nullptr, v->info);
    for (Vertex* w : elementsOf<Vertex>(tin.V))
        if (w != v) {
            EXPECT_EQ(0.0, w->z) << "fixed vertices stay";
        }
    test::expectConsistent(tin);
}

TEST_F(FairingTest, PatchWithoutFreeVertexIsUnchanged) {
    test::buildGrid(tin, 4, 4);
    Triangle* t = test::findVertex(tin, Point(2, 2, 0))->e0->t1;
    t->mark(0);
    Vertex* corners[3] = {t->v1(), t->v2(), t->v3()};
    const Point before[3] = {*corners[0], *corners[1], *corners[2]};
    fairHolePatch(tin, t);
    fairHolePatch(tin, nullptr);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(before[k], Point(*corners[k]));
        EXPECT_EQ(0, corners[k]->mask);
    }
    EXPECT_TRUE(t->isMarked(0));
}

// A flat polygon split as a fan: the patch that closes its rim lies folded
// onto it, and the curvature of the fan beside the rim must not push the
// patch out of the rim (it reached 1.6 radii at 20 corners, 8 at 2 000).
TEST_F(FairingTest, PatchFoldedOntoAFlatPolygonStaysInsideItsRim) {
    for (int n : {20, 200, 2000}) {
        SCOPED_TRACE(n);
        Triangulation poly;
        std::vector<Point> pts;
        std::vector<test::Face> faces;
        // off the origin, so that a patch mirrored through it shows
        const Point centre(3, 2, 1);
        for (int i = 0; i < n; ++i)
            pts.push_back(centre + Point(std::cos(2 * kPi * i / n), std::sin(2 * kPi * i / n), 0));
        for (int i = 1; i + 1 < n; ++i) faces.push_back({0, i, i + 1});
        test::buildFromFaces(poly, pts, faces);
        ASSERT_EQ(1, fillHoles(poly, poly.E.numels, true, true));
        ASSERT_GT(poly.V.numels, n) << "the patch has free vertices to fair";
        double reach = 0, lift = 0;
        for (Vertex* v : elementsOf<Vertex>(poly.V)) {
            reach = std::max(reach, std::hypot(v->x - centre.x, v->y - centre.y));
            lift = std::max(lift, std::fabs(v->z - centre.z));
        }
        EXPECT_LE(reach, 1 + 1e-12);
        EXPECT_LE(lift, 1e-12);
        test::expectConsistent(poly);
    }
}

// An ordinary hole keeps carrying the curvature around it on: the patch of a
// sphere's missing cap rises above its rim.
TEST_F(FairingTest, CapOfASphereBulgesPastItsRim) {
    test::buildIcosphere(tin, 3);
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->centroid().z > 0.6) t->mark(TriangleBit::kSelected);
        else t->unmark(TriangleBit::kSelected);
    tin.removeSelectedTriangles();
    double rimTop = -1;
    for (Vertex* v : elementsOf<Vertex>(tin.V))
        if (v->isOnBoundary()) rimTop = std::max(rimTop, v->z);
    ASSERT_EQ(1, fillHoles(tin, tin.E.numels, true, true));
    double top = -1;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) top = std::max(top, v->z);
    EXPECT_GT(top, rimTop + 0.1);
    EXPECT_LT(top, 1.2);
}

// Free vertices lifted off a flat grid, on each side of the size where the
// system's ordering changes: the flat rim pulls them all back into its plane.
TEST_F(FairingTest, LiftedGridPatchesOfAnySizeFallBackFlat) {
    for (int side : {24, 150}) {
        SCOPED_TRACE(side);
        Triangulation grid;
        test::buildGrid(grid, side, side);
        // every triangle off the border row is selected: the free vertices
        // are those two or more rows in, (side − 3)² of them
        for (Triangle* t : elementsOf<Triangle>(grid.T)) {
            bool inner = true;
            for (Vertex* v : {t->v1(), t->v2(), t->v3()})
                if (v->x < 1 || v->y < 1 || v->x > side - 1 || v->y > side - 1) inner = false;
            if (inner) t->mark(0);
        }
        int lifted = 0;
        for (Vertex* v : elementsOf<Vertex>(grid.V))
            if (v->x >= 2 && v->y >= 2 && v->x <= side - 2 && v->y <= side - 2) {
                v->z = std::sin(v->x * 0.7) + std::cos(v->y * 1.3) + 2.5;
                ++lifted;
            }
        ASSERT_EQ((side - 3) * (side - 3), lifted);
        fairHolePatch(grid, nullptr);
        double worst = 0, drift = 0;
        for (Vertex* v : elementsOf<Vertex>(grid.V)) {
            worst = std::max(worst, std::fabs(v->z));
            drift = std::max(drift, std::max(std::fabs(v->x - std::round(v->x)), std::fabs(v->y - std::round(v->y))));
            EXPECT_EQ(0, v->mask);
        }
        EXPECT_LT(worst, 1e-9);
        EXPECT_LT(drift, 0.5) << "free vertices stay near their grid points";
        test::expectConsistent(grid);
    }
}

// A banded, unsymmetric system on either side of the size where the ordering
// changes, solved to its residual.
TEST(SparseSystem, LargeSystemsAreSolvedToTheirResidual) {
    initKernel(0.0001);
    for (int side : {20, 160}) {
        SCOPED_TRACE(side);
        const int n = side * side;
        fs_sparseSystem s(n);
        // each unknown tied to its grid neighbours up to two steps away,
        // weights differing both ways, the diagonal largest
        for (int i = 0; i < n; ++i) {
            const int x = i % side, y = i / side;
            std::vector<std::pair<int, double>> row{{i, 30.0}};
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int qx = x + dx, qy = y + dy;
                    if ((dx == 0 && dy == 0) || std::abs(dx) + std::abs(dy) > 2 || qx < 0 || qy < 0 || qx >= side ||
                        qy >= side)
                        continue;
                    row.push_back({qy * side + qx, -1.0 - 0.5 * std::sin(0.37 * i + dx - 2 * dy)});
                }
            s.setRow(i, row);
            for (int c = 0; c < 3; ++c) s.addKnownTerm(i, c, std::cos(0.11 * i * (c + 1)));
        }
        for (int c = 0; c < 3; ++c) {
            std::vector<double> x(size_t(n), 0.0);
            ASSERT_TRUE(s.solveColumn(x.data(), c));
            double worst = 0;
            for (int i = 0; i < n; ++i) {
                double r = s.knownTerm(i, c);
                for (const auto& [j, a] : s.rowEntries(i)) r += a * x[size_t(j)];
                worst = std::max(worst, std::fabs(r));
            }
            EXPECT_LT(worst, 1e-10) << "column " << c;
        }
    }
}

TEST(SparseSystem, ContributionsToOneColumnAreSummed) {
    fs_sparseSystem s(2);
    EXPECT_EQ(2, s.rows());
    EXPECT_EQ(2, s.columns());
    EXPECT_EQ(3, s.knownTerms());
    s.addCoefficient(0, 0, 1.0);
    s.addCoefficient(0, 1, 0.5);
    s.addCoefficient(0, 0, 2.0);
    EXPECT_EQ(2u, s.rowEntries(0).size());
    EXPECT_EQ(3.0, s.coefficient(0, 0));
    EXPECT_EQ(0.0, s.coefficient(1, 0));
}

TEST(SparseSystem, RowsReadAsAxPlusRIsZero) {
    initKernel(0.0001);
    fs_sparseSystem s(2);
    s.addCoefficient(0, 0, 2);
    s.addCoefficient(0, 1, 1);
    s.addCoefficient(1, 1, 1);
    const double r[2][3] = {{-5, 1, 0}, {-2, 0, 4}};
    for (int i = 0; i < 2; ++i)
        for (int c = 0; c < 3; ++c) s.addKnownTerm(i, c, r[i][c]);

    double buf[2] = {0, 0};
    ASSERT_TRUE(s.solveColumn(buf, 0));
    EXPECT_NEAR(1.5, buf[0], 1e-14);
    EXPECT_NEAR(2.0, buf[1], 1e-14);

    // solve writes the negated solution (the positions) into the vertices
    Vertex a, b;
    List vs;
    vs.appendTail(&a);
    vs.appendTail(&b);
    EXPECT_TRUE(s.solve(&vs));
    EXPECT_NEAR(-1.5, a.x, 1e-14);
    EXPECT_NEAR(-2.0, b.x, 1e-14);
    EXPECT_NEAR(0.5, a.y, 1e-14);  // 2y0 + y1 = -1, y1 = 0
    EXPECT_NEAR(0.0, b.y, 1e-14);
    EXPECT_NEAR(-2.0, a.z, 1e-14);  // 2z0 + z1 = 0, z1 = -4
    EXPECT_NEAR(4.0, b.z, 1e-14);
}

TEST(SparseSystem, FailedFactorisationKeepsCoordinates) {
    initKernel(0.0001);
    quiet = true;
    fs_sparseSystem s(2);
    s.addCoefficient(0, 0, 1);
    s.addCoefficient(0, 1, 1);
    s.addCoefficient(1, 0, 1);
    s.addCoefficient(1, 1, 1);
    s.addKnownTerm(0, 0, 1);
    Vertex a(7, 8, 9), b(1, 2, 3);
    List vs;
    vs.appendTail(&a);
    vs.appendTail(&b);
    double buf[2] = {42, 43};
    EXPECT_FALSE(s.solveColumn(buf, 0));
    EXPECT_EQ(42, buf[0]);
    EXPECT_FALSE(s.solve(&vs));
    EXPECT_EQ(Point(7, 8, 9), Point(a));
    EXPECT_EQ(Point(1, 2, 3), Point(b));
    quiet = false;
}

TEST(SparseSystemDeathTest, WrongListSizeIsFatal) {
    fs_sparseSystem s(2);
    Vertex a;
    List vs;
    vs.appendTail(&a);
    EXPECT_EXIT(s.solve(&vs), ::testing::ExitedWithCode(255),
                "fs_sparseSystem::solve\\(List \\*\\): Vertex list size does not match system size!");
}

}  // namespace
}  // namespace trimend
