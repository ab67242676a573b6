#pragma once
// Splitting of a polygonal face into triangles, shared by every reader.

#include <array>
#include <cstddef>
#include <vector>

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {
namespace io {

/// How splitPolygon split a face.
enum class PolygonSplit {
    kFan,           ///< convex (or a triangle): fan around the first corner
    kEars,          ///< not convex: ear clipping in the best-fit plane
    kFanNotSimple,  ///< not simple in its plane (or, not convex, of more than
                    ///< 4096 corners): fan as a fallback (caller warns)
};

/// Triangulates the face with corners idx[0..n) (n >= 3, each a valid index
/// into ext, ext[i]->v holding the coordinates) and appends the corner
/// triples to `out`, in the orientation of the face. A convex face gives the
/// fan (idx[0], idx[k], idx[k+1]) for k = 1 .. n-2, in that order.
PolygonSplit splitPolygon(ExtVertex* const* ext, const int* idx, std::size_t n, std::vector<std::array<int, 3>>& out);

}  // namespace io
}  // namespace trimend
