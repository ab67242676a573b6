#pragma once
// The cleaning loop: alternates degeneracy removal and self-intersection
// removal until the mesh passes the geometric checks.
//
// Works through the selection (triangle bit 0): every triangle is selected on
// entry, and only fill patches and their surroundings are re-examined later.

#include "MESH_STRUCTURE/triangulation.h"
#include "repair/repair_mesh.h"

namespace trimend {

/// Up to maxIterations rounds of folded-pair removal, repairDegeneracies,
/// repairIntersections and refilling of leftover holes. Every removal keeps
/// only the shellsToKeep largest shells. True when a round ended with a
/// closed mesh that passed every check (finishRepair has then run); false
/// when the iterations ran out (the mesh keeps its last state).
bool cleanMesh(Triangulation& tin, double epsilonAngle, int maxIterations, int shellsToKeep);
inline bool cleanMesh(RepairMesh& m, int maxIterations, int shellsToKeep) {
    return cleanMesh(m, m.epsilonAngle, maxIterations, shellsToKeep);
}

/// Staged removal of self-intersections: remove and refill the intersecting
/// triangles, then smooth the region around them, then remove growing
/// regions. True when no intersection is left (nothing selected then);
/// false after the third grow stage.
bool repairIntersections(Triangulation& tin, int shellsToKeep);

}  // namespace trimend
