// The cleaning loop and the staged removal of self-intersections.

#include "repair/cleaning.h"

#include <cstddef>
#include <vector>

#include "MESH_STRUCTURE/messages.h"
#include "repair/degeneracies.h"
#include "repair/cleaning_steps.h"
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

/// roundCoordinatesToFloat, telling `change` first unless it would leave
/// every coordinate as it is.
void roundToFloat(Triangulation& tin, BeforeFirstChange* change) {
    if (change && !change->moved()) {
        const std::vector<Vertex*> vs = arrayOf<Vertex>(tin.V);
        const std::ptrdiff_t n = std::ptrdiff_t(vs.size());
        bool kept = true;
#pragma omp parallel for schedule(static) reduction(&& : kept) num_threads(threadsFor(vs.size()))
        for (std::ptrdiff_t i = 0; i < n; ++i) kept = kept && keptByRounding(*vs[std::size_t(i)]);
        if (!kept) change->moving();
    }
    roundCoordinatesToFloat(tin);
}

}  // namespace

namespace {

/// repairIntersections; `exhausted` tells whether it gave up at the limit of
/// searches, which the next cleaning round would only reach again.
bool repairIntersectionsWithin(Triangulation& tin, int shellsToKeep, int* removed, bool* exhausted,
                               BeforeFirstChange* change) {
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
        roundToFloat(tin, change);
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
        beforeChange(change);
        removeAndKeepShells(tin, shellsToKeep, fewShells);
        fillAndWiden(tin);
        if (c != m && p < kMaxRemovePasses) {
            m = c;
            continue;
        }

        info("Stage: Laplacian Smooth (%d)\n", j + 1);
        p = 0;
        tin.clearTriangleBit(0);
        beforeChange(change);
        // hole filling and smoothing add no shells
        if (!fewShells || wholeMeshSteps()) keepLargestShells(tin, shellsToKeep);
        fewShells = true;
        if (markIntersectingTriangles(tin, 100) <= 0) continue;
        const int level = j++;
        if (level < kMaxSmoothLevels) {
            info("Laplacian smoothing of selected triangles.\n");
            std::vector<Triangle*> region = selectedTriangles(tin);
            widenAround(tin, region, j);
            {
                QuietScope silent(true);
                laplacianSmooth(tin, 1, 1.0);
            }
            widenAround(tin, region, 1);
            info("Stage: Remove and Fill (%d)\n", k);
            m = 0;
            continue;
        }

        info("Stage: Grow selection, Remove and Fill (%d)\n", g);
        j = 0;
        tin.clearTriangleBit(0);
        beforeChange(change);
        if (!fewShells || wholeMeshSteps()) keepLargestShells(tin, shellsToKeep);
        fewShells = true;
        const int grown = markIntersectingTriangles(tin, 100);
        if (grown <= 0) continue;
        if (removed) *removed += grown;
        {
            std::vector<Triangle*> region = selectedTriangles(tin);
            widenAround(tin, region, g);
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
    return repairIntersectionsWithin(tin, shellsToKeep, removed, nullptr, nullptr);
}

bool cleanMesh(Triangulation& tin, double epsilonAngle, int maxIterations, int shellsToKeep,
               std::vector<CleaningRound>* rounds, BeforeFirstChange* change) {
    tin.clearTriangleBit(0);
    tin.flipSelection();
    for (int i = 0; i < maxIterations; ++i) {
        info("*** Cleaning iteration %d ***\n", i);
        removeFoldedPairs(tin, change);
        CleaningRound round;
        const bool d = repairDegeneracies(tin, epsilonAngle, shellsToKeep, &round.degenerateTriangles, change);
        bool exhausted = false;
        const bool s = repairIntersectionsWithin(tin, shellsToKeep, &round.intersectingTriangles, &exhausted, change);
        if (rounds) rounds->push_back(round);
        if (exhausted) return false;

        // A refilled hole has not been through the detection yet, and a hole
        // that would not fill leaves the mesh open: neither may pass this round.
        const bool hadHoles = hasBoundary(tin);
        if (hadHoles) {
            beforeChange(change);
            selectAtBoundary(tin);
            tin.removeSelectedTriangles();
            fillHoles(tin, tin.E.numels, true, false);
        }

        // An emptied mesh would pass every check below.
        if (!hadHoles && s && d && tin.T.numels > 0 && hasNoDegenerateTriangles(tin, epsilonAngle) &&
            checkGeometry(tin, epsilonAngle == 0, true) == nullptr) {
            finishRepair(tin, epsilonAngle != 0);
            return true;
        }
    }
    return false;
}

}  // namespace trimend
