/*
 * Checks Laplacian smoothing on a small flat grid whose centre vertex is lifted to z = 1, so that
 * one vertex and its ring have something to smooth. The first test pins down the target computed
 * for a single vertex. The later ones record those targets or the old positions before calling
 * laplacianSmooth, then compare vertex by vertex in tin.V order, which therefore has to stay the
 * same across the call.
 */
#include "repair/smoothing.h"

#include <vector>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/messages.h"
#include "connectivity_check.h"
#include "mesh_builders.h"
#include "test_support.h"

namespace trimend {
namespace {

class SmoothingTest : public test::QuietKernelTest {
protected:
    void SetUp() override {
        QuietKernelTest::SetUp();
        test::buildGrid(tin, 4, 4);
        centre = test::findVertex(tin, Point(2, 2, 0));
        centre->z = 1;
    }

    std::vector<Point> positions() const {
        std::vector<Point> p;
        for (Vertex* v : elementsOf<Vertex>(tin.V)) p.push_back(*v);
        return p;
    }
    Vertex* at(double x, double y) const { return test::findVertex(tin, Point(x, y, 0)); }

    Triangulation tin;
    Vertex* centre = nullptr;
};

TEST_F(SmoothingTest, TargetByBorderEdges) {
    // interior: the mean of the neighbours (the raised centre shifts it up)
    Point mean;
    List nb = at(2, 1)->vertexNeighbors();
    for (Vertex* q : elementsOf<Vertex>(nb)) mean += *q;
    mean /= nb.numels;
    EXPECT_EQ(mean, laplacianTarget(at(2, 1)));
    // Six neighbours, of which only the raised centre has a non-zero height: (1 + 5 * 0) / 6.
    EXPECT_EQ(1.0 / 6, laplacianTarget(at(2, 1)).z);

    // two boundary edges: midpoint of their far ends, interior ones ignored
    EXPECT_EQ(Point(2, 0, 0), laplacianTarget(at(2, 0)));
    // At the corner the far ends are (1, 0) and (0, 1), which average to (0.5, 0.5).
    EXPECT_EQ(Point(0.5, 0.5, 0), laplacianTarget(at(0, 0)));

    // one border edge (a feature edge at an interior vertex): no move
    Edge* feature = at(1, 1)->getEdge(at(1, 2));
    // Bit 7 on an edge makes it count as a border edge, even with triangles on both sides.
    feature->mark(7);
    EXPECT_EQ(Point(1, 1, 0), laplacianTarget(at(1, 1)));
    // three border edges: no move
    at(1, 0)->getEdge(at(1, 1))->mark(7);
    EXPECT_EQ(Point(1, 0, 0), laplacianTarget(at(1, 0)));
}

TEST_F(SmoothingTest, WeightOneMovesToTargetsAllAtOnce) {
    std::vector<Point> targets;
    // Targets must be taken before smoothing, since each depends on the neighbours' current
    // positions. An in-place update would feed already moved neighbours into later vertices and
    // miss these values.
    for (Vertex* v : elementsOf<Vertex>(tin.V)) targets.push_back(laplacianTarget(v));
    EXPECT_EQ(1, laplacianSmooth(tin, 1, 1.0));
    int k = 0;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) EXPECT_EQ(targets[size_t(k++)], Point(*v));
    EXPECT_EQ(0.0, centre->z) << "the ring of the centre is flat";
    for (Vertex* v : elementsOf<Vertex>(tin.V)) EXPECT_EQ(0, v->mask);
    for (Edge* e : elementsOf<Edge>(tin.E)) EXPECT_EQ(0, e->mask);
    test::expectConsistent(tin);
}

TEST_F(SmoothingTest, ZeroWeightOrZeroStepsMoveNothing) {
    const std::vector<Point> before = positions();
    EXPECT_EQ(1, laplacianSmooth(tin, 3, 0.0));
    EXPECT_EQ(before, positions());
    EXPECT_EQ(1, laplacianSmooth(tin, 0, 1.0));
    EXPECT_EQ(before, positions());
}

TEST_F(SmoothingTest, SelectionLimitsTheMoveAndStays) {
    List fan = centre->vertexTriangles();
    // Bit 0 on a triangle is the selection that restricts smoothing to its vertices.
    for (Triangle* t : elementsOf<Triangle>(fan)) t->mark(0);
    // vertices of the selected triangles: the centre and its ring
    std::vector<Vertex*> affected{centre};
    List ring = centre->vertexNeighbors();
    for (Vertex* q : elementsOf<Vertex>(ring)) affected.push_back(q);
    std::vector<Point> targets;
    for (Vertex* v : affected) targets.push_back(laplacianTarget(v));
    std::vector<Point> before = positions();

    EXPECT_EQ(1, laplacianSmooth(tin, 1, 1.0));
    for (size_t k = 0; k < affected.size(); ++k) EXPECT_EQ(targets[k], Point(*affected[k]));
    int k = 0;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) {
        bool moved = false;
        for (Vertex* a : affected) moved |= a == v;
        if (!moved) {
            EXPECT_EQ(before[size_t(k)], Point(*v));
        }
        ++k;
    }
    // The selection must survive unchanged: bit 0 still set on the fan and on no other triangle.
    for (Triangle* t : elementsOf<Triangle>(tin.T)) EXPECT_EQ(fan.findNode(t) != nullptr, t->isMarked(0));
}

}  // namespace
}  // namespace trimend
