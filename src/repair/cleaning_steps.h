#pragma once
// The cleaning loop's steps over the selection and the shells, in forms that
// cost what the selection and the removed patches hold rather than what the
// mesh holds. Each leaves the mesh as its whole-mesh counterpart does.
//
// Fans are walked from vertices: a vertex is assumed to have one fan, as the
// loaders and the editing operators keep it (corners that would join two fans
// are duplicated).

#include <vector>

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

/// The selected triangles (bit 0), in mesh order.
std::vector<Triangle*> selectedTriangles(const Triangulation& tin);

/// widenSelection `times` times, where `selected` is the whole selection; it
/// grows with it. Walks only the fans at the corners of what each round
/// added. Uses and clears vertex bit 0.
void widenAround(Triangulation& tin, std::vector<Triangle*>& selected, int times);

/// fillHoles (any size, refinement, no fairing) quietly, then widenSelection
/// once. The filler clears the selection and selects only triangles it
/// made, which stand at the head of the list: only those are looked at.
void fillAndWiden(Triangulation& tin);

/// selectBoundaryTriangles: the boundary edges are looked for on all threads
/// and only the fans at their ends are walked. Returns how many were added.
/// Uses and clears vertex bit 0.
int selectAtBoundary(Triangulation& tin);

/// Whether the mesh has a boundary loop: the count when it is fresh, else
/// whether some edge lacks a triangle; when none does, the boundary count
/// is fresh (0) afterwards.
bool hasBoundary(Triangulation& tin);

/// removeSelectedTriangles and keepLargestShells(shells). `few` tells that
/// the mesh has at most `shells` shells, and is set on return. A removal
/// adds shells only by cutting one apart, which it does not when, around
/// every edge-connected patch of removed triangles, the remaining triangles
/// stay connected to each other: with `few` set, a walk near each patch
/// tells that, and keepLargestShells (which would delete nothing) is left
/// out. Uses and clears triangle bits 2 and 3.
void removeAndKeepShells(Triangulation& tin, int shells, bool& few);

/// Makes the steps above run their whole-mesh counterparts (and the
/// cleaning loop count shells wherever it removed something), so that the
/// two can be compared. Off by default.
void setWholeMeshSteps(bool on);
bool wholeMeshSteps();

}  // namespace trimend
