/*
 * Turns point and face lists, written out or computed, into linked triangulations. The shape
 * builders all end in buildFromFaces, which adds the vertices, then the triangles, and then closes
 * the load. Faces name points by position, so the order in which a builder pushes its points must
 * match its index formula, and the order of corners in a face sets its orientation. In the other
 * direction, arraysOf flattens a mesh to arrays, and the find functions look up elements by
 * coordinates.
 */
#include "mesh_builders.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "MESH_STRUCTURE/messages.h"

namespace trimend::test {

int buildFromFaces(Triangulation& tin, const std::vector<Point>& pts, const std::vector<Face>& faces, bool loud) {
    // The vertices must all be added before makeExtVertices is called, because the faces index the
    // array it returns.
    for (const Point& p : pts) tin.newVertex(p);
    ExtVertex** ext = tin.makeExtVertices();
    const int n = int(pts.size());
    int created = 0;
    for (const Face& f : faces) {
        // Faces with an index out of range or a repeated corner, such as {0, 0, 1}, are skipped
        // before they can index ext. They are missing from the returned count but still part of
        // the face total given to finishLoading.
        bool valid = f[0] >= 0 && f[1] >= 0 && f[2] >= 0 && f[0] < n && f[1] < n && f[2] < n && f[0] != f[1] &&
                     f[1] != f[2] && f[0] != f[2];
        if (valid && tin.createIndexedTriangle(ext, f[0], f[1], f[2])) ++created;
    }
    // With loud set, the current value of quiet still applies, so a caller's silence is not
    // lifted.
    QuietScope silence(!loud || quiet);
    tin.finishLoading(nullptr, int(faces.size()), ext, false);
    return created;
}

MeshArrays arraysOf(const Triangulation& tin) {
    MeshArrays a;
    std::map<const Vertex*, int> number;
    for (const Vertex* v : elementsOf<Vertex>(tin.V)) {
        number[v] = int(a.points.size());
        a.points.push_back({v->x, v->y, v->z});
    }
    for (const Triangle* t : elementsOf<Triangle>(tin.T))
        a.faces.push_back({number[t->v1()], number[t->v2()], number[t->v3()]});
    return a;
}

void buildTetrahedron(Triangulation& tin) {
    // Neighbouring faces run along their shared edge in opposite directions: {0, 1, 3} goes from 0
    // to 1 and {0, 2, 1} from 1 back to 0.
    buildFromFaces(tin, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}});
}

void buildSingleTriangle(Triangulation& tin) { buildFromFaces(tin, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}); }

void buildTorus(Triangulation& tin, int rings, int sides, double major, double minor) {
    std::vector<Point> pts;
    std::vector<Face> faces;
    for (int i = 0; i < rings; ++i) {
        double u = 2 * kPi * i / rings;
        for (int j = 0; j < sides; ++j) {
            double w = 2 * kPi * j / sides;
            double rad = major + minor * std::cos(w);
            pts.emplace_back(rad * std::cos(u), rad * std::sin(u), minor * std::sin(w));
        }
    }
    // The remainders close the surface both ways. With 8 rings and 6 sides, at(7, 5) is 47 and
    // at(8, 6) is 0 again. The formula relies on the points being pushed ring by ring.
    auto at = [&](int i, int j) { return (i % rings) * sides + (j % sides); };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    buildFromFaces(tin, pts, faces);
}

void buildIcosphere(Triangulation& tin, int level, const Point& centre, double radius) {
    // The golden ratio makes the twelve points below the corners of a regular icosahedron.
    const double g = (1 + std::sqrt(5.0)) / 2;
    std::vector<Point> pts = {{-1, g, 0},  {1, g, 0},  {-1, -g, 0}, {1, -g, 0}, {0, -1, g},  {0, 1, g},
                              {0, -1, -g}, {0, 1, -g}, {g, 0, -1},  {g, 0, 1},  {-g, 0, -1}, {-g, 0, 1}};
    std::vector<Face> faces = {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                               {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                               {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (Point& p : pts) p /= p.length();
    for (int l = 0; l < level; ++l) {
        // Two neighbouring faces walk their shared edge in opposite directions, so the key is
        // sorted and both get the same midpoint. Without this the faces would not share vertices
        // and the surface would fall apart. Level 1 adds one point for each of the 30 edges,
        // giving 42 vertices and 80 faces.
        std::map<std::pair<int, int>, int> mid;
        auto midpoint = [&](int a, int b) {
            std::pair<int, int> key(std::min(a, b), std::max(a, b));
            auto it = mid.find(key);
            if (it != mid.end()) return it->second;
            Point m = (pts[a] + pts[b]) * 0.5;
            pts.push_back(m / m.length());
            return mid[key] = int(pts.size()) - 1;
        };
        std::vector<Face> finer;
        for (const Face& f : faces) {
            int a = midpoint(f[0], f[1]), b = midpoint(f[1], f[2]), c = midpoint(f[2], f[0]);
            // Each face becomes three corner triangles and a middle one, all with the winding of
            // the original.
            finer.push_back({f[0], a, c});
            finer.push_back({f[1], b, a});
            finer.push_back({f[2], c, b});
            finer.push_back({a, b, c});
        }
        faces.swap(finer);
    }
    // Done last, because the midpoints are pushed onto the unit sphere by their length from the
    // origin.
    for (Point& p : pts) p = centre + p * radius;
    buildFromFaces(tin, pts, faces);
}

void buildTwoSpheres(Triangulation& tin, int level) {
    // The spheres reach x = 1 and x = 3, so a gap of 2 keeps them apart.
    Triangulation second;
    buildIcosphere(tin, level, Point(0, 0, 0), 1.0);
    buildIcosphere(second, level, Point(4, 0, 0), 1.0);
    tin.appendMesh(second);
}

void buildGrid(Triangulation& tin, int nx, int ny) {
    std::vector<Point> pts;
    std::vector<Face> faces;
    // A row of nx squares needs nx + 1 points. With nx = 3, vertex (1, 2) gets index 2 * 4 + 1 =
    // 9.
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) pts.emplace_back(i, j, 0);
    auto at = [&](int i, int j) { return j * (nx + 1) + i; };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    buildFromFaces(tin, pts, faces);
}

void buildStrip(Triangulation& tin, int n) {
    std::vector<Point> pts;
    std::vector<Face> faces;
    // The integer division puts two points at each x: (0,0), (0,1), (1,0), (1,1). Each triangle
    // uses three consecutive points, so n triangles need n + 2.
    for (int k = 0; k < n + 2; ++k) pts.emplace_back(k / 2, k % 2, 0);
    // Alternate the winding so every triangle faces +z.
    for (int k = 0; k < n; ++k) faces.push_back(k % 2 == 0 ? Face{k, k + 2, k + 1} : Face{k, k + 1, k + 2});
    buildFromFaces(tin, pts, faces);
}

Vertex* findVertex(const Triangulation& tin, const Point& p) {
    for (Vertex* v : elementsOf<Vertex>(tin.V))
        if (*v == p) return v;
    return nullptr;
}

Edge* findEdge(const Triangulation& tin, const Point& p, const Point& q) {
    for (Edge* e : elementsOf<Edge>(tin.E)) {
        // Skipped before the end points are dereferenced, since an unlinked edge may have null
        // ones.
        if (e->isUnlinked()) continue;
        if ((*e->v1 == p && *e->v2 == q) || (*e->v1 == q && *e->v2 == p)) return e;
    }
    return nullptr;
}

}  // namespace trimend::test
