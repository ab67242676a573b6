// The self-intersection search on kernel lists: cells of triangles, their
// split, the patch test and the pair test. markIntersectingTriangles runs the
// same rules on flat arrays (self_intersections.cpp).

#include <algorithm>
#include <vector>

#include "MESH_STRUCTURE/editing_helpers.h"
#include "repair/search_cell_rules.h"
#include "repair/self_intersections.h"

namespace trimend {
namespace {

using detail::coord;
using detail::kInCell;
using detail::kListed;
using detail::kVisited;
using detail::splitAxis;

void setCoord(Point& p, int axis, double v) {
    if (axis == 0) p.x = v;
    else if (axis == 1) p.y = v;
    else p.z = v;
}

/// Extent of t's corners along one axis.
void triangleRange(const Triangle* t, int axis, double& lo, double& hi) {
    // The two ends of e1 and the vertex opposite it are the three corners of the triangle, in no
    // particular order.
    const double a = coord(*t->e1->v1, axis), b = coord(*t->e1->v2, axis);
    const double c = coord(*t->oppositeVertex(t->e1), axis);
    lo = std::min(a, std::min(b, c));
    hi = std::max(a, std::max(b, c));
}

struct Box {
    double lo[3], hi[3];
    // The comparisons are closed, so boxes that only touch still overlap. A flat box with lo equal
    // to hi on some axis works too.
    bool overlaps(const Box& o) const {
        return lo[0] <= o.hi[0] && o.lo[0] <= hi[0] && lo[1] <= o.hi[1] && o.lo[1] <= hi[1] && lo[2] <= o.hi[2] &&
               o.lo[2] <= hi[2];
    }
};

Box boxOf(const Point& a, const Point& b) {
    Box x;
    for (int i = 0; i < 3; ++i) {
        x.lo[i] = std::min(coord(a, i), coord(b, i));
        x.hi[i] = std::max(coord(a, i), coord(b, i));
    }
    return x;
}

Box boxOf(const Triangle* t) {
    Box x = boxOf(*t->e1->v1, *t->e1->v2);
    const Vertex* c = t->oppositeVertex(t->e1);
    for (int i = 0; i < 3; ++i) {
        x.lo[i] = std::min(x.lo[i], coord(*c, i));
        x.hi[i] = std::max(x.hi[i], coord(*c, i));
    }
    return x;
}

// The info of every triangle in the cell must already point to its normal when isCellDiscardable
// runs; nothing here computes or stores one.
const Point& normalOf(const Triangle* t) { return *infoAs<const Point>(t); }

}  // namespace

bool halvesShrink(const SearchCell& c) {
    const double lo[3] = {c.min.x, c.min.y, c.min.z}, hi[3] = {c.max.x, c.max.y, c.max.z};
    return halvesShrink(lo, hi);
}

// Halves c in place: c becomes the upper half and the returned cell, allocated with new and owned
// by the caller, is the lower one. A triangle whose range reaches both halves is listed in both,
// so the two counts can add up to more than before.
SearchCell* splitCell(SearchCell& c) {
    const double dx = c.max.x - c.min.x, dy = c.max.y - c.min.y, dz = c.max.z - c.min.z;
    const int axis = splitAxis(dx, dy, dz);
    // Taken before c.min moves, as both cuts depend on it. For a side from 0 to 4 half is 2: the
    // lower cell ends at 2 and c then starts at 2.
    const double half = 0.5 * (coord(c.max, axis) - coord(c.min, axis));

    auto* lower = new SearchCell;
    lower->min = c.min;
    lower->max = c.max;
    setCoord(lower->max, axis, coord(c.max, axis) - half);
    setCoord(c.min, axis, coord(c.min, axis) + half);

    List upper;
    const double lowerMax = coord(lower->max, axis), upperMin = coord(c.min, axis);
    for (Triangle* t : elementsOf<Triangle>(c.triangles)) {
        double lo, hi;
        triangleRange(t, axis, lo, hi);
        // Both tests include the cut itself. With the cut at 2, a range of 1 to 3 goes to both
        // halves, and so does one that ends exactly at 2. Head insertion reverses the order in
        // each half.
        if (lo <= lowerMax) lower->triangles.appendHead(t);
        if (hi >= upperMin) upper.appendHead(t);
    }
    c.triangles = std::move(upper);
    return lower;
}

// True when the cell needs no pair tests: it is empty, or its triangles form one edge-connected
// patch without mesh boundary edges whose normals all lie within 90 degrees of their sum.
bool isCellDiscardable(const SearchCell& c) {
    if (c.triangles.empty()) return true;
    for (Triangle* t : elementsOf<Triangle>(c.triangles)) t->mark(kInCell);

    // flood the first patch only; any triangle left unvisited starts a second
    floodTriangles(
        static_cast<Triangle*>(c.triangles.head->data), kVisited,
        [](Triangle* n, Edge*) { return n->isMarked(kInCell); }, noVisit);
    // The loop runs to its end even after a miss, because it also clears both scratch bits. A
    // leftover kInCell would let a later flood leave its cell.
    bool onePatch = true;
    for (Triangle* t : elementsOf<Triangle>(c.triangles)) {
        if (!t->isMarked(kVisited)) onePatch = false;
        t->unmark(kVisited);
        t->unmark(kInCell);
    }
    if (!onePatch) return false;

    Point sum;
    for (Triangle* t : elementsOf<Triangle>(c.triangles)) {
        if (t->e1->isOnBoundary() || t->e2->isOnBoundary() || t->e3->isOnBoundary()) return false;
        sum += normalOf(t);
    }
    // Needs the complete sum, hence a second pass. A zero normal gives a product of 0 and so keeps
    // the cell.
    for (Triangle* t : elementsOf<Triangle>(c.triangles))
        if (normalOf(t) * sum <= 0) return false;
    return true;
}

// Tests the cell's triangles against those edges whose triangles all lie in the cell, and only
// ever sets selection bits, so results add up over several cells.
void testCellPairs(const SearchCell& c) {
    for (Triangle* t : elementsOf<Triangle>(c.triangles)) t->mark(kVisited);
    ScratchBits<Edge> listed(kListed);
    for (Triangle* t : elementsOf<Triangle>(c.triangles)) {
        for (Edge* e : {t->e1, t->e2, t->e3}) {
            // An inner edge is reached from both of its triangles; the mark lets it be listed
            // once.
            if (listed.isMarked(e)) continue;
            const Triangle* o = e->oppositeTriangle(t);
            if (o == nullptr || o->isMarked(kVisited)) listed.mark(e);
        }
    }
    for (Triangle* t : elementsOf<Triangle>(c.triangles)) t->unmark(kVisited);

    // boxes first: a crossing needs the edge's box to meet the triangle's;
    // edges latest listed first
    const std::vector<Edge*> edgeList(listed.elements().rbegin(), listed.elements().rend());
    // Clears the edge bits, which is possible only now that edgeList holds its own copy of the
    // elements.
    listed.clear();
    std::vector<Box> edgeBoxes;
    edgeBoxes.reserve(edgeList.size());
    for (Edge* e : edgeList) edgeBoxes.push_back(boxOf(*e->v1, *e->v2));
    for (Triangle* t : elementsOf<Triangle>(c.triangles)) {
        const Box tb = boxOf(t);
        for (std::size_t i = 0; i < edgeList.size(); ++i) {
            if (!tb.overlaps(edgeBoxes[i])) continue;
            Edge* e = edgeList[i];
            if (!edgeCrossesTriangle(e, t)) continue;
            // A crossing selects the triangle and also the one or two triangles on the edge.
            t->mark(TriangleBit::kSelected);
            if (e->t1) e->t1->mark(TriangleBit::kSelected);
            if (e->t2) e->t2->mark(TriangleBit::kSelected);
        }
    }
}

}  // namespace trimend
