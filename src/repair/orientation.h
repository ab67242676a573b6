#pragma once
// Outward orientation of closed shells by their enclosed volume.

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

/// Signed volume enclosed by the triangles of `shell` (a List of Triangle*):
/// positive when their normals point outwards.
double signedVolume(const List& shell);

/// Reverses every closed shell whose signed volume is negative, so its normals
/// point outwards. Open shells are left alone (inside and outside are not
/// defined for them). Returns the number of shells reversed.
int orientClosedShellsOutward(Triangulation& tin);

}  // namespace trimend
