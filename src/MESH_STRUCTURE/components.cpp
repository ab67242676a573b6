// Whole-mesh bookkeeping: counts, shells, copies, selections and the report.

#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "MESH_STRUCTURE/editing_helpers.h"
#include "MESH_STRUCTURE/list_passes.h"
#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {
namespace {

/// A connected set of triangles with its edges and vertices, each once, in
/// the order they were met.
struct Parts {
    std::vector<Triangle*> t;
    std::vector<Edge*> e;
    std::vector<Vertex*> v;

    // Call it once, after t is filled: the set is local, so a second call would append everything
    // again. One set serves edges and vertices, since distinct objects have distinct addresses.
    // Two triangles sharing an edge yield 5 edges and 4 vertices, not 6 and 6.
    void addEdgesAndVertices() {
        std::unordered_set<const void*> seen;
        for (Triangle* s : t)
            for (Edge* x : {s->e1, s->e2, s->e3})
                if (seen.insert(x).second) e.push_back(x);
        for (Edge* x : e)
            for (Vertex* w : {x->v1, x->v2})
                if (seen.insert(w).second) v.push_back(w);
    }
};

/// t's shell in stack order; uses and clears triangle bit `bit`.
std::vector<Triangle*> collectShell(Triangle* t, int bit) {
    // The bit must be clear on the shell beforehand, because the flood passes over a neighbour
    // that already carries it and would return only part of the shell. The guard clears the bit
    // again on return.
    std::vector<Triangle*> shell;
    ScratchBits<Triangle> seen(bit);
    floodTriangles(t, seen, anyTriangle, [&](Triangle* s) { shell.push_back(s); });
    return shell;
}

/// Copies `parts` into a new mesh. Each source element's info points to its
/// copy afterwards; a vertex copy takes over a non-null source info first.
/// With inParts, an edge slot is copied only when its triangle is in that set,
/// so the copy's border follows the border of the set.
Triangulation* copyParts(const Parts& parts, const std::unordered_set<const Triangle*>* inParts) {
    // The order is fixed: edges look up their end points' copies through info, and triangles look
    // up their edges' copies, so each kind must be complete before the next starts. Triangle slots
    // come last because they need all triangle copies.
    auto* m = new Triangulation;
    for (Vertex* v : parts.v) {
        Vertex* c = m->newVertex(v->x, v->y, v->z);
        if (v->info) c->info = v->info;
        setInfo(v, c);
    }
    for (Edge* x : parts.e) {
        auto* c = new Edge(infoAs<Vertex>(x->v1), infoAs<Vertex>(x->v2));
        m->E.appendTail(c);
        setInfo(x, c);
    }
    for (Triangle* s : parts.t) {
        auto* c = new Triangle(infoAs<Edge>(s->e1), infoAs<Edge>(s->e2), infoAs<Edge>(s->e3));
        m->T.appendTail(c);
        setInfo(s, c);
    }
    // Gives the copy of a neighbour, or null for an open side or a triangle outside the set.
    // Without inParts every neighbour's info is taken to be its copy, so parts must then hold
    // whole shells.
    auto slot = [&](const Triangle* s) -> Triangle* {
        if (!s || (inParts && !inParts->count(s))) return nullptr;
        return infoAs<Triangle>(s);
    };
    // Each vertex copy first gets some copied edge as e0, so none with an edge is left without
    // one. The next loop replaces it by the copy of the source's own e0 where that edge was
    // copied, which keeps the starting edge of walks the same.
    std::unordered_set<const Edge*> copiedEdges(parts.e.begin(), parts.e.end());
    for (Edge* x : parts.e) {
        auto* c = infoAs<Edge>(x);
        c->t1 = slot(x->t1);
        c->t2 = slot(x->t2);
        for (Vertex* w : {x->v1, x->v2}) {
            auto* cw = infoAs<Vertex>(w);
            if (!cw->e0) cw->e0 = c;
        }
    }
    for (Vertex* v : parts.v) {
        auto* c = infoAs<Vertex>(v);
        if (copiedEdges.count(v->e0)) c->e0 = infoAs<Edge>(v->e0);
    }
    m->setDirty();
    return m;
}

}  // namespace

namespace {

// 1 when v starts a boundary not counted yet; unmarks the loop's vertices.
int walkBoundary(Vertex* v) {
    // Unmarking along the way is what makes a loop count once: on a hole with 4 marked vertices
    // the first call returns 1 and clears all 4, and the calls for the other three return 0.
    if (!v->isMarked(VertexBit::kCounted)) return 0;
    for (Vertex* w = v; w && w->isMarked(VertexBit::kCounted); w = w->nextOnBoundary()) w->unmark(VertexBit::kCounted);
    return 1;
}

// Expects kCollected to be clear on all triangles and leaves it clear. If the parallel labelling
// returns false, the serial walk below does the count.
int countShells(List& T) {
    // On all threads where the info pointers are free.
    const int threads = passes::threadsFor(std::size_t(T.numels));
    if (threads > 1) {
        const std::vector<Node*> runs = passes::runsOf(T, threads);
        if (passes::labelShells(runs, threads)) {
            const int shells = passes::countLabelledShells(runs, threads);
            passes::clearShellLabels(runs, threads, -1);
            return shells;
        }
    }
    int shells = 0;
    std::vector<Triangle*> stack;
    for (Triangle* t : elementsOf<Triangle>(T)) {
        if (t->isUnlinked() || t->isMarked(TriangleBit::kCollected)) continue;
        ++shells;
        // the walk waits on memory: the edges of each stacked triangle are fetched ahead
        t->mark(TriangleBit::kCollected);
        stack.assign(1, t);
        // A triangle is marked when it is pushed, not when it is popped, so it enters the stack
        // once even if several neighbours reach it.
        while (!stack.empty()) {
            const Triangle* s = stack.back();
            stack.pop_back();
            for (const Edge* x : {s->e1, s->e2, s->e3}) {
                Triangle* n = x->oppositeTriangle(s);
                if (!n || n->isMarked(TriangleBit::kCollected)) continue;
                n->mark(TriangleBit::kCollected);
                __builtin_prefetch(n->e1);
                __builtin_prefetch(n->e2);
                __builtin_prefetch(n->e3);
                stack.push_back(n);
            }
        }
    }
    // The marks have to stay until the scan of T is over, since they tell the outer loop which
    // triangles belong to a shell already counted.
    for (Triangle* t : elementsOf<Triangle>(T)) t->unmark(TriangleBit::kCollected);
    return shells;
}

// Marks both ends of each open edge, then lets the first marked vertex of each loop in V order
// account for the whole loop. The walks clear the marks they pass.
int countBoundaries(List& E, List& V) {
    int boundaries = 0;
    for (Edge* e : elementsOf<Edge>(E))
        if (!e->isUnlinked() && e->isOnBoundary()) {
            e->v1->mark(VertexBit::kCounted);
            e->v2->mark(VertexBit::kCounted);
        }
    for (Vertex* v : elementsOf<Vertex>(V)) boundaries += walkBoundary(v);
    return boundaries;
}

}  // namespace

// The marks on all threads, then the loops from the marked vertices in V
// order, as the serial count walks them.
int passes::countBoundaries(const MeshRuns& runs) {
    const int threads = runs.threads;
    forRuns(runs.e, threads, [](std::size_t, Node* n, Node* end) {
        for (; n != end; n = n->next) {
            const Edge* e = static_cast<const Edge*>(n->data);
            if (e->isUnlinked() || !e->isOnBoundary()) continue;
            // Edges in different runs can share an end point, so the bit is set with an atomic or;
            // a plain read and write of the mask from two threads would be a data race.
            for (Vertex* v : {e->v1, e->v2})
                __atomic_fetch_or(&v->mask, std::uint8_t(1u << VertexBit::kCounted), __ATOMIC_RELAXED);
        }
    });
    // One list per run lets the threads append without a lock, and reading the lists in run order
    // gives back the order of V.
    std::vector<std::vector<Vertex*>> marked(runs.v.size());
    forRuns(runs.v, threads, [&](std::size_t r, Node* n, Node* end) {
        for (; n != end; n = n->next) {
            Vertex* v = static_cast<Vertex*>(n->data);
            if (v->isMarked(VertexBit::kCounted)) marked[r].push_back(v);
        }
    });
    // This part stays on one thread because a walk unmarks vertices that may lie in other runs;
    // the test inside walkBoundary then skips them when their turn comes.
    int boundaries = 0;
    for (const auto& run : marked)
        for (Vertex* v : run) boundaries += walkBoundary(v);
    return boundaries;
}

void Triangulation::updateCounts() {
    const passes::MeshRuns runs = passes::meshRuns(*this);
    if (runs.parallel() && passes::labelShells(runs.t, runs.threads)) {
        n_shells = passes::countLabelledShells(runs.t, runs.threads);
        passes::clearShellLabels(runs.t, runs.threads, -1);
    } else {
        n_shells = countShells(T);
    }
    n_boundaries = runs.parallel() ? passes::countBoundaries(runs) : countBoundaries(E, V);
    // Euler's formula solved for the handles. A tetrahedron gives (2 + 6 - 0 - 4 - 4) / 2 = 0, and
    // a closed torus of 7 vertices, 21 edges and 14 triangles gives (2 + 21 - 0 - 14 - 7) / 2 = 1.
    // The list sizes include unlinked elements still in the lists, so purge those first.
    n_handles = (2 * n_shells + E.numels - n_boundaries - T.numels - V.numels) / 2;
    d_boundaries = d_handles = d_shells = false;
}

// Takes shells and boundaries from loadCounts when they are known, which saves walking the mesh;
// only the handles are computed. The counts are reset after this one use because later edits could
// make them wrong.
void Triangulation::updateCountsAfterLoad() {
    if (!loadCounts.known) {
        updateCounts();
        return;
    }
    n_shells = loadCounts.shells;
    n_boundaries = loadCounts.boundaries;
    n_handles = (2 * n_shells + E.numels - n_boundaries - T.numels - V.numels) / 2;
    d_boundaries = d_handles = d_shells = false;
    loadCounts = LoadCounts();
}

void Triangulation::printReport() {
    // counts are stale only where an edit has marked them so; each is
    // recounted alone (a step may know one of them, e.g. that no edge is open)
    // (a mesh never counted nor edited has clean flags and zero counts)
    if (d_shells || (n_shells == 0 && T.numels > 0)) n_shells = countShells(T);
    if (d_boundaries) n_boundaries = countBoundaries(E, V);
    // The handles follow from the other two counts and the list sizes without any walk, so they
    // are computed afresh for every report.
    n_handles = (2 * n_shells + E.numels - n_boundaries - T.numels - V.numels) / 2;
    d_boundaries = d_handles = d_shells = false;
    info("*** Triangulation Report ***\n");
    info("V: %d\n", V.numels);
    info("E: %d\n", E.numels);
    info("T: %d\n", T.numels);
    info("Boundary: %d components.\n", n_boundaries);
    info("Handles: %d.\n", n_handles);
    info("Shells: %d.\n", n_shells);
}

// Returns a list of heap-allocated lists, one per shell, ordered by each shell's first triangle in
// T. The caller must hand it to releaseShellList, which deletes the inner lists. The bit stays set
// until all shells are found, so a triangle already gathered starts no second shell.
List Triangulation::listShells() {
    List shells;
    std::vector<Triangle*> stack;
    for (Triangle* t : elementsOf<Triangle>(T)) {
        if (t->isUnlinked() || t->isMarked(TriangleBit::kVisited)) continue;
        auto* shell = new List;
        shells.appendTail(shell);
        floodTriangles(
            t, TriangleBit::kVisited, anyTriangle, [&](Triangle* s) { shell->appendTail(s); },
            FloodOrder::DepthFirstOnPop, stack);
    }
    for (Triangle* t : elementsOf<Triangle>(T)) t->unmark(TriangleBit::kVisited);
    return shells;
}

void Triangulation::releaseShellList(List& shells) {
    for (List* shell : elementsOf<List>(shells)) delete shell;
    shells.removeNodes();
}

// Without keepRef the infos of the source shell end up null, not at their former values; a
// vertex's former info survives only on its copy. With keepRef each source element's info points
// to its copy.
std::unique_ptr<Triangulation> Triangulation::copyShell(Triangle* t, bool keepRef) {
    Parts parts;
    parts.t = collectShell(t, TriangleBit::kVisited);
    parts.addEdgesAndVertices();
    std::unique_ptr<Triangulation> m(copyParts(parts, nullptr));
    if (!keepRef) {
        for (Vertex* v : parts.v) v->info = nullptr;
        for (Edge* e : parts.e) e->info = nullptr;
        for (Triangle* s : parts.t) s->info = nullptr;
    }
    m->updateCounts();
    return m;
}

// With t, copies the selected triangles connected to t through selected neighbours; with null, the
// whole selection, connected or not. Returns null when t is not selected or nothing is. Source
// infos are restored unless keepRef is set, but the e0 of the vertices involved stays changed.
std::unique_ptr<Triangulation> Triangulation::copySelection(Triangle* t, bool keepRef) {
    if (t && !t->isMarked(TriangleBit::kSelected)) return nullptr;

    Parts parts;
    if (t) {
        ScratchBits<Triangle> seen(TriangleBit::kCollected);
        floodTriangles(
            t, seen, [](Triangle* n, Edge*) { return n->isMarked(TriangleBit::kSelected); },
            [&](Triangle* s) { parts.t.push_back(s); });
    } else {
        for (Triangle* s : elementsOf<Triangle>(T))
            if (!s->isUnlinked() && s->isMarked(TriangleBit::kSelected)) parts.t.push_back(s);
    }
    if (parts.t.empty()) return nullptr;
    parts.addEdgesAndVertices();

    // walks around each copied vertex then start inside the selection
    for (Edge* x : parts.e) x->v1->e0 = x->v2->e0 = x;

    // copyParts overwrites the info of every source element, so the old values are kept here by
    // position in parts.
    std::vector<void*> savedT, savedE, savedV;
    for (Triangle* s : parts.t) savedT.push_back(s->info);
    for (Edge* x : parts.e) savedE.push_back(x->info);
    for (Vertex* v : parts.v) savedV.push_back(v->info);

    std::unordered_set<const Triangle*> inParts(parts.t.begin(), parts.t.end());
    std::unique_ptr<Triangulation> m(copyParts(parts, &inParts));
    // Points each triangle copy back to its source. This must come before the restore below, which
    // removes the only link from source to copy.
    for (Triangle* s : parts.t) setInfo(infoAs<Triangle>(s), s);

    if (!keepRef) {
        for (std::size_t i = 0; i < parts.t.size(); ++i) parts.t[i]->info = savedT[i];
        for (std::size_t i = 0; i < parts.e.size(); ++i) parts.e[i]->info = savedE[i];
        for (std::size_t i = 0; i < parts.v.size(); ++i) parts.v[i]->info = savedV[i];
    }
    // Parts of a selection may touch at a single vertex, as two triangles sharing just a corner
    // do, and the copy then holds one vertex with two fans. The counts are taken after such
    // vertices are split, since splitting changes V.
    m->duplicateNonManifoldVertices();
    m->updateCounts();
    return m;
}

// Without keepRef the shell is simply copied and then removed. With it, the copy also receives the
// masks of the source elements and the infos of its vertices.
std::unique_ptr<Triangulation> Triangulation::detachShell(Triangle* t, bool keepRef) {
    if (!keepRef) {
        std::unique_ptr<Triangulation> m = copyShell(t, false);
        removeShell(t);
        return m;
    }

    // Masks and vertex infos are zeroed so the copy starts clean, then handed
    // over element by element.
    std::vector<std::uint8_t> maskV, maskE, maskT;
    // Values are saved by position, so the loops further down must meet the elements in the same
    // order; nothing in between may add, remove or reorder elements of this mesh's lists.
    std::vector<void*> infoV;
    for (Vertex* v : elementsOf<Vertex>(V)) {
        maskV.push_back(v->mask);
        infoV.push_back(v->info);
        v->mask = 0;
        v->info = nullptr;
    }
    for (Edge* e : elementsOf<Edge>(E)) {
        maskE.push_back(e->mask);
        e->mask = 0;
    }
    for (Triangle* s : elementsOf<Triangle>(T)) {
        maskT.push_back(s->mask);
        s->mask = 0;
    }

    // The members are gathered separately, in sets, because a non-null info alone does not show
    // that an element was copied. Clearing the masks first keeps a leftover kVisited bit from
    // cutting the flood short.
    Parts parts;
    parts.t = collectShell(t, TriangleBit::kVisited);
    parts.addEdgesAndVertices();
    const std::unordered_set<const void*> inShell(parts.t.begin(), parts.t.end());
    const std::unordered_set<const void*> edgesInShell(parts.e.begin(), parts.e.end());
    const std::unordered_set<const void*> verticesInShell(parts.v.begin(), parts.v.end());
    std::unique_ptr<Triangulation> m = copyShell(t, true);

    // Only shell members point to copies; infos elsewhere may be the caller's.
    std::size_t i = 0;
    for (Vertex* v : elementsOf<Vertex>(V)) {
        // The copy is reached through v's info, so it must be served before that info is put back
        // below. Afterwards the source vertex no longer points to its copy, while the shell's
        // edges and triangles still do.
        if (verticesInShell.count(v)) {
            auto* c = infoAs<Vertex>(v);
            c->mask = maskV[i];
            c->info = infoV[i];
        }
        v->mask = maskV[i];
        v->info = infoV[i];
        ++i;
    }
    i = 0;
    for (Edge* e : elementsOf<Edge>(E)) {
        if (edgesInShell.count(e)) infoAs<Edge>(e)->mask = maskE[i];
        e->mask = maskE[i++];
    }
    i = 0;
    for (Triangle* s : elementsOf<Triangle>(T)) {
        // Triangles of the shell keep their zeroed mask, as they are about to be removed; the
        // others get theirs back.
        if (inShell.count(s)) infoAs<Triangle>(s)->mask = maskT[i];
        else s->mask = maskT[i];
        ++i;
    }
    removeShell(t);
    return m;
}

// The shell is the one holding the first triangle in T; an empty mesh gives null.
std::unique_ptr<Triangulation> Triangulation::detachFirstShell(bool keepRef) {
    if (T.empty()) return nullptr;
    return detachShell(static_cast<Triangle*>(T.head->data), keepRef);
}

void Triangulation::setTriangleBit(int b) {
    for (Triangle* t : elementsOf<Triangle>(T)) t->mark(b);
}

void Triangulation::clearTriangleBit(int b) {
    for (Triangle* t : elementsOf<Triangle>(T)) t->unmark(b);
}

namespace {

/// Selects every unselected triangle with a marked vertex, then
/// clears that bit on all vertices; returns how many were selected.
int selectAtMarkedVertices(List& V, List& T) {
    int added = 0;
    for (Triangle* t : elementsOf<Triangle>(T)) {
        if (t->isUnlinked() || t->isMarked(TriangleBit::kSelected)) continue;
        if (t->v1()->isMarked(VertexBit::kMarked) || t->v2()->isMarked(VertexBit::kMarked) ||
            t->v3()->isMarked(VertexBit::kMarked)) {
            t->mark(TriangleBit::kSelected);
            ++added;
        }
    }
    for (Vertex* v : elementsOf<Vertex>(V)) v->unmark(VertexBit::kMarked);
    return added;
}

}  // namespace

// Grows the selection by one ring. All vertices are marked before any triangle is added, and added
// triangles mark nothing, so the growth cannot run on within the same call. Sharing one vertex
// with the selection is enough to be added.
int Triangulation::widenSelection() {
    for (Triangle* t : elementsOf<Triangle>(T))
        if (!t->isUnlinked() && t->isMarked(TriangleBit::kSelected)) {
            t->v1()->mark(VertexBit::kMarked);
            t->v2()->mark(VertexBit::kMarked);
            t->v3()->mark(VertexBit::kMarked);
        }
    return selectAtMarkedVertices(V, T);
}

// Selects triangles with at least one vertex on a boundary, not only those with an open edge. The
// result counts new selections, so triangles selected earlier are left out.
int Triangulation::selectBoundaryTriangles() {
    for (Edge* e : elementsOf<Edge>(E))
        if (!e->isUnlinked() && e->isOnBoundary()) {
            e->v1->mark(VertexBit::kMarked);
            e->v2->mark(VertexBit::kMarked);
        }
    return selectAtMarkedVertices(V, T);
}

// With null, toggles every triangle in T. Otherwise toggles the connected region around t whose
// triangles share t's state, stopping where the state differs.
void Triangulation::flipSelection(Triangle* t) {
    if (!t) {
        for (Triangle* s : elementsOf<Triangle>(T)) s->mask ^= std::uint8_t(1u << TriangleBit::kSelected);
        return;
    }
    const bool state = t->isMarked(TriangleBit::kSelected);
    auto invert = [](Triangle* s) { s->mask ^= std::uint8_t(1u << TriangleBit::kSelected); };
    // Inverting doubles as the visited mark, which is why the flood runs with bit -1: an inverted
    // triangle no longer matches state and is refused. The start must be inverted before the
    // flood, or a neighbour would take it in again and flip it back.
    invert(t);
    floodTriangles(
        t, -1,
        [&](Triangle* n, Edge*) {
            if (n->isMarked(TriangleBit::kSelected) != state) return false;
            invert(n);
            return true;
        },
        noVisit, FloodOrder::BreadthFirst);
}

// Gathers triangles connected to t whose three vertices all lie within the radius, the limit
// included. The result is empty if t itself does not qualify, and triangles beyond a gap are not
// reached.
List Triangulation::trianglesWithinRadius(Triangle* t, double radius, const Point& centre) {
    List result;
    for (const Vertex* v : {t->v1(), t->v2(), t->v3()})
        if (v->distance(centre) > radius) return result;

    ScratchBits<Triangle> seen(TriangleBit::kCollected);
    // Testing one vertex is enough for a neighbour, because its other two lie on the shared edge
    // and were accepted with the triangle it was reached from.
    floodTriangles(
        t, seen, [&](Triangle* n, Edge* x) { return n->oppositeVertex(x)->distance(centre) <= radius; },
        [&](Triangle* s) { result.appendHead(s); });
    return result;
}

// Returns the size of the region, including triangles that were selected before.
int Triangulation::selectSphericalRegion(Triangle* t, double radius, const Point& centre) {
    List region = trianglesWithinRadius(t, radius, centre);
    for (Triangle* s : elementsOf<Triangle>(region)) s->mark(TriangleBit::kSelected);
    return region.numels;
}

// Returns the longest side: extents 2, 5 and 3 give 5, and a tie such as 5, 5, 1 falls through to
// the second test and also gives 5. With no vertices the box stays inverted, min above max, and
// the result is negative.
double Triangulation::boundingBox(Point& min, Point& max) const {
    min.setValue(kDoubleMax, kDoubleMax, kDoubleMax);
    max.setValue(-kDoubleMax, -kDoubleMax, -kDoubleMax);
    for (const Vertex* v : elementsOf<Vertex>(V)) {
        if (v->x < min.x) min.x = v->x;
        if (v->y < min.y) min.y = v->y;
        if (v->z < min.z) min.z = v->z;
        if (v->x > max.x) max.x = v->x;
        if (v->y > max.y) max.y = v->y;
        if (v->z > max.z) max.z = v->z;
    }
    const double dx = max.x - min.x, dy = max.y - min.y, dz = max.z - min.z;
    if (dx > dy && dx > dz) return dx;
    return dy > dz ? dy : dz;
}

// Zeroes whole masks, so the selection is lost along with the scratch bits.
void Triangulation::clearAllMarks() {
    for (Vertex* v : elementsOf<Vertex>(V)) v->mask = 0;
    for (Edge* e : elementsOf<Edge>(E)) e->mask = 0;
    for (Triangle* t : elementsOf<Triangle>(T)) t->mask = 0;
}

}  // namespace trimend
