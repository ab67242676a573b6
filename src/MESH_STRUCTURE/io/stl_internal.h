#pragma once
// Inside of the STL reader, shared with its tests.
//
// The reader first collects the facets in memory. The mesh is then built one
// of two ways:
// - the soup route: three fresh corners per facet, zipped along coincident
//   edges by mergeCoincidentEdges, then the non-manifold repairs;
// - the welded route: corners with equal coordinates become one vertex and the
//   mesh is built as an indexed mesh in one pass. It is taken only when the
//   welded facets form a clean surface (see buildWelded), for which the soup
//   route is known to end with exactly that mesh: the same triangles in the
//   same T order, each with the same corners in the same order, the same edges
//   and boundaries. Only the V and E orders, the edge directions of interior
//   edges and the vertices' e0 may differ.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "MESH_STRUCTURE/point.h"
#include "MESH_STRUCTURE/triangulation.h"

namespace trimend::stl {

/// Facets as read, in file order.
struct Facets {
    std::vector<float> xyz;          ///< nine per facet: the corners in file order
    std::vector<std::uint8_t> flip;  ///< 1 when the stored normal reverses the corners

    std::size_t size() const { return flip.size(); }
    /// Appends corners c[0..8] with stored normal n. The facet is reversed when
    /// the normal of its corners, in double, points against n (a zero n keeps
    /// the order).
    void add(const float* c, const Point& n);
};

/// The soup route on whatever tin holds: adds three head-inserted vertices,
/// three edges and one triangle per facet, in file order.
void buildSoup(Triangulation& tin, const Facets& facets);

/// The welded route. Returns false, leaving tin untouched, unless the welded
/// facets are clean: no facet with two corners on one vertex, no directed edge
/// used twice (so every edge has one facet, or two running against each
/// other), no two facets across an edge on the same three vertices, and the
/// facets at every vertex form one fan connected across edges. tin must be
/// empty. Sets no counts and no dirty flags.
///
/// V holds the vertices in order of their last corner in the file, from the
/// end; a vertex takes that corner's coordinates. E holds the edges in the
/// order they are met walking the facets from the last and, inside a facet,
/// the corner pairs (r,p), (q,r), (p,q) of its file order; an edge runs as in
/// the facet that met it first, and the vertices' e0 is their first edge in E.
bool buildWelded(Triangulation& tin, const Facets& facets);

enum class Route { Automatic, Soup };

/// loadSTL with the route chosen: Automatic welds when the file allows it,
/// Soup always zips. `welded`, when given, tells which route was taken.
int loadSTL(Triangulation& tin, const char* fileName, Route route, bool* welded = nullptr);
/// The same on a stream that can seek, left open.
int loadSTL(Triangulation& tin, std::FILE* in, Route route, bool* welded = nullptr);

}  // namespace trimend::stl
