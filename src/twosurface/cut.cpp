// Cutting and decoupling against an offset copy of the second surface.

#include "twosurface/cut.h"

#include <memory>
#include <utility>
#include <vector>

#include "MESH_STRUCTURE/messages.h"
#include "repair/cleaning.h"
#include "repair/degeneracies.h"
#include "repair/inside.h"
#include "twosurface/dilate.h"

namespace trimend {

namespace {

constexpr int kSecondBit = TriangleBit::kPartA;
constexpr int kFirstBit = TriangleBit::kPartB;
constexpr int kInsideBit = TriangleBit::kInsideA;
constexpr int kCleanIterations = 10;
constexpr int kMaxChecks = 15;
constexpr double kStep = 0.5;

using MeshPtr = std::unique_ptr<Triangulation>;

/// Leaves the first surface in tin and returns the second, offset along its
/// normals and cleaned.
MeshPtr splitOffSecond(Triangulation& tin, double epsilonAngle, double offset) {
    if (tin.d_shells) tin.updateCounts();
    if (tin.n_shells != 2) error("Must have exactly 2 components.\n");
    MeshPtr first = tin.detachFirstShell();
    MeshPtr second = tin.detachFirstShell();
    tin.appendMesh(*first);
    dilate(*second, epsilonAngle, offset);
    QuietScope silent(true);
    cleanMesh(*second, epsilonAngle, kCleanIterations, 1);
    return second;
}

/// Marks both surfaces, puts the second in front and gives the first surface's
/// triangles inside it kInsideBit. Returns their number.
int markInside(Triangulation& tin, Triangulation& second, bool strict) {
    tin.setTriangleBit(kFirstBit);
    second.setTriangleBit(kSecondBit);
    tin.prependMesh(second);
    return markTrianglesInsideComponent(tin, kInsideBit, kFirstBit, kSecondBit, strict);
}

/// Selects exactly the inside triangles, drops the marking scratch bits and
/// takes the second surface out again.
MeshPtr takeSecondBack(Triangulation& tin) {
    Triangle* seed = nullptr;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        if (t->isMarked(kInsideBit)) t->mark(TriangleBit::kSelected);
        else t->unmark(TriangleBit::kSelected);
        for (int b : {TriangleBit::kVisited, TriangleBit::kFlipped, TriangleBit::kCollected}) t->unmark(b);
        if (!seed && t->isMarked(kSecondBit)) seed = t;
    }
    // Found by its bit, not by position: taking the head shell blindly would
    // carry the first surface off if the second were ever missing.
    if (!seed) return std::make_unique<Triangulation>();
    return tin.detachShell(seed);
}

/// Moves the corners of the triangles to push by 0.5 along their vertex
/// normals; every normal is taken before anything moves.
void pushVertices(Triangulation& tin, bool firstIsOuter, bool moveOutwards) {
    for (Vertex* v : elementsOf<Vertex>(tin.V)) v->unmark(VertexBit::kMarked);
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        const bool selected = t->isMarked(TriangleBit::kSelected);
        if ((selected && firstIsOuter) || (!selected && !firstIsOuter && !moveOutwards)) {
            t->v1()->mark(VertexBit::kMarked);
            t->v2()->mark(VertexBit::kMarked);
            t->v3()->mark(VertexBit::kMarked);
        }
        t->unmark(TriangleBit::kSelected);
    }
    const double sigma = moveOutwards ? 1.0 : -1.0;
    std::vector<std::pair<Vertex*, Point>> moves;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) {
        if (!v->isMarked(VertexBit::kMarked)) continue;
        moves.emplace_back(v, v->vertexNormal() * (kStep * sigma));
        v->unmark(VertexBit::kMarked);
    }
    for (auto& [v, shift] : moves) *v += shift;
}

void warnEmptySecond() { warning("The offset second component is empty; the first one is left as it is.\n"); }

}  // namespace

void cutComponent(Triangulation& tin, double epsilonAngle, bool cutOuter, double d) {
    MeshPtr second = splitOffSecond(tin, epsilonAngle, -d);
    if (second->T.empty()) {
        warnEmptySecond();
        return;
    }

    // strict follows cutOuter, so crossing triangles go in both modes
    markInside(tin, *second, cutOuter);
    second = takeSecondBack(tin);
    if (cutOuter) tin.flipSelection();
    tin.removeSelectedTriangles();
    tin.clearAllMarks();
    finishRepair(tin);
    cleanMesh(tin, epsilonAngle, kCleanIterations, 1);
}

bool decoupleComponents(Triangulation& tin, double epsilonAngle, bool firstIsOuter, bool moveOutwards, double d) {
    MeshPtr second = splitOffSecond(tin, epsilonAngle, firstIsOuter ? d : -d);
    if (second->T.empty()) {
        warnEmptySecond();
        return false;
    }

    const bool strict = !firstIsOuter && !moveOutwards;
    for (int check = 1;; ++check) {
        const int firstCount = tin.T.numels;
        info("Iteration %d\n", check);
        const int n = markInside(tin, *second, strict);
        second = takeSecondBack(tin);

        const bool clear = firstIsOuter ? n == 0 : (n == firstCount && !moveOutwards);
        if (clear) {
            // the surface bits and the inside selection must not outlive the call
            tin.clearAllMarks();
            return check < kMaxChecks;
        }

        pushVertices(tin, firstIsOuter, moveOutwards);
        tin.clearAllMarks();
        progress("Cleaning ...");
        {
            QuietScope silent(true);
            cleanMesh(tin, epsilonAngle, kCleanIterations, 1);
            finishRepair(tin);
        }
        progress("%s", "");
        if (check >= kMaxChecks) return false;
    }
}

}  // namespace trimend
