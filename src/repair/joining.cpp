// Joining of components by cutting overlaps and bridging boundary loops.

#include "repair/joining.h"

#include <cstdint>
#include <limits>

#include "MESH_STRUCTURE/editing_helpers.h"
#include "MESH_STRUCTURE/messages.h"
#include "repair/holes.h"
#include "repair/inside.h"
#include "repair/shells.h"

namespace trimend {

namespace {

// The two components carry the same bit on triangles and vertices.
static_assert(int(TriangleBit::kPartA) == int(VertexBit::kPartA) && int(TriangleBit::kPartB) == int(VertexBit::kPartB),
              "shell bits differ");
constexpr int kFirst = TriangleBit::kPartA;
constexpr int kSecond = TriangleBit::kPartB;

/// The boundary loop through v in walking order, each vertex given VertexBit::kWalked.
/// The walk is capped so that a broken boundary cannot keep it going.
std::vector<Vertex*> walkLoop(Vertex* v, int cap) {
    std::vector<Vertex*> loop;
    // The walk ends when it comes back to a marked vertex, when there is no next vertex, or at the
    // cap.
    for (Vertex* w = v; w && !w->isMarked(VertexBit::kWalked) && int(loop.size()) < cap; w = w->nextOnBoundary()) {
        w->mark(VertexBit::kWalked);
        loop.push_back(w);
    }
    return loop;
}

// Length is the number of vertices, not a distance, and the first loop wins a tie. The result
// points into `loops`, which must outlive it; null when there are no loops.
const std::vector<Vertex*>* longestLoop(const std::vector<std::vector<Vertex*>>& loops) {
    const std::vector<Vertex*>* best = nullptr;
    for (const auto& l : loops)
        if (!best || l.size() > best->size()) best = &l;
    return best;
}

/// First triangle in list order without the given bit, or null.
Triangle* firstWithout(const Triangulation& tin, int bit) {
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (!t->isMarked(bit)) return t;
    return nullptr;
}

/// Both remaining shells, by their component bits; 0 when either is missing.
int joinRemainingShells(Triangulation& tin) {
    Triangle* ta = firstWithout(tin, kSecond);
    Triangle* tb = firstWithout(tin, kFirst);
    // One is missing when cutting left pieces of a single component: if all triangles carry
    // kFirst, tb is null.
    if (!ta || !tb) return 0;
    List a = componentTriangles(ta);
    List b = componentTriangles(tb);
    return joinAtLongestLoops(tin, a, b);
}

}  // namespace

List componentTriangles(Triangle* t) {
    List shell;
    ScratchBits<Triangle> seen(TriangleBit::kFlipped);
    floodTriangles(
        t, seen, anyTriangle, [&](Triangle* s) { shell.appendTail(s); }, FloodOrder::BreadthFirst);
    return shell;
}

std::vector<std::vector<Vertex*>> componentLoops(const List& triangles) {
    std::vector<Vertex*> corners;
    for (Triangle* t : elementsOf<Triangle>(triangles))
        for (Vertex* v : {t->v1(), t->v2(), t->v3()}) corners.push_back(v);
    // Corners repeat, so three per triangle is at least the number of distinct vertices and the
    // cap does not cut a proper loop short: 10 triangles allow 30 steps.
    const int cap = int(corners.size());

    std::vector<std::vector<Vertex*>> loops;
    for (Vertex* v : corners)
        if (!v->isMarked(VertexBit::kWalked) && v->isOnBoundary()) loops.push_back(walkLoop(v, cap));
    // The marks stay until all loops are collected; cleared earlier, they would let a loop be
    // walked again from each of its other corners.
    for (const auto& l : loops)
        for (Vertex* v : l) v->unmark(VertexBit::kWalked);
    return loops;
}

int joinAtLongestLoops(Triangulation& tin, const List& a, const List& b) {
    const auto loopsA = componentLoops(a);
    const auto loopsB = componentLoops(b);
    const std::vector<Vertex*>* la = longestLoop(loopsA);
    const std::vector<Vertex*>* lb = longestLoop(loopsB);

    bool joined = false;
    if (la && lb) {
        for (Vertex* va : *la) {
            Vertex* nearest = nullptr;
            double best = std::numeric_limits<double>::infinity();
            for (Vertex* vb : *lb) {
                const double d = va->squaredDistance(*vb);
                if (d < best) {
                    best = d;
                    nearest = vb;
                }
            }
            // A refused pair just moves on to the next vertex of a's loop. After a success the
            // search must stop, because the bridge has changed the boundary that la and lb
            // describe.
            if (nearest && joinBoundaryLoops(tin, va, nearest, false)) {
                joined = true;
                break;
            }
        }
    }
    tin.updateCounts();
    // No loop can have more edges than the whole mesh, so this limit lets every length through.
    fillHoles(tin, tin.E.numels, false, false);
    return joined ? 1 : 0;
}

int joinOverlappingComponents(Triangulation& tin) {
    tin.clearTriangleBit(TriangleBit::kSelected);
    List shells = tin.listShells();
    const int numShells = shells.numels;
    if (numShells > 2) {
        // The list is released first because error() is fatal.
        Triangulation::releaseShellList(shells);
        error("Triangulation consists of more than 2 components.\n");
    }
    if (numShells < 2) {
        Triangulation::releaseShellList(shells);
        info("Only 1 component, nothing joined.\n");
        return 0;
    }

    const List* first = static_cast<const List*>(shells.head->data);
    // The marks have to be set before the list is released, as `first` belongs to it. Whatever
    // lacks kFirst afterwards gets kSecond, so each triangle carries exactly one of the two.
    for (Triangle* t : elementsOf<Triangle>(*first)) t->mark(kFirst);
    Triangulation::releaseShellList(shells);
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        const int bit = t->isMarked(kFirst) ? kFirst : kSecond;
        t->mark(bit);
        for (Vertex* v : {t->v1(), t->v2(), t->v3()}) v->mark(bit);
    }

    // kInsideA thus lands on triangles of the second component and kInsideB on those of the first.
    // Without strict the crossing triangles are included, so removing the marked ones opens both
    // surfaces along the intersection and leaves loops to bridge.
    markTrianglesInsideComponent(tin, TriangleBit::kInsideA, kSecond, kFirst, false);
    markTrianglesInsideComponent(tin, TriangleBit::kInsideB, kFirst, kSecond, false);
    // These are the scratch bits the two calls leave behind for the caller to clear.
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        for (int bit : {TriangleBit::kVisited, TriangleBit::kFlipped, TriangleBit::kCollected}) t->unmark(bit);

    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->isMarked(TriangleBit::kInsideA) || t->isMarked(TriangleBit::kInsideB)) t->mark(TriangleBit::kSelected);
    tin.removeSelectedTriangles();
    tin.updateCounts();
    keepLargestShells(tin, 2);
    if (tin.d_shells) tin.updateCounts();
    // If one component lies wholly inside the other, all its triangles have been removed and one
    // shell is left. The result is 0, but the removed triangles are not restored.
    if (tin.n_shells != 2) {
        tin.clearAllMarks();
        return 0;
    }

    int r = joinRemainingShells(tin);
    if (!r) {
        // Peeling off the triangles along the boundary gives the second and last attempt different
        // loops to work with.
        tin.selectBoundaryTriangles();
        tin.removeSelectedTriangles();
        r = joinRemainingShells(tin);
        if (!r) {
            tin.clearAllMarks();
            return 0;
        }
    }
    tin.updateCounts();
    fillHoles(tin, 0, true, false);
    tin.clearAllMarks();
    return r;
}

int joinClosestComponents(Triangulation& tin, bool fair) {
    for (Triangle* t : elementsOf<Triangle>(tin.T)) t->info = nullptr;
    std::intptr_t labels = 0;
    std::vector<Triangle*> stack;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        if (t->info) continue;
        // Labels start at 1 because a null info means not yet labelled. The label also serves as
        // the visited mark, which is why the flood gets -1 instead of a bit.
        setIndex(t->info, ++labels);
        floodTriangles(
            t, -1,
            [&](Triangle* o, Edge*) {
                if (o->info) return false;
                o->info = t->info;
                return true;
            },
            noVisit, FloodOrder::DepthFirst, stack);
    }
    // The labels are small integers stored in pointer fields, so every way out of this function
    // clears them before other code can read them as addresses.
    auto resetInfo = [&tin] {
        for (Triangle* t : elementsOf<Triangle>(tin.T)) t->info = nullptr;
        for (Vertex* v : elementsOf<Vertex>(tin.V)) v->info = nullptr;
    };
    if (labels <= 1) {
        resetInfo();
        info("Mesh is a single component. Nothing done.");
        return 0;
    }

    for (Triangle* t : elementsOf<Triangle>(tin.T))
        for (Vertex* v : {t->v1(), t->v2(), t->v3()}) v->info = t->info;
    std::vector<std::vector<Vertex*>> loops;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) {
        // A vertex without an edge is skipped before its boundary test.
        if (v->isMarked(VertexBit::kWalked) || !v->e0 || !v->isOnBoundary()) continue;
        std::vector<Vertex*> walked = walkLoop(v, tin.V.numels);
        // The reversed order matters only for ties, since the search below keeps the first pair
        // found at the smallest distance.
        loops.emplace_back(walked.rbegin(), walked.rend());
    }
    for (const auto& l : loops)
        for (Vertex* v : l) v->unmark(VertexBit::kWalked);

    Vertex *bestA = nullptr, *bestB = nullptr;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < loops.size(); ++j)
        for (std::size_t k = j + 1; k < loops.size(); ++k) {
            // A loop lies on one component, so its front vertex answers for all of it. Two loops
            // of the same component are not candidates.
            if (loops[j].front()->info == loops[k].front()->info) continue;
            for (Vertex* a : loops[j])
                for (Vertex* b : loops[k]) {
                    // Every vertex pair is measured, so the cost is the product of the loop sizes:
                    // loops of 200 and 300 vertices take 60000 distances.
                    const double d = a->squaredDistance(*b);
                    if (d < best) {
                        best = d;
                        bestA = a;
                        bestB = b;
                    }
                }
        }

    // the bridge's refinement and fairing keep their own scratch in info
    resetInfo();
    // A pair that will not bridge counts as no join, or the caller's
    // repeat-while-joined loop would never end.
    const bool joined = bestA && joinBoundaryLoops(tin, bestA, bestB, fair);
    return joined ? 1 : 0;
}

}  // namespace trimend
