#pragma once
// Cutting and decoupling of a mesh made of two shells: the first surface is
// edited against the second, which is offset first and dropped at the end.
//
// "First" and "second" are the shells detachFirstShell finds in that order.
// Both operations end the program through `error` unless the mesh has exactly
// two shells. Triangle bits 4 (second) and 5 (first) tell the surfaces apart
// and bit 6 takes the inside marks; all of them are cleared on return.

#include "MESH_STRUCTURE/triangulation.h"
#include "repair/repair_mesh.h"

namespace trimend {

/// Removes the part of the first surface outside (cutOuter) or inside the
/// second surface shrunk by d, then cleans what is left, which closes the cut.
/// Triangles crossing the second surface go in both modes. On return the
/// mesh holds the first surface only.
void cutComponent(Triangulation& tin, double epsilonAngle, bool cutOuter, double d);
inline void cutComponent(RepairMesh& m, bool cutOuter, double d) { cutComponent(m, m.epsilonAngle, cutOuter, d); }

/// Moves first-surface vertices by 0.5 along their normals (outwards when
/// moveOutwards), cleaning after every move, until the first surface lies
/// outside (firstIsOuter) or inside the second surface offset by d. True when
/// that held within 14 checks. On return the mesh holds the first surface only.
bool decoupleComponents(Triangulation& tin, double epsilonAngle, bool firstIsOuter, bool moveOutwards, double d);
inline bool decoupleComponents(RepairMesh& m, bool firstIsOuter, bool moveOutwards, double d) {
    return decoupleComponents(m, m.epsilonAngle, firstIsOuter, moveOutwards, d);
}

}  // namespace trimend
