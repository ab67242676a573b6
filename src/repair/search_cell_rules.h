#pragma once
// What the two forms of the self-intersection search share, so that they cut
// the same cells and leave the same bits (not part of the public API).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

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

/// A unit normal in 16-bit fixed point (a quarter of three doubles): each
/// component is off by at most half a step of 1/32767.
struct PackedNormal {
    std::int16_t x, y, z;
};
constexpr double kNormalSteps = 32767.0;

inline std::int16_t packComponent(double c) {
    return static_cast<std::int16_t>(std::lrint(std::max(-1.0, std::min(1.0, c)) * kNormalSteps));
}

inline PackedNormal packNormal(double x, double y, double z) {
    return {packComponent(x), packComponent(y), packComponent(z)};
}

/// Adds the vectors get(0) .. get(m-1) to (x, y, z), in that order.
template <class Get>
void addUp(std::size_t m, Get get, double& x, double& y, double& z) {
    for (std::size_t k = 0; k < m; ++k) {
        const auto n = get(k);
        x += n.x;
        y += n.y;
        z += n.z;
    }
}

/// The patch rule on the normals of m triangles: whether each lies within
/// 90 degrees of their sum (n . sum > 0), as computed in double from the
/// unit normals unit(k) (k = 0 .. m-1). packed(k) is unit(k) packed: each
/// product from them is within m * 6e-5 of the one from the doubles (the
/// roundings of the double sums add m * m * 1e-16 at most), so only when
/// one comes nearer zero than that are the doubles asked for.
template <class Packed, class Unit>
bool normalsWithinQuarter(std::size_t m, Packed packed, Unit unit) {
    double sx = 0, sy = 0, sz = 0;
    addUp(m, packed, sx, sy, sz);
    const double count = double(m);
    const double slack = (1e-4 * count + 1e-12 * count * count) * kNormalSteps * kNormalSteps;
    bool unsure = false;
    for (std::size_t k = 0; k < m; ++k) {
        const PackedNormal n = packed(k);
        const double d = n.x * sx + n.y * sy + n.z * sz;
        if (d <= -slack) return false;
        unsure = unsure || d <= slack;
    }
    if (!unsure) return true;
    double ux = 0, uy = 0, uz = 0;
    addUp(m, unit, ux, uy, uz);
    for (std::size_t k = 0; k < m; ++k) {
        const Point n = unit(k);
        if (n.x * ux + n.y * uy + n.z * uz <= 0) return false;
    }
    return true;
}

}  // namespace trimend::detail
