// Inside marking: nearest-vertex side tests spread by floods that stop at the
// intersection curves, corrected by a bounding-box argument.

#include "repair/inside.h"

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

#include "MESH_STRUCTURE/editing_helpers.h"
#include "MESH_STRUCTURE/messages.h"
#include "repair/self_intersections.h"

namespace trimend {

namespace {

constexpr double kRootMargin = 1e-9;
constexpr int kMaxSplits = 100000;
constexpr int kMaxPerLeaf = 100;
// Triangles held by all cells at once, beyond which cells stop splitting:
// two surfaces piled on one point stay mixed in both halves of every split.
// Meshes of real shapes stay below twice their triangle count.
constexpr std::size_t kCellEntriesPerTriangle = 16;
// Added to the budget so that small meshes can still split: 1000 triangles give 16 * 1000 + 4096 =
// 20096 entries.
constexpr std::size_t kCellEntriesFloor = 4096;

/// Lowest bit >= 1 that is not in `taken`.
int freeBit(std::initializer_list<int> taken) {
    // Bit 0 is left out because it holds the selection, the barrier of the floods. With 4, 5 and 6
    // taken the result is 1, and with 1 taken as well it is 2.
    for (int b = 1; b < 8; ++b)
        if (std::find(taken.begin(), taken.end(), b) == taken.end()) return b;
    // At most five bits are passed in this file, so two of the seven candidates stay free and -1
    // does not occur here.
    return -1;
}

bool isMixed(const SearchCell& c, int testBit, int referenceBit) {
    bool test = false, reference = false;
    for (const Triangle* t : elementsOf<Triangle>(c.triangles)) {
        test = test || t->isMarked(testBit);
        reference = reference || t->isMarked(referenceBit);
        if (test && reference) return true;
    }
    return false;
}

/// Leaves of the subdivision: cells are split only while both halves still
/// hold triangles of both surfaces.
List buildLeaves(Triangulation& tin, int testBit, int referenceBit) {
    auto* root = new SearchCell;
    if (tin.V.head) {
        root->min = root->max = *static_cast<const Vertex*>(tin.V.head->data);
        for (const Vertex* v : elementsOf<Vertex>(tin.V)) {
            root->min.setValue(std::min(root->min.x, v->x), std::min(root->min.y, v->y), std::min(root->min.z, v->z));
            root->max.setValue(std::max(root->max.x, v->x), std::max(root->max.y, v->y), std::max(root->max.z, v->z));
        }
    }
    // Widening keeps a flat mesh from giving a root box of zero thickness.
    root->min -= Point(kRootMargin, kRootMargin, kRootMargin);
    root->max += Point(kRootMargin, kRootMargin, kRootMargin);
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->isMarked(testBit) || t->isMarked(referenceBit)) root->triangles.appendTail(t);

    List queue, leaves;
    const std::size_t entryBudget = kCellEntriesPerTriangle * std::size_t(root->triangles.numels) + kCellEntriesFloor;
    std::size_t entries = std::size_t(root->triangles.numels);  // in the queue and the leaves
    queue.appendTail(root);
    int splits = 0;
    while (!queue.empty()) {
        // Taking from the head and appending at the tail splits the coarse cells first. Once a
        // limit is passed, the cells still waiting become leaves whatever their size.
        auto* cell = static_cast<SearchCell*>(queue.popHead());
        // a box too thin to halve would give mixed copies of itself forever
        if (splits > kMaxSplits || entries > entryBudget || cell->triangles.numels <= kMaxPerLeaf ||
            !halvesShrink(*cell)) {
            leaves.appendHead(cell);
            continue;
        }
        progress(nullptr);
        // The split changes the cell in place, so a full copy is kept in case it has to be undone.
        auto* whole = new SearchCell;
        whole->min = cell->min;
        whole->max = cell->max;
        whole->triangles.prependCopy(cell->triangles);
        SearchCell* lower = splitCell(*cell);
        // A half with one surface only would lack either vertices to test or reference vertices to
        // compare with. The split is then dropped and the copy becomes the leaf.
        if (isMixed(*cell, testBit, referenceBit) && isMixed(*lower, testBit, referenceBit)) {
            ++splits;
            // Triangles held by both halves count twice: 300 split into 180 and 150 raise the
            // total by 30.
            entries += std::size_t(cell->triangles.numels) + std::size_t(lower->triangles.numels) -
                       std::size_t(whole->triangles.numels);
            delete whole;
            queue.appendTail(cell);
            queue.appendTail(lower);
        } else {
            delete cell;
            delete lower;
            leaves.appendHead(whole);
        }
    }
    return leaves;
}

// A zero normal or a point exactly in the plane gives false, which the caller treats as in front.
// With n = (0, 0, 1) and d = (0, 0, -2) the product is -2, so the point is behind.
bool isBehind(const Point& n, const Point& d) { return n.squaredLength() != 0 && n * d < 0; }

/// Labels the tested triangles reached from `start` without crossing the
/// selection or an already labelled triangle, corners included.
void floodLabel(Triangle* start, int label, int testBit, int insideBit, int outsideBit) {
    auto open = [&](const Triangle* t) {
        return t && t->isMarked(testBit) && !t->isMarked(TriangleBit::kSelected) && !t->isMarked(insideBit) &&
               !t->isMarked(outsideBit);
    };
    if (!open(start)) return;
    // the label is one of insideBit and outsideBit, so open() refuses what was labelled
    start->mark(label);
    floodTriangles(
        start, -1,
        [&](Triangle* n, Edge*) {
            if (!open(n)) return false;
            // Marking on acceptance keeps a triangle from being accepted again through a second
            // neighbour.
            n->mark(label);
            return true;
        },
        [&](Triangle* t) {
            // The corners carry the label under the same bit number, so the caller can skip
            // vertices whose side is already settled.
            t->v1()->mark(label);
            t->v2()->mark(label);
            t->v3()->mark(label);
        });
}

}  // namespace

// Works in three passes. Tested vertices of each leaf are compared with their nearest reference
// vertex and the answer is flooded over the surface; the box pass then overrides inside labels
// that cannot be right; the last pass turns labels and selection into the final bits. The
// selection must survive until that last pass, since both kinds of flood stop at it.
int markTrianglesInsideComponent(Triangulation& tin, int insideBit, int testBit, int referenceBit, bool strict) {
    if (insideBit < 3 || testBit < 3)
        warning(
            "markTrianglesInsideComponent: All bits in argument line should be > 3 to "
            "prevent side effects!\n");
    tin.clearTriangleBit(2);
    // The side test reads a negative product with a reference normal as inside, so the orientation
    // has to be settled before any normal is used.
    tin.orientAllShells();

    List leaves = buildLeaves(tin, testBit, referenceBit);
    markIntersectingTriangles(tin, 100);

    // Each search also excludes the bits found before it, which keeps the three scratch bits
    // distinct.
    const int outsideBit = freeBit({insideBit, testBit, referenceBit});
    const int boxMarkBit = freeBit({insideBit, testBit, referenceBit, outsideBit});
    const int boxVisitBit = freeBit({insideBit, testBit, referenceBit, outsideBit, boxMarkBit});
    tin.clearTriangleBit(boxMarkBit);
    // labels of an earlier call must not stop this call's floods
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        if (!t->isMarked(testBit)) continue;
        t->unmark(insideBit);
        t->unmark(outsideBit);
        for (Vertex* v : {t->v1(), t->v2(), t->v3()}) {
            v->unmark(insideBit);
            v->unmark(outsideBit);
        }
    }

    std::set<Vertex*> reference, tested;
    const int numLeaves = leaves.numels;
    int handled = 0;
    while (!leaves.empty()) {
        auto* cell = static_cast<SearchCell*>(leaves.popHead());
        progress("%d%%", 100 * handled++ / numLeaves);
        for (Triangle* t : elementsOf<Triangle>(cell->triangles)) {
            const bool isTested = t->isMarked(testBit);
            for (Vertex* v : {t->v1(), t->v2(), t->v3()}) {
                if (!isTested) reference.insert(v);
                else if (!v->isMarked(insideBit) && !v->isMarked(outsideBit)) tested.insert(v);
            }
        }
        for (Vertex* p : tested) {
            // A flood started from an earlier vertex of this cell may have labelled p since it was
            // collected.
            if (p->isMarked(insideBit) || p->isMarked(outsideBit) || reference.empty()) continue;
            const Vertex* r = nullptr;
            double best = std::numeric_limits<double>::infinity();
            for (const Vertex* q : reference) {
                const double d = p->squaredDistance(*q);
                if (d < best) {
                    best = d;
                    r = q;
                }
            }
            if (!r) continue;
            List around = r->vertexTriangles();
            if (around.empty()) continue;
            // The side counts only when the face normal and the vertex normal agree, as near a
            // sharp edge one normal can mislead. With d = (1, 0, -0.5), the normal (0, 0, 1) gives
            // -0.5 but (0.7, 0, 0.7) gives 0.35, so p is passed over and its triangles wait for a
            // flood from elsewhere.
            const Point n1 = static_cast<const Triangle*>(around.head->data)->normal();
            const Point n2 = r->vertexNormal();
            const Point d = *p - *r;
            const bool behind1 = isBehind(n1, d), behind2 = isBehind(n2, d);
            if (behind1 != behind2) continue;

            List fan = p->vertexTriangles();
            Triangle* start = nullptr;
            for (Triangle* t : elementsOf<Triangle>(fan))
                if (!t->isMarked(TriangleBit::kSelected)) {
                    start = t;
                    break;
                }
            if (start) floodLabel(start, behind1 ? insideBit : outsideBit, testBit, insideBit, outsideBit);
        }
        delete cell;
        // Only the tested vertices are dropped. The reference set grows from leaf to leaf, so
        // later vertices are also compared with the reference vertices of earlier leaves.
        tested.clear();
    }

    // A tested triangle whose centroid lies outside the box of the reference
    // centroids is outside, and so is everything reached from it without
    // crossing the other surface.
    Point lo(std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::infinity());
    // An inverted box to start with: if no triangle has referenceBit it stays inverted, and every
    // tested centroid counts as outside.
    Point hi = -lo;
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) {
        if (!t->isMarked(referenceBit)) continue;
        const Point c = t->centroid();
        lo.setValue(std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z));
        hi.setValue(std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z));
    }
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        if (!t->isMarked(testBit)) continue;
        const Point c = t->centroid();
        if (c.x < lo.x || c.y < lo.y || c.z < lo.z || c.x > hi.x || c.y > hi.y || c.z > hi.z) t->mark(boxMarkBit);
    }
    tin.clearTriangleBit(boxVisitBit);
    std::vector<Triangle*> stack;
    auto unselected = [](Triangle* n, Edge*) { return !n->isMarked(TriangleBit::kSelected); };
    for (Triangle* s : elementsOf<Triangle>(tin.T)) {
        if (!s->isMarked(boxMarkBit) || s->isMarked(boxVisitBit) || s->isMarked(TriangleBit::kSelected)) continue;
        floodTriangles(s, boxVisitBit, unselected, noVisit, FloodOrder::DepthFirst, stack);
    }
    int unreached = 0, corrected = 0;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        // Selected triangles are not used as seeds and stop the flood, so those counted here are
        // intersecting triangles outside the box.
        if (t->isMarked(boxMarkBit) && !t->isMarked(boxVisitBit)) ++unreached;
        if (!t->isMarked(boxVisitBit)) continue;
        if (t->isMarked(insideBit)) ++corrected;
        t->mark(outsideBit);
        t->unmark(insideBit);
    }
    if (unreached) info("BBox algorithm: %d triangles with BBoxMarkBit, but not with BBoxVisitBit set!\n", unreached);
    if (corrected) warning("BBox algorithm corrected %d triangles.\n", corrected);
    endProgress(true);

    int inside = 0;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        if (!t->isMarked(testBit)) {
            t->unmark(TriangleBit::kSelected);
            continue;
        }
        // The floods do not label selected triangles, so the selection is what tells the
        // intersecting ones apart. Without strict they join the inside; with strict they get the
        // outside bit instead. An unselected triangle that no flood labelled ends up with neither
        // bit, like one labelled outside.
        const bool selected = t->isMarked(TriangleBit::kSelected);
        if (!selected && !t->isMarked(insideBit)) {
            t->unmark(outsideBit);
        } else if (!strict) {
            t->mark(insideBit);
            ++inside;
        } else if (selected && !t->isMarked(insideBit)) {
            t->mark(outsideBit);
        } else {
            ++inside;
        }
        t->unmark(TriangleBit::kSelected);
    }
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->isMarked(testBit)) t->v1()->mask = t->v2()->mask = t->v3()->mask = 0;

    info("Number of triangles inside: %d\n", inside);
    return inside;
}

}  // namespace trimend
