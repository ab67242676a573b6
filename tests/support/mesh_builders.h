#pragma once
// Small meshes built in code through the loader interface, the way a file
// reader would build them (orientation, cuts and reports included).
//
// Every builder fills an empty `tin` and runs finishLoading silently, so the
// mesh is clean, oriented and manifold, and stdout stays free of load reports.

#include <array>
#include <vector>

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend::test {

using Face = std::array<int, 3>;

/// Loads vertices `pts` and triangles `faces` (0-based indices into pts, in the
/// cyclic order of the face). Returns the number of faces the loader accepted.
/// With loud, finishLoading reports as it would for a file.
int buildFromFaces(Triangulation& tin, const std::vector<Point>& pts, const std::vector<Face>& faces,
                   bool loud = false);

/// A mesh as arrays: vertex coordinates in V order, and each triangle's
/// corners (v1, v2, v3) as positions in that order. Equal for meshes that
/// hold the same elements in the same order.
struct MeshArrays {
    std::vector<std::array<double, 3>> points;
    std::vector<Face> faces;
    bool operator==(const MeshArrays& o) const { return points == o.points && faces == o.faces; }
};
MeshArrays arraysOf(const Triangulation& tin);

/// Closed tetrahedron: 4 vertices, 6 edges, 4 triangles, normals outwards.
void buildTetrahedron(Triangulation& tin);
/// One triangle (0,0,0), (1,0,0), (0,1,0).
void buildSingleTriangle(Triangulation& tin);
/// Closed torus of genus 1: rings × sides quads, each split in two.
/// Needs rings >= 3 and sides >= 3.
void buildTorus(Triangulation& tin, int rings = 8, int sides = 6, double major = 2.0, double minor = 0.5);
/// Closed icosphere of the given subdivision level (0: icosahedron, 12 vertices).
void buildIcosphere(Triangulation& tin, int level = 1, const Point& centre = Point(0, 0, 0), double radius = 1.0);
/// Two disjoint icospheres of radius 1, centred at the origin and at (4, 0, 0).
void buildTwoSpheres(Triangulation& tin, int level = 1);
/// Flat grid in z = 0 of nx × ny unit squares, each split along the diagonal
/// (i, j)–(i+1, j+1). Vertex (i, j) has input index j·(nx+1) + i and sits at (i, j, 0).
void buildGrid(Triangulation& tin, int nx, int ny);
/// Open strip of n triangles along the x axis between y = 0 and y = 1; every
/// vertex is a boundary vertex. Vertex k sits at (k/2, k%2, 0).
void buildStrip(Triangulation& tin, int n);

/// The vertex of tin at exactly p, or null.
Vertex* findVertex(const Triangulation& tin, const Point& p);
/// The edge of tin joining the vertices at exactly p and q, or null.
Edge* findEdge(const Triangulation& tin, const Point& p, const Point& q);

}  // namespace trimend::test
