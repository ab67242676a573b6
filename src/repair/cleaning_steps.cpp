// The cleaning loop's steps over the selection and the shells, walking only
// near what changed.

#include "repair/cleaning_steps.h"

#include "MESH_STRUCTURE/editing_helpers.h"
#include "MESH_STRUCTURE/messages.h"
#include "repair/holes.h"
#include "repair/parallel.h"
#include "repair/shells.h"

namespace trimend {

namespace {
// Shared by every mesh and read without synchronisation, so it should change only while no step is
// running.
bool wholeMesh = false;
}  // namespace

void setWholeMeshSteps(bool on) { wholeMesh = on; }
bool wholeMeshSteps() { return wholeMesh; }

std::vector<Triangle*> selectedTriangles(const Triangulation& tin) {
    // the list walk only touches the nodes; the triangles are read on all threads
    std::vector<Triangle*> ts = arrayOf<Triangle>(tin.T);
    // One byte per triangle rather than a `vector<bool>`: threads write neighbouring entries, and
    // packed bits would make them race on the same word.
    std::vector<unsigned char> chosen(ts.size());
    const std::ptrdiff_t n = std::ptrdiff_t(ts.size());
#pragma omp parallel for schedule(static) num_threads(threadsFor(ts.size()))
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const Triangle* t = ts[std::size_t(i)];
        chosen[std::size_t(i)] = !t->isUnlinked() && t->isMarked(TriangleBit::kSelected);
    }
    std::size_t kept = 0;
    // Compacts in place on one thread, which keeps mesh order. `kept` never passes `i`, so no
    // unread entry is overwritten: flags 0, 1, 1 move entries 1 and 2 into slots 0 and 1.
    for (std::size_t i = 0; i < ts.size(); ++i)
        if (chosen[i]) ts[kept++] = ts[i];
    ts.resize(kept);
    ts.shrink_to_fit();
    return ts;
}

void widenAround(Triangulation& tin, std::vector<Triangle*>& selected, int times) {
    if (wholeMesh) {
        for (int k = 0; k < times; ++k) tin.widenSelection();
        selected = selectedTriangles(tin);
        return;
    }
    // the corners of triangles selected before the last round have all their fans selected already
    std::size_t from = 0;
    for (int k = 0; k < times; ++k) {
        ScratchBits<Vertex> corners(VertexBit::kMarked);
        for (std::size_t i = from; i < selected.size(); ++i) {
            const Triangle* t = selected[i];
            corners.mark(t->v1());
            corners.mark(t->v2());
            corners.mark(t->v3());
        }
        // Taken before the fans are added, so the next round starts at this round's additions.
        // With 5 triangles selected and 12 added, the second round reads corners of entries 5 to
        // 16 only.
        from = selected.size();
        for (Vertex* v : corners.elements()) {
            List around = v->vertexTriangles();
            for (Triangle* t : elementsOf<Triangle>(around)) {
                // Skipping selected triangles keeps `selected` free of duplicates, since a
                // triangle turns up in the fans of up to three corners.
                if (t->isUnlinked() || t->isMarked(TriangleBit::kSelected)) continue;
                t->mark(TriangleBit::kSelected);
                selected.push_back(t);
            }
        }
    }
}

int selectAtBoundary(Triangulation& tin) {
    if (wholeMesh) return tin.selectBoundaryTriangles();
    const std::vector<Edge*> es = arrayOf<Edge>(tin.E);
    std::vector<unsigned char> open(es.size(), 0);
    const std::ptrdiff_t n = std::ptrdiff_t(es.size());
#pragma omp parallel for schedule(static) num_threads(threadsFor(es.size()))
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const Edge* e = es[std::size_t(i)];
        open[std::size_t(i)] = !e->isUnlinked() && e->isOnBoundary();
    }
    // Marking stays on one thread because neighbouring boundary edges share end vertices.
    ScratchBits<Vertex> ends(VertexBit::kMarked);
    for (std::size_t i = 0; i < es.size(); ++i)
        if (open[i]) {
            ends.mark(es[i]->v1);
            ends.mark(es[i]->v2);
        }
    int added = 0;
    for (Vertex* v : ends.elements()) {
        List around = v->vertexTriangles();
        for (Triangle* t : elementsOf<Triangle>(around))
            if (!t->isUnlinked() && !t->isMarked(TriangleBit::kSelected)) {
                t->mark(TriangleBit::kSelected);
                ++added;
            }
    }
    return added;
}

bool hasBoundary(Triangulation& tin) {
    if (wholeMesh && tin.d_boundaries) tin.updateCounts();
    // `d_boundaries` set means the stored count is stale; only then are the edges scanned. Finding
    // an open edge leaves the flag set, because the number of loops is still unknown.
    if (!tin.d_boundaries) return tin.n_boundaries > 0;
    for (const Edge* e : elementsOf<Edge>(tin.E))
        if (!e->isUnlinked() && e->isOnBoundary()) return true;
    // no open edge: no boundary loop, and the report need not count them
    tin.n_boundaries = 0;
    tin.d_boundaries = false;
    // Only the boundary count has been settled here, so the handle count is left flagged for
    // recomputation.
    tin.d_handles = true;
    return false;
}

namespace {

/// Triangles a rim walk may visit per removed or rim triangle before it
/// gives up and the shells are counted over the whole mesh.
constexpr std::size_t kRimWalkPerTriangle = 64;
constexpr std::size_t kRimWalkFloor = 4096;

}  // namespace

void fillAndWiden(Triangulation& tin) {
    const int before = tin.T.numels;
    {
        QuietScope silent(true);
        fillHoles(tin, tin.E.numels, true, false);
    }
    if (wholeMesh) {
        tin.widenSelection();
        return;
    }
    std::vector<Triangle*> selected;
    // New triangles stand at the head of the list, so the net growth says how many nodes to look
    // at: from 1000 to 1012 triangles, the first 12.
    int made = tin.T.numels - before;
    for (Node* n = tin.T.head; n && made > 0; n = n->next, --made) {
        Triangle* t = static_cast<Triangle*>(n->data);
        if (!t->isUnlinked() && t->isMarked(TriangleBit::kSelected)) selected.push_back(t);
    }
    widenAround(tin, selected, 1);
}

// A path between two remaining triangles that ran through a removed patch
// can go around it instead when the triangles around the patch stay connected.
void removeAndKeepShells(Triangulation& tin, int shells, bool& few) {
    // Without a known bound on the shells, a local walk proves nothing, so this call counts them
    // over the whole mesh and establishes the bound for later calls.
    if (!few || wholeMesh) {
        tin.removeSelectedTriangles();
        keepLargestShells(tin, shells);
        few = true;
        return;
    }
    // the removed patches and the triangles around each
    const std::vector<Triangle*> removed = selectedTriangles(tin);
    std::vector<std::vector<Triangle*>> rims;
    std::size_t walkBudget = kRimWalkFloor;
    {
        ScratchBits<Triangle> seen(TriangleBit::kCollected);
        std::vector<Triangle*> stack;
        for (Triangle* t : removed) {
            // An earlier flood has already covered this triangle's patch.
            if (seen.isMarked(t)) continue;
            std::vector<Triangle*> rim;
            floodTriangles(
                t, seen,
                [&](Triangle* o, Edge*) {
                    // True lets the flood go on through selected triangles; an unselected
                    // neighbour stops it and joins the rim. kFlipped keeps a triangle that touches
                    // the patch along several edges from being listed twice.
                    if (o->isMarked(TriangleBit::kSelected)) return true;
                    if (!o->isMarked(TriangleBit::kFlipped)) {
                        o->mark(TriangleBit::kFlipped);
                        rim.push_back(o);
                    }
                    return false;
                },
                noVisit, FloodOrder::DepthFirst, stack);
            // Cleared after each patch, because a triangle lying between two patches has to appear
            // in both rims.
            for (Triangle* r : rim) r->unmark(TriangleBit::kFlipped);
            walkBudget += kRimWalkPerTriangle * rim.size();
            // A patch without a rim has no remaining neighbours across its edges, so removing it
            // cannot separate anything.
            if (!rim.empty()) rims.push_back(std::move(rim));
        }
        // The budget is summed over all patches, and each rim's walk may spend the full total. One
        // patch of 10 triangles with a rim of 12 gives 4096 + 64 * 12 + 64 * 10 = 5504 visits.
        walkBudget += kRimWalkPerTriangle * removed.size();
    }
    // Rims have to be collected before this, while the patches are still linked to their
    // neighbours. They hold only unselected triangles, so their pointers outlast the removal.
    tin.removeSelectedTriangles();

    bool apart = false;
    std::vector<Triangle*> stack;
    for (const std::vector<Triangle*>& rim : rims) {
        // Reuses the bit `seen` held, which is free again since that scope has ended; a fresh set
        // per rim lets each walk cross triangles visited by earlier ones.
        ScratchBits<Triangle> reached(TriangleBit::kCollected);
        std::size_t left = rim.size(), walked = 0;
        for (Triangle* r : rim) r->mark(TriangleBit::kFlipped);  // the ones to reach
        auto reach = [&](Triangle* o) {
            if (o->isMarked(TriangleBit::kFlipped)) {
                o->unmark(TriangleBit::kFlipped);
                --left;
            }
        };
        stack.clear();
        reached.mark(rim.front());
        reach(rim.front());
        stack.push_back(rim.front());
        // Stops as soon as the whole rim is reached, usually long before the shell is exhausted.
        while (left > 0 && !stack.empty() && walked < walkBudget) {
            Triangle* s = stack.back();
            stack.pop_back();
            ++walked;
            for (Edge* x : {s->e1, s->e2, s->e3}) {
                Triangle* o = x->oppositeTriangle(s);
                if (!o || !reached.mark(o)) continue;
                reach(o);
                stack.push_back(o);
            }
        }
        // A walk that ended early leaves targets marked, and the bit must be clear for the next
        // rim and for later users.
        for (Triangle* r : rim) r->unmark(TriangleBit::kFlipped);
        // Either the rim really fell apart or the budget ran out first. Both count as a possible
        // split, so giving up costs a whole-mesh count but never hides a new shell.
        if (left > 0) {
            apart = true;
            break;
        }
    }
    // When every rim stayed connected, the shell count has not grown and `few` still holds;
    // otherwise this call restores the bound.
    if (apart) keepLargestShells(tin, shells);
}

}  // namespace trimend
