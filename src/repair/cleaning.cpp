// The cleaning loop and the staged removal of self-intersections.

#include "repair/cleaning.h"

#include <vector>

#include "MESH_STRUCTURE/editing_helpers.h"
#include "MESH_STRUCTURE/messages.h"
#include "repair/degeneracies.h"
#include "repair/holes.h"
#include "repair/parallel.h"
#include "repair/self_intersections.h"
#include "repair/shells.h"
#include "repair/smoothing.h"

namespace trimend {

namespace {

/// Passes the smoothing stage allows in a row before it takes over.
constexpr int kMaxRemovePasses = 6;
/// Smoothing levels per grow level, and grow levels per attempt.
constexpr int kMaxSmoothLevels = 3;
constexpr int kMaxGrowLevels = 3;
// Above the passes the levels above allow (about 4 x 4 x 7).
constexpr int kMaxDetectionPasses = 200;

/// Fill patches come out selected, so the next detection sees only them.
void fillQuietly(Triangulation& tin) {
    QuietScope silent(true);
    fillHoles(tin, tin.E.numels, true, false);
}

/// The selected triangles, in mesh order.
std::vector<Triangle*> selectedTriangles(const Triangulation& tin) {
    std::vector<Triangle*> selected;
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (!t->isUnlinked() && t->isMarked(TriangleBit::kSelected)) selected.push_back(t);
    return selected;
}

/// widenSelection `times` times, where `selected` is the whole selection
/// (it grows with it): only the fans at the corners of what each round added
/// are walked, rather than every triangle of the mesh.
void widenAround(std::vector<Triangle*>& selected, int times) {
    std::size_t from = 0;
    for (int k = 0; k < times; ++k) {
        ScratchBits<Vertex> corners(VertexBit::kMarked);
        for (std::size_t i = from; i < selected.size(); ++i) {
            const Triangle* t = selected[i];
            corners.mark(t->v1());
            corners.mark(t->v2());
            corners.mark(t->v3());
        }
        from = selected.size();
        for (Vertex* v : corners.elements()) {
            List around = v->vertexTriangles();
            for (Triangle* t : elementsOf<Triangle>(around)) {
                if (t->isUnlinked() || t->isMarked(TriangleBit::kSelected)) continue;
                t->mark(TriangleBit::kSelected);
                selected.push_back(t);
            }
        }
    }
}

/// selectBoundaryTriangles: the boundary edges are looked for on all
/// threads, and only the fans at their ends are walked.
void selectAtBoundary(Triangulation& tin) {
    const std::vector<Edge*> es = arrayOf<Edge>(tin.E);
    std::vector<unsigned char> open(es.size(), 0);
    const std::ptrdiff_t n = std::ptrdiff_t(es.size());
#pragma omp parallel for schedule(static) num_threads(threadsFor(es.size()))
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const Edge* e = es[std::size_t(i)];
        open[std::size_t(i)] = !e->isUnlinked() && e->isOnBoundary();
    }
    ScratchBits<Vertex> ends(VertexBit::kMarked);
    for (std::size_t i = 0; i < es.size(); ++i)
        if (open[i]) {
            ends.mark(es[i]->v1);
            ends.mark(es[i]->v2);
        }
    for (Vertex* v : ends.elements()) {
        List around = v->vertexTriangles();
        for (Triangle* t : elementsOf<Triangle>(around))
            if (!t->isUnlinked()) t->mark(TriangleBit::kSelected);
    }
}

/// fillQuietly, then widenSelection once. The filler clears the selection
/// and selects only triangles it made, and those stand at the head of the
/// list, ahead of the triangles there were before.
void fillAndWiden(Triangulation& tin) {
    const int before = tin.T.numels;
    fillQuietly(tin);
    std::vector<Triangle*> selected;
    int made = tin.T.numels - before;
    for (Node* n = tin.T.head; n && made > 0; n = n->next, --made) {
        Triangle* t = static_cast<Triangle*>(n->data);
        if (!t->isUnlinked() && t->isMarked(TriangleBit::kSelected)) selected.push_back(t);
    }
    widenAround(selected, 1);
}

/// Whether the mesh has a boundary loop: the count when it is fresh, else
/// whether some edge lacks a triangle (which is what makes a loop).
bool hasBoundary(const Triangulation& tin) {
    if (!tin.d_boundaries) return tin.n_boundaries > 0;
    for (const Edge* e : elementsOf<Edge>(tin.E))
        if (!e->isUnlinked() && e->isOnBoundary()) return true;
    return false;
}

/// Triangles a rim walk may visit per removed or rim triangle before it
/// gives up and the shells are counted over the whole mesh.
constexpr std::size_t kRimWalkPerTriangle = 64;
constexpr std::size_t kRimWalkFloor = 4096;

/// removeSelectedTriangles and keepLargestShells. `few` tells that the mesh
/// has at most `shells` shells (it is set here). Then the removal can only
/// add shells by cutting one apart, and it cuts nothing apart when, for every
/// edge-connected patch of removed triangles, the remaining triangles around
/// it stay connected to each other (a path through the patch can go around
/// it): a walk near each patch tells that, and keepLargestShells, which would
/// find nothing to delete, is left out.
void removeAndKeepShells(Triangulation& tin, int shells, bool& few) {
    if (!few) {
        tin.removeSelectedTriangles();
        keepLargestShells(tin, shells);
        few = true;
        return;
    }
    // the removed patches and the triangles around each
    std::vector<Triangle*> removed;
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (!t->isUnlinked() && t->isMarked(TriangleBit::kSelected)) removed.push_back(t);
    std::vector<std::vector<Triangle*>> rims;
    std::size_t walkBudget = kRimWalkFloor;
    {
        ScratchBits<Triangle> seen(TriangleBit::kCollected);
        std::vector<Triangle*> stack;
        for (Triangle* t : removed) {
            if (seen.isMarked(t)) continue;
            std::vector<Triangle*> rim;
            floodTriangles(
                t, seen,
                [&](Triangle* o, Edge*) {
                    if (o->isMarked(TriangleBit::kSelected)) return true;
                    if (!o->isMarked(TriangleBit::kFlipped)) {
                        o->mark(TriangleBit::kFlipped);
                        rim.push_back(o);
                    }
                    return false;
                },
                noVisit, FloodOrder::DepthFirst, stack);
            for (Triangle* r : rim) r->unmark(TriangleBit::kFlipped);
            walkBudget += kRimWalkPerTriangle * rim.size();
            if (!rim.empty()) rims.push_back(std::move(rim));
        }
        walkBudget += kRimWalkPerTriangle * removed.size();
    }
    tin.removeSelectedTriangles();

    bool apart = false;
    std::vector<Triangle*> stack;
    for (const std::vector<Triangle*>& rim : rims) {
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
        for (Triangle* r : rim) r->unmark(TriangleBit::kFlipped);
        if (left > 0) {
            apart = true;
            break;
        }
    }
    if (apart) keepLargestShells(tin, shells);
}

}  // namespace

namespace {

/// repairIntersections; `exhausted` tells whether it gave up at the limit of
/// searches, which the next cleaning round would only reach again.
bool repairIntersectionsWithin(Triangulation& tin, int shellsToKeep, int* removed, bool* exhausted) {
    int k = 1;  // detection passes, shown in the stage lines
    int p = 0;  // remove-and-fill passes since the last smoothing
    int m = 0;  // intersection count of the previous pass
    int j = 0;  // smoothing level
    int g = 1;  // grow level

    info("Removing self-intersections (using advanced method)...\n");
    tin.clearTriangleBit(0);
    tin.flipSelection();
    info("Stage: Remove and Fill (1)\n");

    // The fine search only sees the selection and discards more cells than the
    // whole-mesh check does; when it misses what that check has just found, the
    // loop would come back here with the mesh unchanged, for ever.
    bool confirmedSome = false;
    // whether the mesh is known to have at most shellsToKeep shells
    bool fewShells = false;
    for (;;) {
        // The stages end by their levels as long as the fine and the
        // whole-mesh search agree; on near-degenerate meshes they can
        // disagree, and the stages would then take turns for ever.
        if (++k > kMaxDetectionPasses) {
            warning("Removing self-intersections: stopped after %d searches.\n", kMaxDetectionPasses);
            tin.clearTriangleBit(0);
            if (exhausted) *exhausted = true;
            return false;
        }
        roundCoordinatesToFloat(tin);
        int c = markIntersectingTriangles(tin, 10);
        if (c <= 0 && confirmedSome) c = markIntersectingTriangles(tin, 100);
        confirmedSome = false;

        if (c <= 0) {
            tin.clearTriangleBit(0);
            if (k == 2) return true;
            if (markIntersectingTriangles(tin, 100) <= 0) return true;
            confirmedSome = true;
            continue;
        }

        ++p;
        if (removed) *removed += c;
        removeAndKeepShells(tin, shellsToKeep, fewShells);
        fillAndWiden(tin);
        if (c != m && p < kMaxRemovePasses) {
            m = c;
            continue;
        }

        info("Stage: Laplacian Smooth (%d)\n", j + 1);
        p = 0;
        tin.clearTriangleBit(0);
        // hole filling and smoothing add no shells
        if (!fewShells) keepLargestShells(tin, shellsToKeep);
        fewShells = true;
        if (markIntersectingTriangles(tin, 100) <= 0) continue;
        const int level = j++;
        if (level < kMaxSmoothLevels) {
            info("Laplacian smoothing of selected triangles.\n");
            std::vector<Triangle*> region = selectedTriangles(tin);
            widenAround(region, j);
            {
                QuietScope silent(true);
                laplacianSmooth(tin, 1, 1.0);
            }
            widenAround(region, 1);
            info("Stage: Remove and Fill (%d)\n", k);
            m = 0;
            continue;
        }

        info("Stage: Grow selection, Remove and Fill (%d)\n", g);
        j = 0;
        tin.clearTriangleBit(0);
        if (!fewShells) keepLargestShells(tin, shellsToKeep);
        fewShells = true;
        const int grown = markIntersectingTriangles(tin, 100);
        if (grown <= 0) continue;
        if (removed) *removed += grown;
        {
            std::vector<Triangle*> region = selectedTriangles(tin);
            widenAround(region, g);
        }
        removeAndKeepShells(tin, shellsToKeep, fewShells);
        fillQuietly(tin);
        ++g;
        if (g - 1 >= kMaxGrowLevels) return false;
        info("Stage: Remove and Fill (%d)\n", k);
    }
}

}  // namespace

bool repairIntersections(Triangulation& tin, int shellsToKeep, int* removed) {
    return repairIntersectionsWithin(tin, shellsToKeep, removed, nullptr);
}

bool cleanMesh(Triangulation& tin, double epsilonAngle, int maxIterations, int shellsToKeep,
               std::vector<CleaningRound>* rounds) {
    tin.clearTriangleBit(0);
    tin.flipSelection();
    for (int i = 0; i < maxIterations; ++i) {
        info("*** Cleaning iteration %d ***\n", i);
        removeFoldedPairs(tin);
        CleaningRound round;
        const bool d = repairDegeneracies(tin, epsilonAngle, shellsToKeep, &round.degenerateTriangles);
        bool exhausted = false;
        const bool s = repairIntersectionsWithin(tin, shellsToKeep, &round.intersectingTriangles, &exhausted);
        if (rounds) rounds->push_back(round);
        if (exhausted) return false;

        // A refilled hole has not been through the detection yet, and a hole
        // that would not fill leaves the mesh open: neither may pass this round.
        const bool hadHoles = hasBoundary(tin);
        if (hadHoles) {
            selectAtBoundary(tin);
            tin.removeSelectedTriangles();
            fillHoles(tin, tin.E.numels, true, false);
        }

        // An emptied mesh would pass every check below.
        if (!hadHoles && s && d && tin.T.numels > 0 && hasNoDegenerateTriangles(tin, epsilonAngle) &&
            checkGeometry(tin, epsilonAngle == 0) == nullptr) {
            finishRepair(tin, epsilonAngle != 0);
            return true;
        }
    }
    return false;
}

}  // namespace trimend
