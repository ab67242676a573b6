#pragma once
// Offsetting a surface along its normals, and fine-tuning the distance
// between two nested surfaces for volume meshing.

#include "MESH_STRUCTURE/triangulation.h"
#include "repair/repair_mesh.h"

namespace trimend {

/// Most steps a dilation takes.
constexpr int kMaxDilationSteps = 1000;

/// Moves every vertex by d along the plain average of its triangles' unit
/// normals (d < 0 shrinks): in trunc(d) equal steps when d >= 2 (at most
/// kMaxDilationSteps, with a warning), else in one, cleaning after each step. The cleaning keeps as many shells as the mesh
/// has. d = 0 (or a non-finite d) leaves the mesh untouched.
void dilate(Triangulation& tin, double epsilonAngle, double d);
inline void dilate(RepairMesh& m, double d) { dilate(m, m.epsilonAngle, d); }

/// Sweeps a copy of the second surface by d in `substeps` steps (inwards when
/// pushSecond) and pulls the first surface inwards by (n - s + 1)·d/n where it
/// is first found outside the swept surface at step s. Needs exactly two
/// shells (else fatal); the second one is dropped. Returns the number of
/// first-surface triangles adjusted; their masks hold that step s (capped at
/// 255), every other mask is 0. Scratch while it runs: triangle bits 1 to 6
/// (4 second surface, 5 first, 6 inside marks) and vertex bits 4 and 5.
int fineTune(Triangulation& tin, int substeps, bool pushSecond, double d);

}  // namespace trimend
