#pragma once
// What the two forms of the self-intersection search share, so that they cut
// the same cells and leave the same bits (not part of the public API).

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend::detail {

constexpr int kVisited = TriangleBit::kVisited;  // in the cell under test / flooded
constexpr int kListed = EdgeBit::kOriented;      // a cell edge already listed
constexpr int kInCell = TriangleBit::kCollected;

inline double coord(const Point& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

/// The axis a split of the box [lo, hi] cuts: the longest side; ties go to
/// z, then y. A tie of x and y above z must not pick z: symmetric meshes
/// would then be cut into ever thinner slabs.
inline int splitAxis(double dx, double dy, double dz) {
    if (dx > dy && dx > dz) return 0;
    if (dy >= dx && dy > dz) return 1;
    return 2;
}

}  // namespace trimend::detail
