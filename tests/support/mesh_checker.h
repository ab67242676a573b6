#pragma once
// Independent check of a repaired mesh file with CGAL: is it a closed,
// manifold, consistently and outwards oriented triangle mesh without
// degenerate or intersecting triangles, and how many shells has it?

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace trimend::test {

struct MeshCheck {
    bool readable = false;
    bool manifold = false;  ///< the polygon soup is a consistently oriented 2-manifold
    bool triangles = false;
    bool closed = false;
    bool outward = false;  ///< every shell encloses a positive volume
    bool selfIntersecting = true;
    int degenerateFaces = -1;
    int components = -1;
    int vertices = 0, faces = 0;
    /// One short phrase per failed property, e.g. "not closed".
    std::vector<std::string> problems;

    bool clean() const { return problems.empty(); }
    std::string summary() const;
};

/// Reads an OFF (or any format CGAL's polygon soup reader knows) and checks
/// it. With expectedComponents >= 0 a different shell count is a problem too.
MeshCheck checkMeshFile(const std::string& path, int expectedComponents = -1);

/// Total area of the faces of a mesh file (a polygon by the length of its
/// vector area, exact for planar ones); -1 when the file cannot be read.
double meshFileArea(const std::string& path);

/// Largest distance from a vertex of `path` to the surface of `reference`
/// (polygons split into fans), and the reference's bounding-box diagonal;
/// both -1 when a file cannot be read.
struct SurfaceDistance {
    double largest = -1;
    double diagonal = -1;
};
SurfaceDistance vertexDistanceToSurface(const std::string& path, const std::string& reference);

/// A file as CGAL's polygon soup reader gives it: points in file order and
/// polygons as indices into them.
struct PolygonSoup {
    std::vector<std::array<double, 3>> points;
    std::vector<std::vector<std::size_t>> polygons;
};
/// False when CGAL cannot read the file.
bool readPolygonSoup(const std::string& path, PolygonSoup& soup);

}  // namespace trimend::test
