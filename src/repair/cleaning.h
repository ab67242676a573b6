#pragma once
// The cleaning loop: alternates degeneracy removal and self-intersection
// removal until the mesh passes the geometric checks.
//
// Works through the selection (triangle bit 0): every triangle is selected on
// entry, and only fill patches and their surroundings are re-examined later.

#include <vector>

#include "MESH_STRUCTURE/triangulation.h"
#include "repair/first_change.h"
#include "repair/repair_mesh.h"

namespace trimend {

/// What one round of cleanMesh cut out.
struct CleaningRound {
    int degenerateTriangles = 0;
    int intersectingTriangles = 0;
};

/// Up to maxIterations rounds of folded-pair removal, repairDegeneracies,
/// repairIntersections and refilling of leftover holes. Every removal keeps
/// only the shellsToKeep largest shells. True when a round ended with a
/// closed mesh that passed every check (finishRepair has then run); false
/// when the iterations ran out (the mesh keeps its last state).
/// With `rounds`, appends what each round removed. `change` (when given)
/// hears of the first edits that can stay behind when the loop fails (all
/// but finishRepair's), before they are made; of none when no round finds
/// anything to change.
bool cleanMesh(Triangulation& tin, double epsilonAngle, int maxIterations, int shellsToKeep,
               std::vector<CleaningRound>* rounds = nullptr, BeforeFirstChange* change = nullptr);
inline bool cleanMesh(RepairMesh& m, int maxIterations, int shellsToKeep, std::vector<CleaningRound>* rounds = nullptr,
                      BeforeFirstChange* change = nullptr) {
    return cleanMesh(m, m.epsilonAngle, maxIterations, shellsToKeep, rounds, change);
}

/// Staged removal of self-intersections: remove and refill the intersecting
/// triangles, then smooth the region around them, then remove growing
/// regions. True when no intersection is left (nothing selected then);
/// false after the third grow stage. With `removed`, adds the number of
/// intersecting triangles found and cut out (not their widened margins).
bool repairIntersections(Triangulation& tin, int shellsToKeep, int* removed = nullptr);

}  // namespace trimend
