// Handle removal.
//
// Candidates come from a disk grown over the surface: where the growing front
// meets itself the surface cannot be flattened, so a handle (or a boundary)
// passes there. Each candidate's ball is tested on a copy, and only balls
// that carry a handle on their own are cut out.

#include "repair/handles.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "MESH_STRUCTURE/messages.h"
#include "repair/holes.h"
#include "repair/shells.h"

namespace trimend {
namespace {

// every element type's bit 0, during the disk growth
constexpr int kInDisk = TriangleBit::kSelected;
static_assert(int(EdgeBit::kNonManifold) == kInDisk && int(VertexBit::kMarked) == kInDisk, "disk bits differ");
constexpr int kCandidate = TriangleBit::kVisited;
// radius steps of removeAllHandles
constexpr long kStepsPerTriangle = 4;
constexpr long kStepsFloor = 64;

bool outside(const Triangle* t) { return t != nullptr && !t->isMarked(kInDisk); }

/// Puts the boundary loop through p into the disk.
void absorbLoop(Vertex* p, int maxSteps) {
    Vertex* w = p;
    for (int i = 0; w != nullptr && i < maxSteps; ++i) {
        w->mark(kInDisk);
        Edge* e = w->nextBoundaryEdge();
        if (e == nullptr) break;
        e->mark(kInDisk);
        w = e->oppositeVertex(w);
        if (w == p) break;
    }
}

void putInDisk(Triangle* t) {
    t->mark(kInDisk);
    t->e1->mark(kInDisk);
    t->e2->mark(kInDisk);
    t->e3->mark(kInDisk);
}

void putCornersInDisk(const Triangle* t) {
    t->v1()->mark(kInDisk);
    t->v2()->mark(kInDisk);
    t->v3()->mark(kInDisk);
}

/// Grows the disk from `start`; marks the candidates and returns their number.
int growDisk(Triangulation& tin, Triangle* start) {
    putInDisk(start);
    putCornersInDisk(start);
    List work;
    work.appendHead(start->e1);
    int candidates = 0;

    while (!work.empty()) {
        Edge* e = static_cast<Edge*>(work.popHead());
        while (e != nullptr) {
            Triangle* d = outside(e->t1) ? e->t1 : (outside(e->t2) ? e->t2 : nullptr);
            if (d == nullptr) {
                // the front closes on itself across e
                (e->t1 ? e->t1 : e->t2)->mark(kCandidate);
                ++candidates;
                break;
            }
            putInDisk(d);
            Edge* a = d->prevEdge(e);
            Edge* b = d->nextEdge(e);
            Triangle* ta = d->oppositeTriangle(a);
            Triangle* tb = d->oppositeTriangle(b);
            Vertex* p = d->oppositeVertex(e);

            bool absorbed = false;
            if (!p->isMarked(kInDisk) && outside(ta) && outside(tb) && p->isOnBoundary()) {
                absorbLoop(p, tin.V.numels);
                absorbed = true;
            }
            Edge* next;
            if (!p->isMarked(kInDisk)) {
                next = b;
            } else if (!outside(ta) && !outside(tb)) {
                next = nullptr;
            } else if (!outside(tb)) {
                next = a;
            } else if (!outside(ta)) {
                next = b;
            } else {
                if (!absorbed) work.appendHead(a);
                next = b;
            }
            putCornersInDisk(d);
            e = next;
        }
    }
    return candidates;
}

/// Smallest distance above `radius` from the centroid of a candidate to a
/// vertex: below it every ball stays what it is at `radius`. Infinity when
/// no vertex lies farther.
double nextBallRadius(const Triangulation& tin, const std::vector<Point>& centres, double radius) {
    double next = std::numeric_limits<double>::infinity();
    for (const Point& c : centres)
        for (const Vertex* v : elementsOf<Vertex>(tin.V)) {
            const double d = v->distance(c);
            if (d > radius && d < next) next = d;
        }
    return next;
}

/// selectHandles; when `nextRadius` is given it receives the radius from
/// which on the balls can differ from those at `radius`.
int selectHandlesAt(Triangulation& tin, double radius, double* nextRadius) {
    if (tin.d_shells || tin.d_handles || tin.d_boundaries) tin.updateCounts();
    if (tin.n_shells > 1) {
        warning("Sorry. This feature was not implemented for multi-component meshes.\n");
        return 1;
    }

    Triangle* start = nullptr;
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (!t->isUnlinked() && !t->v1()->isOnBoundary() && !t->v2()->isOnBoundary() && !t->v3()->isOnBoundary()) {
            start = t;
            break;
        }
    if (start == nullptr) return 1;

    tin.clearAllMarks();
    const int expected = growDisk(tin, start) / 2;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) v->unmark(kInDisk);
    for (Edge* e : elementsOf<Edge>(tin.E)) e->unmark(kInDisk);
    for (Triangle* t : elementsOf<Triangle>(tin.T)) t->unmark(kInDisk);

    std::vector<Point> centres;
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        if (t->isMarked(kCandidate)) {
            centres.push_back(t->centroid());
            tin.selectSphericalRegion(t, radius, centres.back());
        }
    if (nextRadius) *nextRadius = nextBallRadius(tin, centres, radius);

    int found = 0;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        if (!t->isMarked(kCandidate)) continue;
        t->unmark(kCandidate);
        // a ball too small to hold its own triangle selects nothing
        std::unique_ptr<Triangulation> ball = tin.copySelection(t);
        if (ball == nullptr) continue;
        ball->updateCounts();
        // a ball covering the whole mesh holds the handle, but cutting it out
        // would leave nothing behind
        if (ball->n_handles > 0 && ball->T.numels < tin.T.numels) {
            found += ball->n_handles;
            for (Triangle* c : elementsOf<Triangle>(ball->T)) infoAs<Triangle>(c)->unmark(kCandidate);
        } else {
            tin.flipSelection(t);
        }
    }

    info("Selected %d out of %d handles\n", found, expected);
    info("Radius: %f\n", radius);
    return 0;
}

}  // namespace

int selectHandles(Triangulation& tin, double radius) { return selectHandlesAt(tin, radius, nullptr); }

bool removeAllHandles(Triangulation& tin) {
    // Radii run over whole numbers below the diagonal, which for a mesh in
    // small units can be millions of steps: a step that leaves the mesh as
    // it was goes on at the next radius that changes a ball, and the steps
    // that cut are bounded by the mesh size.
    double diagonal = 0;
    if (tin.V.numels > 0) {
        Point mn, mx;
        tin.boundingBox(mn, mx);
        diagonal = (mx - mn).length();
    }
    const long maxSteps = kStepsPerTriangle * long(tin.T.numels) + kStepsFloor;

    double r = 1;
    long steps = 0;
    if (tin.d_handles) tin.updateCounts();
    while (tin.n_handles > 0 && r + 1 <= diagonal) {
        if (steps++ == maxSteps) {
            warning("Remove handles: stopped after %ld steps (radius %g).\n", maxSteps, r);
            break;
        }
        if (tin.d_shells) tin.updateCounts();
        if (tin.n_shells > 1) keepLargestShells(tin, 1);
        // without a fresh selection the one left by earlier steps would be cut
        double next = r + 1;
        // no start triangle (or shells that would not go): so at every radius
        if (selectHandlesAt(tin, r, &next) != 0) break;
        bool changed = false;
        for (const Triangle* t : elementsOf<Triangle>(tin.T))
            if (t->isMarked(TriangleBit::kSelected)) {
                changed = true;
                break;
            }
        tin.removeSelectedTriangles();
        if (fillHoles(tin, tin.E.numels, true, false) > 0) changed = true;
        r = changed ? r + 1 : std::max(r + 1, std::ceil(next));
        tin.setDirty();
        tin.updateCounts();
    }
    if (tin.d_handles) tin.updateCounts();
    return tin.n_handles == 0;
}

}  // namespace trimend
