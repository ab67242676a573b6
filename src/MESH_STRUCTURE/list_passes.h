#pragma once
// Whole-mesh passes over the element lists on several threads (not part of
// the public API).
//
// A list is cut into runs of consecutive nodes; each run goes to one thread
// and per-run results are combined in list order, so a pass gives what a
// serial walk gives. Small lists stay on the calling thread.

#include <cstddef>
#include <vector>

#include "MESH_STRUCTURE/kernel_threads.h"
#include "MESH_STRUCTURE/list.h"
#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

namespace passes {

/// Threads worth starting for a pass over `items` elements.
int threadsFor(std::size_t items);

/// Heads of the runs a list is cut into for `threads` threads, in list
/// order, and a null after the last.
std::vector<Node*> runsOf(const List& l, int threads);

/// Calls body(run, first, end) for every run, on up to `threads` threads;
/// a run is the nodes from first up to (not including) end.
template <class Body>
void forRuns(const std::vector<Node*>& heads, int threads, Body body) {
    const long runs = long(heads.size()) - 1;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (threads > 1)
    for (long r = 0; r < runs; ++r) body(std::size_t(r), heads[std::size_t(r)], heads[std::size_t(r) + 1]);
}

/// Whether pred holds for no element of the runs (elements of type E);
/// runs stop early once one is found.
template <class E, class Pred>
bool noneOf(const std::vector<Node*>& heads, int threads, Pred pred) {
    bool found = false;
    forRuns(heads, threads, [&](std::size_t, Node* n, Node* end) {
        for (; n != end; n = n->next) {
            bool seen;
#pragma omp atomic read
            seen = found;
            if (seen) return;
            if (pred(static_cast<E*>(n->data))) {
#pragma omp atomic write
                found = true;
                return;
            }
        }
    });
    return !found;
}

/// The runs of a mesh's three lists, for several passes over lists that do
/// not change in between; `threads` 1 (and no runs) for a small mesh.
struct MeshRuns {
    int threads = 1;
    std::vector<Node*> v, e, t;

    bool parallel() const { return threads > 1; }
};
/// The runs of V, E and T, walked at once; with `threads` 0 as many as
/// the edges are worth.
MeshRuns meshRuns(const Triangulation& tin, int threads = 0);

/// Shells as disjoint sets of linked triangles, in the triangles' info
/// pointers: afterwards each one points to its shell's root (the triangle
/// of the shell at the lowest address), the root to itself. Fails, leaving
/// everything as it was, when an info pointer is in use. Release with
/// clearShellLabels.
bool labelShells(const std::vector<Node*>& t, int threads);
/// The shell's root of a labelled triangle.
inline Triangle* rootOf(const Triangle* t) { return static_cast<Triangle*>(t->info); }
/// The number of shells, while they are labelled.
int countLabelledShells(const std::vector<Node*>& t, int threads);
/// Nulls every info pointer of the runs and clears triangle bit `bit` (-1: none).
void clearShellLabels(const std::vector<Node*>& t, int threads, int bit);

// Passes of the kernel's operations, shared with the loader (which keeps
// the runs over several of them). Each gives what its serial loop gives.

/// orientAllShells where no edge has to turn; false, having changed
/// nothing, otherwise (or when the info pointers are in use). With
/// `shells`, stores the number of shells.
bool orientOnlyClosedShells(Triangulation& tin, const MeshRuns& runs, int& result, int* reversed, int* shells);
/// The flood of orientAllShells, over every shell.
int orientByFlood(Triangulation& tin, int* reversed);
/// Whether duplicateNonManifoldVertices would find nothing to do.
bool allFansSingle(const Triangulation& tin, const MeshRuns& runs);
/// duplicateNonManifoldVertices past that question.
int duplicateByFans(Triangulation& tin);
/// Whether splitDoubleTriangles would find nothing to do.
bool noDoubleTriangles(const std::vector<Node*>& e, int threads);
/// splitDoubleTriangles past that question.
int splitDoubleTrianglesInTurn(Triangulation& tin);
/// The boundary count of updateCounts.
int countBoundaries(const MeshRuns& runs);

}  // namespace passes
}  // namespace trimend
