#pragma once
// Degenerate triangles, folded pairs, coincident boundary edges and the final
// geometric check of the repair engine.
//
// Two notions of degenerate: with epsilonAngle 0 a triangle is degenerate when
// its corners are exactly collinear (isExactlyCollinear); otherwise when
// Triangle::isDegenerate holds (an angle of 0 or pi after acosTolerance).
// Results travel through the selection (triangle bit 0); triangle bit 1 marks
// queued triangles and is always cleared again.

#include "MESH_STRUCTURE/triangulation.h"
#include "repair/repair_mesh.h"

namespace trimend {

class BeforeFirstChange;

/// True when the corners are collinear (or coincide) in all three coordinate
/// projections, decided exactly.
bool isExactlyCollinear(const Triangle* t);

/// The edge with the largest squared length; ties go to e1, then e2.
Edge* longestEdge(const Triangle* t);

/// Fixes what it can of the degenerate selected triangles (exact mode: swaps
/// and collapses; angle mode: removeDegenerateTriangles on the whole mesh,
/// silently), then selects exactly the degenerate triangles left.
/// Returns their number. `change` (when given) is called before the first edit.
int markDegenerateTriangles(Triangulation& tin, double epsilonAngle, BeforeFirstChange* change = nullptr);
inline int markDegenerateTriangles(RepairMesh& m) { return markDegenerateTriangles(m, m.epsilonAngle); }

/// Up to three passes of: mark degeneracies, cut them out with a growing
/// margin, keep the largest `shells` shells, refill the holes; folded pairs
/// are cut out as well. True when no degeneracy is left.
/// May leave fill patches selected. With `removed`, adds the number of
/// degenerate triangles that were cut out. `change` (when given) is called
/// before the first edit.
bool repairDegeneracies(Triangulation& tin, double epsilonAngle, int shells, int* removed = nullptr,
                        BeforeFirstChange* change = nullptr);
inline bool repairDegeneracies(RepairMesh& m, int shells, int* removed = nullptr) {
    return repairDegeneracies(m, m.epsilonAngle, shells, removed);
}

/// Removes angle-degenerate triangles by edge swaps, collapses and unlinking of
/// boundary caps, pass after pass until nothing changes. Returns the number of
/// changes, negated when degenerate triangles remain (those are then selected,
/// and only those).
int removeDegenerateTriangles(Triangulation& tin);

/// Swaps apart, or else deletes, pairs of triangles folded onto each other.
/// Returns the number of triangles, edges and vertices deleted. `change`
/// (when given) is called before the first edit.
int removeFoldedPairs(Triangulation& tin, BeforeFirstChange* change = nullptr);

/// Null when the mesh has no coincident vertices or edges, no degenerate and
/// no folded triangles; else a vertex at the first problem. Reports the
/// minimum dihedral angle of a mesh without degenerate or folded triangles.
/// With exactDegeneracy, a triangle counts as degenerate only when its corners
/// are exactly collinear (the sense of the exact mode), not by its angles.
/// degeneracyChecked tells that hasNoDegenerateTriangles has just held in
/// that sense, and leaves that test out.
Vertex* checkGeometry(Triangulation& tin, bool exactDegeneracy = false, bool degeneracyChecked = false);

/// True when no triangle is degenerate in the sense epsilonAngle selects.
bool hasNoDegenerateTriangles(const Triangulation& tin, double epsilonAngle);
inline bool hasNoDegenerateTriangles(const RepairMesh& m) { return hasNoDegenerateTriangles(m, m.epsilonAngle); }

/// Merges coincident edges, removes degenerate triangles and prints the
/// report. Returns 1.
/// Without removeAngleDegenerate the swaps and collapses are left out: in the
/// exact mode a mesh that passed the checks has no degenerate triangle, and
/// collapsing thin but valid ones would change it after it was checked.
int finishRepair(Triangulation& tin, bool removeAngleDegenerate = true);

/// Rounds every coordinate to what the written file reads back as (single
/// precision), so that checks on the mesh hold for the file.
void roundCoordinatesToFloat(Triangulation& tin);

/// The value that reading the writers' text of c back into a float gives
/// (io::coordinateAsRead): c rounded to the nearest float.
float roundCoordinateToFloat(double c);
/// Whether roundCoordinatesToFloat leaves v where it is (the sign of a zero
/// included).
bool keptByRounding(const Point& v);

/// Same answer as Triangle::isDegenerate, without its acos calls on triangles
/// whose angles are clearly away from 0 and pi.
bool isAngleDegenerate(const Triangle* t);

}  // namespace trimend
