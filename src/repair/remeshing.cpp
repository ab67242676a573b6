// Uniform remeshing.

#include "repair/remeshing.h"

#include <cstddef>
#include <vector>

#include "MESH_STRUCTURE/heap.h"
#include "MESH_STRUCTURE/messages.h"

namespace trimend {
namespace {

// Both constants are bit numbers in a vertex mask. decimateToVertexCount sets the bits,
// collapsePoint and collapseCost read them, and they are cleared again before it returns.
constexpr int kOnBorder = VertexBit::kMarked;  // on a boundary or feature edge
constexpr int kCorner = VertexBit::kWalked;    // one or more than two border edges

/// The record edgeHeap reads its cost from.
struct EdgeRecord {
    // Position of the edge in decimateToVertexCount's edges array, which is also its item number
    // in the heap.
    int index;
    double cost;
};
static_assert(offsetof(EdgeRecord, cost) == sizeof(double), "edgeHeap reads the second double");

bool isBorder(const Edge* e) { return e->isMarked(kFeatureEdge) || e->isOnBoundary(); }

bool isZero(const Point& p) { return p.x == 0 && p.y == 0 && p.z == 0; }

/// Removing the other two edges of t along with e would leave a dangling edge.
bool isEar(const Triangle* t, const Edge* e) {
    return t != nullptr && t->nextEdge(e)->isOnBoundary() && t->prevEdge(e)->isOnBoundary();
}

/// Inserts into a heap that doubles its room when full.
void insertGrowing(edgeSQLheap& heap, Edge* e) {
    while (heap.insert(e) < 0) heap.grow(heap.capacity() > 0 ? 2 * heap.capacity() : 16);
}

/// Runs the length-reducing swap passes; false when they never settled.
bool swapPasses(Triangulation& tin, int maxPasses) {
    // Counting from 1 allows at most maxPasses - 1 passes: 10 gives up to nine, and 1 gives none
    // and returns false.
    for (int i = 1; i < maxPasses; ++i) {
        int kept = 0;
        for (Edge* e : elementsOf<Edge>(tin.E)) {
            if (e->isUnlinked() || e->isMarked(kFeatureEdge)) continue;
            const double before = e->length();
            // A swap is tried on the mesh itself and measured afterwards; one that does not
            // shorten the edge enough is undone by the second swapEdge call.
            if (!tin.swapEdge(e)) continue;
            // the margin keeps equal diagonals from flipping back and forth
            if (before * 0.999999 > e->length()) ++kept;
            else tin.swapEdge(e, true);
        }
        if (kept == 0) return true;
    }
    return false;
}

/// Where e collapses to: border vertices stay on the border, corners stay put.
Point collapsePoint(const Edge* e) {
    const Vertex* k = e->v1;
    const Vertex* o = e->v2;
    // Corners are a subset of the border vertices, so once the one-sided border cases are gone,
    // both ends are on the border or neither is. Two corners meet at the midpoint.
    const bool kb = k->isMarked(kOnBorder), ob = o->isMarked(kOnBorder);
    const bool kc = k->isMarked(kCorner), oc = o->isMarked(kCorner);
    if (kb && !ob) return *k;
    if (ob && !kb) return *o;
    if (!kc && !oc) return e->getMidPoint();
    if (!oc) return *k;
    if (kc && oc) return e->getMidPoint();
    return *o;
}

/// Moving e's ends to p would turn a triangle of their fans over.
bool wouldFold(const Edge* e, const Point& p) {
    for (const Vertex* v : {e->v1, e->v2}) {
        List vt = v->vertexTriangles();
        for (const Triangle* t : elementsOf<Triangle>(vt)) {
            // The triangles on e itself vanish in the collapse, so their shape afterwards does not
            // matter.
            if (t == e->t1 || t == e->t2) continue;
            Point c[3] = {*t->v1(), *t->v2(), *t->v3()};
            const Vertex* w[3] = {t->v1(), t->v2(), t->v3()};
            for (int i = 0; i < 3; ++i)
                if (w[i] == e->v1 || w[i] == e->v2) c[i] = p;
            const Point moved = (c[1] - c[0]) & (c[2] - c[0]);
            // A product of 0 also counts as a fold, which rejects collapses that flatten a
            // triangle to zero area or turn it by a right angle.
            if (moved * t->areaVector() <= 0) return true;
        }
    }
    return false;
}

// Valid only while e->info points into the records of decimateToVertexCount.
double& costOf(Edge* e) { return infoAs<EdgeRecord>(e)->cost; }
int indexOfRecord(const Edge* e) { return infoAs<const EdgeRecord>(e)->index; }

/// Puts item i where its new cost belongs, inserting it when it is not there.
void reposition(edgeHeap& heap, int i) {
    // Heap positions start at 1, so 0 means absent. Sifting up and then down from the resulting
    // place covers both a lower and a higher cost.
    const int pos = heap.position(i);
    if (pos == 0) heap.insertItem(i);
    else heap.downheap(heap.upheap(pos));
}

}  // namespace

Point relaxedPosition(const Vertex* v, double mean) {
    if (v->e0 == nullptr) return *v;
    const Point n = v->vertexNormal();
    if (isZero(n)) return *v;

    List ve = v->vertexEdges();
    Point sum;
    int borders = 0;
    const Edge* q = nullptr;
    const Edge* r = nullptr;
    for (const Edge* e : elementsOf<Edge>(ve)) {
        if (isBorder(e)) {
            // A third border edge settles the result: the vertex stays where it is, so the partial
            // sum is never used.
            if (++borders == 3) break;
            q = r;
            r = e;
        }
        Point u = *v - *e->oppositeVertex(v);
        const double l = u.length();
        if (l > 0) u /= l;
        // u points from the neighbour to v. With mean 2, an edge of length 3 pulls v by 1 towards
        // the neighbour, and one of length 1 pushes it 1 away. Projecting on the tangent plane
        // keeps v from drifting along its normal.
        Point d = u * (mean - l);
        d.projectOnPlane(n);
        sum += d;
    }

    if (borders == 0) return *v + sum / double(ve.numels);
    if (borders == 2) {
        const double lq = q->length(), lr = r->length();
        if (lq + lr == 0) return *v;
        const Point a = *q->oppositeVertex(v);
        const Point b = *r->oppositeVertex(v);
        // Slides v towards the far end of the longer border edge. On a straight border with lq = 1
        // and lr = 3 the factor is 2 / 8, a quarter of the distance 4 from a to b, so v moves by 1
        // to the middle.
        return *v + (b - a) * ((lr - lq) / (2 * (lq + lr)));
    }
    return *v;
}

int epsilonSample(Triangulation& tin, int target) {
    if (tin.V.numels >= target) {
        endProgress(false);
        return 0;
    }
    bool selectionMode = false;
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->isMarked(TriangleBit::kSelected)) {
            selectionMode = true;
            break;
        }
    // With a selection present, an edge qualifies when either triangle is selected; an edge
    // lacking a triangle qualifies regardless.
    auto qualifies = [selectionMode](const Edge* e) {
        if (!selectionMode) return true;
        return !e->t1 || !e->t2 || e->t1->isMarked(TriangleBit::kSelected) || e->t2->isMarked(TriangleBit::kSelected);
    };

    // Only a starting capacity, since insertGrowing enlarges the heap when needed.
    edgeSQLheap heap(4 * target);
    for (Edge* e : elementsOf<Edge>(tin.E))
        if (!e->isUnlinked() && qualifies(e)) insertGrowing(heap, e);

    const int initial = tin.V.numels;
    while (!heap.isEmpty() && tin.V.numels < target) {
        // The early return guarantees target > initial, so the divisor is positive. Going from 100
        // to 200 vertices, 150 shows 50 %.
        progress("%d %% done   ", 100 + 100 * (tin.V.numels - target) / (target - initial));
        Edge* e = static_cast<Edge*>(heap.removeHead());
        // A split adds the second half of e plus one edge across each adjacent triangle: three for
        // an interior edge, two on a boundary.
        const int made = 1 + (e->t1 ? 1 : 0) + (e->t2 ? 1 : 0);
        const bool feature = e->isMarked(kFeatureEdge);
        const int before = tin.V.numels;
        tin.splitEdge(e, e->getMidPoint(), selectionMode);
        // a zero-length edge splits into nothing; dropping it ends the loop
        if (tin.V.numels == before) continue;

        insertGrowing(heap, e);
        // Relies on splitEdge putting its new edges at the head of tin.E, where the next `made`
        // nodes are read.
        Node* n = tin.E.head;
        for (int k = 0; k < made; ++k, n = n->next) {
            Edge* f = static_cast<Edge*>(n->data);
            if (qualifies(f)) insertGrowing(heap, f);
            // the deepest new edge is the one that continues e
            if (k == made - 1 && feature) f->mark(kFeatureEdge);
        }
    }
    endProgress(true);
    return 1;
}

double collapseCost(const Edge* e) {
    const Vertex* a = e->v1;
    const Vertex* b = e->v2;
    // The maximum cost postpones these edges but does not forbid them; they still enter the heap.
    if ((a->isMarked(kOnBorder) && b->isMarked(kOnBorder) && !e->isMarked(kFeatureEdge)) ||
        (a->isMarked(kCorner) && b->isMarked(kCorner)))
        return kDoubleMax;
    double sum = 0;
    for (const Vertex* v : {a, b}) {
        List ve = v->vertexEdges();
        for (const Edge* f : elementsOf<Edge>(ve)) sum += f->squaredLength();
    }
    return sum;
}

int decimateToVertexCount(Triangulation& tin, int target) {
    if (target >= tin.V.numels) return 0;
    const int wanted = tin.V.numels - target;

    for (Edge* e : elementsOf<Edge>(tin.E))
        if (!e->isUnlinked() && isBorder(e)) {
            e->v1->mark(kOnBorder);
            e->v2->mark(kOnBorder);
        }
    for (Vertex* v : elementsOf<Vertex>(tin.V)) {
        if (!v->isMarked(kOnBorder)) continue;
        List ve = v->vertexEdges();
        int borders = 0;
        for (const Edge* e : elementsOf<Edge>(ve)) borders += isBorder(e) ? 1 : 0;
        if (borders == 1 || borders > 2) v->mark(kCorner);
    }

    const int ne = tin.E.numels;
    // Sized once and never resized, because every edge's info points into this array.
    std::vector<EdgeRecord> records(std::size_t(ne > 0 ? ne : 0));
    std::vector<Edge*> edges;
    edges.reserve(records.size());
    for (Edge* e : elementsOf<Edge>(tin.E)) {
        records[edges.size()].index = int(edges.size());
        setInfo(e, &records[edges.size()]);
        edges.push_back(e);
    }
    for (Edge* e : edges) costOf(e) = e->isUnlinked() ? -1 : collapseCost(e);

    edgeHeap heap(ne, edges.data());
    for (int i = 0; i < ne; ++i)
        if (!edges[i]->isUnlinked()) heap.insertItem(i);

    int done = 0;
    while (!heap.isEmpty() && done < wanted) {
        Edge* e = edges[heap.removeHeadItem()];
        if (e->isUnlinked()) continue;
        if (isEar(e->t1, e) || isEar(e->t2, e)) continue;

        Vertex* k = e->v1;
        Vertex* o = e->v2;
        // the edges that vanish with e's triangles, and those taking their place
        Edge* gone[2] = {e->t1 ? e->t1->nextEdge(e) : nullptr, e->t2 ? e->t2->prevEdge(e) : nullptr};
        Edge* kept[2] = {e->t1 ? e->t1->prevEdge(e) : nullptr, e->t2 ? e->t2->nextEdge(e) : nullptr};
        const Point p = collapsePoint(e);
        // a flipped triangle would fold the surface onto itself
        if (wouldFold(e, p) || !tin.collapseEdge(e, p)) continue;
        ++done;

        // k survives the collapse, so it takes over the border and corner marks of o.
        k->mask = std::uint8_t(k->mask | (o->mask & ((1u << kOnBorder) | (1u << kCorner))));
        for (int s = 0; s < 2; ++s) {
            if (gone[s] == nullptr) continue;
            // A cost of -1 is below any real one, so the vanished edge rises to the front and is
            // dropped by the isUnlinked test.
            costOf(gone[s]) = -1;
            const int pos = heap.position(indexOfRecord(gone[s]));
            if (pos != 0) heap.upheap(pos);
            if (gone[s]->isMarked(kFeatureEdge) && kept[s] && !kept[s]->isUnlinked()) kept[s]->mark(kFeatureEdge);
        }
        if (k->e0 != nullptr) {
            List ke = k->vertexEdges();
            for (Edge* f : elementsOf<Edge>(ke)) {
                costOf(f) = collapseCost(f);
                // This can also bring back an edge that was popped and rejected earlier, now that
                // its surroundings have changed.
                reposition(heap, indexOfRecord(f));
            }
        }
        progress("%d%% Done ", 100 * done / wanted);
    }
    endProgress(true);

    // The info pointers refer to the local records and would dangle after the return.
    for (Edge* e : elementsOf<Edge>(tin.E)) e->info = nullptr;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) {
        v->unmark(kOnBorder);
        v->unmark(kCorner);
    }
    // Purging waits until here because edges and the heap's items still refer to unlinked edges
    // during the loop.
    tin.purgeUnlinkedTriangles();
    tin.purgeUnlinkedEdges();
    tin.purgeUnlinkedVertices();
    return 1;
}

int resampleUniformly(Triangulation& tin, int steps, int maxPasses, int targetVertices) {
    tin.clearTriangleBit(0);
    if (targetVertices != 0) {
        info("Reaching the number of vertices ...\n");
        if (tin.V.numels < targetVertices) epsilonSample(tin, targetVertices);
        else if (tin.V.numels > targetVertices) decimateToVertexCount(tin, targetVertices);
    }

    info("Relaxation in progress ...\n");
    std::vector<Point> moved;
    for (int step = 0; step < steps; ++step) {
        double total = 0;
        int count = 0;
        for (const Edge* e : elementsOf<Edge>(tin.E))
            if (!e->isUnlinked()) {
                total += e->length();
                ++count;
            }
        // Measured anew in each step, as moves and swaps change the lengths.
        const double mean = count > 0 ? total / count : 0;

        moved.clear();
        // All new positions are computed before any is written, so the result does not depend on
        // vertex order. The second loop pairs them up by walking the list in the same order.
        for (const Vertex* v : elementsOf<Vertex>(tin.V)) moved.push_back(relaxedPosition(v, mean));
        std::size_t i = 0;
        for (Vertex* v : elementsOf<Vertex>(tin.V)) v->setValue(moved[i++]);

        // Unsettled swaps only produce a warning; the remaining steps still run.
        if (!swapPasses(tin, maxPasses)) warning("Can't optimize!\n");
        progress("%d %% done   ", 100 * step / steps);
    }
    endProgress(true);
    return 1;
}

}  // namespace trimend
