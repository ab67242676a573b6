// Zipping of boundary edges whose end points coincide (used by the STL
// reader, the FreeSurfer writer and the repair engine).

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {
namespace {

/// Both on a boundary, and their triangles on opposite sides once the end
/// points are matched: coinciding v1 need opposite slots, crossed ends the
/// same slot.
bool consistentPair(const Edge* a, const Edge* b) {
    if (!a->isOnBoundary() || !b->isOnBoundary() || (!a->t1 && !a->t2) || (!b->t1 && !b->t2)) return false;
    if (!(*a->v1 != *b->v1)) return (a->t1 && b->t2) || (a->t2 && b->t1);
    return (a->t1 && b->t1) || (a->t2 && b->t2);
}

/// Closes the fan around v while its two boundary edges end at coinciding
/// points; returns the number of merges. Stops when the kernel refuses one,
/// so it cannot loop.
int zipFrom(Triangulation& tin, Vertex* v) {
    int steps = 0;
    while (v->e0 != nullptr) {
        Edge* first = v->nextBoundaryEdge();
        Edge* last = v->prevBoundaryEdge();
        if (!first || !last || first == last) break;
        if (*first->oppositeVertex(v) != *last->oppositeVertex(v)) break;
        if (!tin.mergeEdge(first, last)) break;
        ++steps;
    }
    return steps;
}

/// An edge with copies of its end point coordinates, lower end first in the
/// order of edgeCompare, so that sorting reads contiguous memory instead of
/// two levels of pointers per comparison.
template <class T>
struct KeyedEdge {
    T key[6];
    Edge* e;
};

/// xyzCompare on copied coordinates, with the same arithmetic.
template <class T>
int compareXYZ(const T* p, const T* q) {
    double d = double(p[0]) - double(q[0]);
    if (d == 0) d = double(p[1]) - double(q[1]);
    if (d == 0) d = double(p[2]) - double(q[2]);
    if (d == 0) return 0;
    return d < 0 ? -1 : 1;
}

bool fitsFloat(double x) { return !(std::fabs(x) > FLT_MAX) && double(float(x)) == x; }
bool fitsFloat(const Point& p) { return fitsFloat(p.x) && fitsFloat(p.y) && fitsFloat(p.z); }

template <class T>
int compareKeys(const KeyedEdge<T>& a, const KeyedEdge<T>& b) {
    int c = compareXYZ(a.key, b.key);
    return c != 0 ? c : compareXYZ(a.key + 3, b.key + 3);
}

/// The boundary edges sorted as std::sort with edgeCompare sorts them. Every
/// comparison gives the result edgeCompare gives for the same two edges, and
/// std::sort's moves depend only on those results, so even edges that compare
/// equal end up in the same order (on which the merging, and so the resulting
/// mesh, depends). Coordinates are copied as float when that is exact (meshes
/// read from files), which nearly halves the copy.
template <class T>
std::vector<KeyedEdge<T>> sortByEndPoints(std::vector<Edge*> edges) {
    std::vector<KeyedEdge<T>> keyed(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) {
        Edge* e = edges[i];
        const Vertex* lo = e->v1;
        const Vertex* hi = e->v2;
        if (xyzCompare(lo, hi) > 0) std::swap(lo, hi);
        keyed[i] = {{T(lo->x), T(lo->y), T(lo->z), T(hi->x), T(hi->y), T(hi->z)}, e};
    }
    std::vector<Edge*>().swap(edges);
    std::sort(keyed.begin(), keyed.end(),
              [](const KeyedEdge<T>& a, const KeyedEdge<T>& b) { return compareKeys(a, b) < 0; });
    return keyed;
}

/// Merges neighbours in the sorted order. An edge's key stays valid while
/// the loop runs: merging only ever joins coinciding vertices, so no edge's
/// end point coordinates change.
template <class T>
int mergeSorted(Triangulation& tin, std::vector<KeyedEdge<T>> border, bool& failed) {
    int merges = 0;
    for (std::size_t i = 0; i + 1 < border.size(); ++i) {
        Edge* a = border[i].e;
        Edge* b = border[i + 1].e;
        if (b->isUnlinked()) {
            border[i + 1] = border[i];
            continue;
        }
        if (a->isUnlinked() || compareKeys(border[i], border[i + 1]) != 0 || !consistentPair(a, b)) continue;
        if (!tin.mergeEdge(a, b)) {
            failed = true;
            continue;
        }
        ++merges;
        border[i + 1] = border[i];  // b is gone; its end points are a's now
        merges += zipFrom(tin, a->v1);
        merges += zipFrom(tin, a->v2);
    }
    return merges;
}

}  // namespace

int Triangulation::mergeCoincidentEdges() {
    std::vector<Edge*> boundary;
    for (Edge* e : elementsOf<Edge>(E))
        if (e->isOnBoundary()) boundary.push_back(e);
    if (boundary.empty()) return 0;
    bool allFloat = true;
    for (const Edge* e : boundary) allFloat = allFloat && fitsFloat(*e->v1) && fitsFloat(*e->v2);

    bool failed = false;
    int merges = allFloat ? mergeSorted(*this, sortByEndPoints<float>(std::move(boundary)), failed)
                          : mergeSorted(*this, sortByEndPoints<double>(std::move(boundary)), failed);
    purgeUnlinkedEdges();
    purgeUnlinkedVertices();
    if (failed) warning("mergeCoincidentEdges: Couldn't merge unconsistently oriented edges.\n");
    if (merges > 0) setDirty();
    return merges;
}

}  // namespace trimend
