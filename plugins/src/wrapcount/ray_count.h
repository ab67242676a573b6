// Angle sums of closed triangle meshes by counting ray crossings.
//
// When every edge of a mesh is used as often in one direction as in the
// other, the solid-angle sum at a point off the mesh is 4*pi times a whole
// number: how often, with sign, a ray from the point crosses the mesh. One
// ray costs the few triangles above the point's cell instead of the
// thousands a sum visits.
//
// Usage:
//   auto grid = wrapcount::CrossingGrid::build(V, nV, F, nF);  // null: not closed
//   double w;
//   if (grid && grid->count(p, &w)) ...;   // else sum at p as usual
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace wrapcount {

class CrossingGrid {
public:
    /// V: nV x 3 doubles, F: nF x 3 0-based corner indices, both column-major.
    /// Null when some edge's uses do not cancel (by index), or F is empty.
    static std::unique_ptr<CrossingGrid> build(const double* V, int nV, const std::int32_t* F, int nF);

    /// True with *w = 4*pi * (signed crossings of the ray from p) when every
    /// sign on the way is beyond doubt in doubles: p is off the mesh and the
    /// ray meets no edge or corner. False when the count cannot be trusted.
    bool count(const double* p, double* w) const;

private:
    CrossingGrid() = default;

    int axis_ = 2;  ///< the ray runs along +axis_
    int ai_ = 0;    ///< projection axes, (ai_, aj_, axis_) cyclic
    int aj_ = 1;
    int cells_i_ = 1;  ///< grid cells along ai_ and aj_
    int cells_j_ = 1;
    double lo_i_ = 0, lo_j_ = 0, inv_i_ = 0, inv_j_ = 0;
    std::vector<std::int32_t> cell_start_;  ///< per cell, into entries_
    std::vector<std::int32_t> entries_;     ///< triangles reaching each cell
    std::vector<double> corners_;           ///< 9 per triangle, corner by corner

    int cell_i(double x) const;
    int cell_j(double y) const;
};

}  // namespace wrapcount
