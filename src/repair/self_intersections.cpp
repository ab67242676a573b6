// Self-intersection detection: adaptive cells, patch test, exact pair tests.

#include "repair/self_intersections.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "MESH_STRUCTURE/messages.h"
#include "repair/predicates.h"

namespace trimend {
namespace {

constexpr int kSelected = 0;
constexpr int kVisited = 1;  // triangle: in the cell under test / flooded; edge: listed
constexpr int kInCell = 3;
constexpr int kSplitLimit = 10000;
constexpr double kRootMargin = 1e-9;

double coord(const Point& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

void setCoord(Point& p, int axis, double v) {
    if (axis == 0) p.x = v;
    else if (axis == 1) p.y = v;
    else p.z = v;
}

/// Extent of t's corners along one axis.
void triangleRange(const Triangle* t, int axis, double& lo, double& hi) {
    const double a = coord(*t->e1->v1, axis), b = coord(*t->e1->v2, axis);
    const double c = coord(*t->oppositeVertex(t->e1), axis);
    lo = std::min(a, std::min(b, c));
    hi = std::max(a, std::max(b, c));
}

struct Box {
    double lo[3], hi[3];
    bool overlaps(const Box& o) const {
        return lo[0] <= o.hi[0] && o.lo[0] <= hi[0] && lo[1] <= o.hi[1] && o.lo[1] <= hi[1] &&
               lo[2] <= o.hi[2] && o.lo[2] <= hi[2];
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

int sign(double v) { return (v > 0) - (v < 0); }

/// Projects coplanar points onto the coordinate plane in which the triple
/// (a, b, c) keeps a non-zero orientation, so that 2-D signs stand for the
/// signs within their common plane. Returns -1 when every triple tried is
/// collinear in all projections.
int projectionAxis(const Point* const* triples, int count) {
    for (int k = 0; k < count; ++k) {
        const Point &a = *triples[3 * k], &b = *triples[3 * k + 1], &c = *triples[3 * k + 2];
        // prefer the plane most facing the triple's normal
        const Point n = (b - a) & (c - a);
        const double m[3] = {std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
        int order[3] = {0, 1, 2};
        std::sort(order, order + 3, [&](int i, int j) { return m[i] > m[j]; });
        for (int axis : order) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            const double pa[2] = {coord(a, u), coord(a, v)}, pb[2] = {coord(b, u), coord(b, v)};
            const double pc[2] = {coord(c, u), coord(c, v)};
            if (orient2d(pa, pb, pc) != 0) return axis;
        }
    }
    return -1;
}

int orient2dAlong(int axis, const Point& a, const Point& b, const Point& c) {
    if (axis < 0) return 0;
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    const double pa[2] = {coord(a, u), coord(a, v)}, pb[2] = {coord(b, u), coord(b, v)};
    const double pc[2] = {coord(c, u), coord(c, v)};
    return sign(orient2d(pa, pb, pc));
}

/// Edge r–h leaves from the corner r of triangle (r, w, v), all four coplanar:
/// true when it runs between w and v and reaches the side wv or beyond.
bool coplanarEdgeLeaves(const Vertex* r, const Vertex* h, const Vertex* w, const Vertex* v) {
    const Point* triples[9] = {r, w, v, r, h, w, r, h, v};
    const int axis = projectionAxis(triples, 3);
    const int sw = orient2dAlong(axis, *r, *h, *w), sv = orient2dAlong(axis, *r, *h, *v);
    if (sw * sv > 0) return false;
    const int sh = orient2dAlong(axis, *w, *v, *h), sr = orient2dAlong(axis, *w, *v, *r);
    return sh == 0 || sh == -sr;
}

const Point& normalOf(const Triangle* t) { return *static_cast<const Point*>(t->info); }

}  // namespace

bool edgeCrossesTriangle(const Edge* e, const Triangle* t) {
    if (e == t->e1 || e == t->e2 || e == t->e3) return false;
    const Vertex* p = t->v2();
    const Vertex* q = t->v3();
    const Vertex* s = t->v1();
    const Vertex* a = e->v1;
    const Vertex* b = e->v2;
    const bool aCorner = a == p || a == q || a == s;
    const bool bCorner = b == p || b == q || b == s;

    if (!aCorner && !bCorner) {
        const int o1 = sign(orient3d(*p, *q, *s, *a)), o2 = sign(orient3d(*p, *q, *s, *b));
        if (o1 == 0 && o2 == 0) return false;
        if (o1 * o2 > 0) return false;
        const int r1 = sign(orient3d(*a, *b, *q, *p));
        const int r2 = sign(orient3d(*a, *b, *s, *q));
        const int r3 = sign(orient3d(*a, *b, *p, *s));
        if (r1 == 0 && r2 == 0 && r3 == 0) return false;
        const bool neg = r1 < 0 || r2 < 0 || r3 < 0, pos = r1 > 0 || r2 > 0 || r3 > 0;
        return !(neg && pos);
    }
    // a second edge between two corners of t is no contact beyond shared corners
    if (aCorner && bCorner) return false;

    const Vertex* r = aCorner ? a : b;
    const Vertex* h = aCorner ? b : a;
    const Vertex* w = r == p ? q : p;
    const Vertex* v = r == s ? q : s;
    if (orient3d(*r, *w, *v, *h) != 0) return false;
    return coplanarEdgeLeaves(r, h, w, v);
}

SearchCell* splitCell(SearchCell& c) {
    const double dx = c.max.x - c.min.x, dy = c.max.y - c.min.y, dz = c.max.z - c.min.z;
    // Longest side; ties go to z, then y. A tie of x and y above z must not
    // pick z: symmetric meshes would then be cut into ever thinner slabs.
    int axis;
    if (dx > dy && dx > dz) axis = 0;
    else if (dy >= dx && dy > dz) axis = 1;
    else axis = 2;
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
        if (lo <= lowerMax) lower->triangles.appendHead(t);
        if (hi >= upperMin) upper.appendHead(t);
    }
    c.triangles = std::move(upper);
    return lower;
}

bool isCellDiscardable(const SearchCell& c) {
    if (c.triangles.empty()) return true;
    for (Triangle* t : elementsOf<Triangle>(c.triangles)) t->mark(kInCell);

    // flood the first patch only; any triangle left unvisited starts a second
    std::vector<Triangle*> stack{static_cast<Triangle*>(c.triangles.head->data)};
    stack.back()->mark(kVisited);
    while (!stack.empty()) {
        Triangle* t = stack.back();
        stack.pop_back();
        for (Edge* e : {t->e1, t->e2, t->e3}) {
            Triangle* n = e->oppositeTriangle(t);
            if (n && n->isMarked(kInCell) && !n->isMarked(kVisited)) {
                n->mark(kVisited);
                stack.push_back(n);
            }
        }
    }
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
    for (Triangle* t : elementsOf<Triangle>(c.triangles))
        if (normalOf(t) * sum <= 0) return false;
    return true;
}

void testCellPairs(const SearchCell& c) {
    for (Triangle* t : elementsOf<Triangle>(c.triangles)) t->mark(kVisited);
    List edges;
    for (Triangle* t : elementsOf<Triangle>(c.triangles)) {
        for (Edge* e : {t->e1, t->e2, t->e3}) {
            if (e->isMarked(kVisited)) continue;
            const Triangle* o = e->oppositeTriangle(t);
            if (o == nullptr || o->isMarked(kVisited)) {
                edges.appendHead(e);
                e->mark(kVisited);
            }
        }
    }
    for (Triangle* t : elementsOf<Triangle>(c.triangles)) t->unmark(kVisited);

    // boxes first: a crossing needs the edge's box to meet the triangle's
    std::vector<Edge*> edgeList;
    std::vector<Box> edgeBoxes;
    edgeList.reserve(edges.numels);
    edgeBoxes.reserve(edges.numels);
    for (Edge* e : elementsOf<Edge>(edges)) {
        e->unmark(kVisited);
        edgeList.push_back(e);
        edgeBoxes.push_back(boxOf(*e->v1, *e->v2));
    }
    for (Triangle* t : elementsOf<Triangle>(c.triangles)) {
        const Box tb = boxOf(t);
        for (std::size_t i = 0; i < edgeList.size(); ++i) {
            if (!tb.overlaps(edgeBoxes[i])) continue;
            Edge* e = edgeList[i];
            if (!edgeCrossesTriangle(e, t)) continue;
            t->mark(kSelected);
            if (e->t1) e->t1->mark(kSelected);
            if (e->t2) e->t2->mark(kSelected);
        }
    }
}

int markIntersectingTriangles(Triangulation& tin, std::uint16_t maxPerCell) {
    progress(nullptr);

    List candidates, corners;
    bool inSelection = false;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        if (!t->isMarked(kSelected)) continue;
        inSelection = true;
        candidates.appendTail(t);
        for (Vertex* v : {t->v1(), t->v2(), t->v3()}) {
            if (v->isMarked(0)) continue;
            v->mark(0);
            corners.appendTail(v);
        }
    }
    const List* cornerList = &corners;
    if (!inSelection) {
        for (Triangle* t : elementsOf<Triangle>(tin.T)) candidates.appendTail(t);
        cornerList = &tin.V;
    }
    for (Triangle* t : elementsOf<Triangle>(candidates)) t->info = new Point(t->normal());

    auto* root = new SearchCell;
    if (cornerList->head) {
        const auto* first = static_cast<const Vertex*>(cornerList->head->data);
        root->min = root->max = *first;
        for (const Vertex* v : elementsOf<Vertex>(*cornerList)) {
            root->min.setValue(std::min(root->min.x, v->x), std::min(root->min.y, v->y),
                               std::min(root->min.z, v->z));
            root->max.setValue(std::max(root->max.x, v->x), std::max(root->max.y, v->y),
                               std::max(root->max.z, v->z));
        }
    }
    root->min -= Point(kRootMargin, kRootMargin, kRootMargin);
    root->max += Point(kRootMargin, kRootMargin, kRootMargin);
    for (Triangle* t : elementsOf<Triangle>(candidates)) root->triangles.appendTail(t);

    List queue, leaves;
    queue.appendTail(root);
    int splits = 0;
    while (!queue.empty()) {
        auto* cell = static_cast<SearchCell*>(queue.popHead());
        if (splits > kSplitLimit || cell->triangles.numels <= int(maxPerCell)) {
            leaves.appendHead(cell);
            continue;
        }
        progress(nullptr);
        ++splits;
        SearchCell* lower = splitCell(*cell);
        for (SearchCell* half : {cell, lower}) {
            if (isCellDiscardable(*half)) delete half;
            else queue.appendTail(half);
        }
    }

    for (Triangle* t : elementsOf<Triangle>(tin.T)) t->unmark(kSelected);
    int done = 0;
    for (SearchCell* cell : elementsOf<SearchCell>(leaves)) {
        testCellPairs(*cell);
        progress("Selecting intersections ... %d %%", 100 * done / leaves.numels);
        ++done;
    }
    endProgress(true);

    for (SearchCell* cell : elementsOf<SearchCell>(leaves)) delete cell;
    int count = 0;
    for (Triangle* t : elementsOf<Triangle>(candidates)) {
        delete static_cast<Point*>(t->info);
        t->info = nullptr;
        if (t->isMarked(kSelected)) ++count;
    }
    const char* suffix = inSelection ? " (in selection)" : "";
    if (count > 0) info("%d intersecting triangles have been selected%s.\n", count, suffix);
    else info("No intersecting triangles detected%s.\n", suffix);
    for (Vertex* v : elementsOf<Vertex>(*cornerList)) v->unmark(0);
    return count;
}

}  // namespace trimend
