// The only CGAL translation unit of the pipeline tests.

#include "mesh_checker.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Polygon_mesh_processing/shape_predicates.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/helpers.h>
#include <CGAL/IO/polygon_soup_io.h>

namespace trimend::test {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point3 = Kernel::Point_3;
using Mesh = CGAL::Surface_mesh<Point3>;
namespace PMP = CGAL::Polygon_mesh_processing;

/// Signed volume of each component, exact enough for a sign test on meshes
/// that are not flat.
std::vector<double> componentVolumes(Mesh& m, int& count) {
    // Gives each face the number of its component. The numbers start at 0 and so can index the
    // volume array directly. The map is removed at the end, leaving the mesh without the extra
    // property.
    auto map = m.add_property_map<Mesh::Face_index, std::size_t>("f:check_cc", 0).first;
    count = int(PMP::connected_components(m, map));
    std::vector<double> volume(std::size_t(count), 0.0);
    for (Mesh::Face_index f : m.faces()) {
        // Following next from the face's halfedge yields the corners in the order of its
        // orientation, which decides the sign below.
        auto h = m.halfedge(f);
        const Point3& a = m.point(m.target(h));
        const Point3& b = m.point(m.target(m.next(h)));
        const Point3& c = m.point(m.target(m.next(m.next(h))));
        // Adds the signed volume a · (b × c) / 6 of the tetrahedron between the face and the
        // origin. The corners (1,0,0), (0,1,0), (0,0,1) give 1/6, and the reverse order gives
        // -1/6. Over a closed shell the parts outside cancel, so the sum is the enclosed volume
        // wherever the origin lies, positive when the faces point outwards.
        volume[map[f]] += (a.x() * (b.y() * c.z() - b.z() * c.y()) - a.y() * (b.x() * c.z() - b.z() * c.x()) +
                           a.z() * (b.x() * c.y() - b.y() * c.x())) /
                          6.0;
    }
    m.remove_property_map(map);
    return volume;
}

}  // namespace

std::string MeshCheck::summary() const {
    // A file rejected before its shells are counted shows -1 shells here, the default of the
    // field.
    std::string s = std::to_string(vertices) + " vertices, " + std::to_string(faces) + " faces, " +
                    std::to_string(components) + " shells";
    for (const std::string& p : problems) s += "; " + p;
    return s;
}

MeshCheck checkMeshFile(const std::string& path, int expectedComponents) {
    MeshCheck r;
    std::vector<Point3> points;
    std::vector<std::vector<std::size_t>> polygons;
    // On this and the next early return, the fields not yet set keep their defaults, so -1 for
    // degenerateFaces or components means not determined.
    if (!CGAL::IO::read_polygon_soup(path, points, polygons) || polygons.empty()) {
        r.problems.push_back("unreadable or empty");
        return r;
    }
    r.readable = true;
    r.vertices = int(points.size());
    r.faces = int(polygons.size());
    r.triangles = true;
    for (const auto& p : polygons)
        if (p.size() != 3) r.triangles = false;
    if (!r.triangles) r.problems.push_back("not all faces are triangles");

    // The conversion below requires a soup that passes this test. The faces are not reoriented
    // first, so two neighbours that run along their shared edge in the same direction fail here as
    // well. The remaining checks need the converted mesh, hence the return.
    if (!PMP::is_polygon_soup_a_polygon_mesh(polygons)) {
        r.problems.push_back("not manifold");
        return r;
    }
    Mesh mesh;
    PMP::polygon_soup_to_polygon_mesh(points, polygons, mesh);
    r.manifold = true;

    r.closed = CGAL::is_closed(mesh);
    if (!r.closed) r.problems.push_back("not closed");

    r.degenerateFaces = 0;
    for (Mesh::Face_index f : mesh.faces())
        if (PMP::is_degenerate_triangle_face(f, mesh)) ++r.degenerateFaces;
    if (r.degenerateFaces) r.problems.push_back(std::to_string(r.degenerateFaces) + " degenerate faces");

    // The intersection test works on triangle meshes only. For other faces the result is false,
    // but the problem list already holds an entry about them.
    r.selfIntersecting = r.triangles && PMP::does_self_intersect(mesh);
    if (r.selfIntersecting) r.problems.push_back("self-intersecting");

    const std::vector<double> volumes = componentVolumes(mesh, r.components);
    // An open mesh has no inside, so it is never called outward. One shell with a zero or negative
    // volume is enough to fail, including the inward-facing wall of a cavity, and the negated
    // comparison also catches NaN.
    r.outward = r.closed;
    for (double v : volumes)
        if (!(v > 0)) r.outward = false;
    // An open mesh is reported only as not closed, without a second entry for its orientation.
    if (r.closed && !r.outward) r.problems.push_back("not outward oriented");

    if (expectedComponents >= 0 && r.components != expectedComponents)
        r.problems.push_back(std::to_string(r.components) + " shells instead of " + std::to_string(expectedComponents));
    return r;
}

double meshFileArea(const std::string& path) {
    std::vector<Point3> points;
    std::vector<std::vector<std::size_t>> polygons;
    if (!CGAL::IO::read_polygon_soup(path, points, polygons)) return -1;
    double area = 0;
    for (const auto& p : polygons) {
        // Sums the cross products of consecutive corners, the last wrapping round to the first.
        // Half the length of the sum is the area. For the unit square with a corner at the origin
        // the products have lengths 0, 1, 1 and 0, which gives 2 / 2 = 1.
        Kernel::Vector_3 sum(0, 0, 0);
        for (std::size_t i = 0; i < p.size(); ++i)
            sum = sum + CGAL::cross_product(points[p[i]] - CGAL::ORIGIN, points[p[(i + 1) % p.size()]] - CGAL::ORIGIN);
        area += std::sqrt(sum.squared_length()) / 2;
    }
    return area;
}

SurfaceDistance vertexDistanceToSurface(const std::string& path, const std::string& reference) {
    SurfaceDistance d;
    std::vector<Point3> points, refPoints;
    std::vector<std::vector<std::size_t>> polygons, refPolygons;
    // The reference needs faces to measure against, while the first file may consist of points
    // alone. On failure both distances stay at -1.
    if (!CGAL::IO::read_polygon_soup(path, points, polygons) ||
        !CGAL::IO::read_polygon_soup(reference, refPoints, refPolygons) || refPolygons.empty())
        return d;
    std::vector<Kernel::Triangle_3> triangles;
    // A quad gives the triangles (0, 1, 2) and (0, 2, 3). Writing the bound as k + 1 avoids the
    // unsigned wrap that size() - 1 would have for an empty polygon.
    for (const auto& p : refPolygons)
        for (std::size_t k = 1; k + 1 < p.size(); ++k)
            triangles.emplace_back(refPoints[p[0]], refPoints[p[k]], refPoints[p[k + 1]]);
    using Primitive = CGAL::AABB_triangle_primitive<Kernel, std::vector<Kernel::Triangle_3>::const_iterator>;
    // The tree refers to the triangles through iterators, so the vector must stay unchanged as
    // long as the tree is in use.
    CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>> tree(triangles.cbegin(), triangles.cend());
    tree.accelerate_distance_queries();
    d.largest = 0;
    // All points of the file count, including those no polygon uses. The measure goes one way
    // only: parts of the reference far from the tested mesh do not raise it.
    for (const Point3& p : points) d.largest = std::max(d.largest, std::sqrt(tree.squared_distance(p)));
    const auto box = CGAL::bbox_3(refPoints.begin(), refPoints.end());
    d.diagonal = std::sqrt(CGAL::square(box.xmax() - box.xmin()) + CGAL::square(box.ymax() - box.ymin()) +
                           CGAL::square(box.zmax() - box.zmin()));
    return d;
}

bool readPolygonSoup(const std::string& path, PolygonSoup& soup) {
    std::vector<Point3> points;
    // The polygons are cleared before the read and the points only after it succeeds, so the soup
    // is usable only when the result is true.
    soup.polygons.clear();
    if (!CGAL::IO::read_polygon_soup(path, points, soup.polygons)) return false;
    soup.points.clear();
    for (const Point3& p : points) soup.points.push_back({p.x(), p.y(), p.z()});
    return true;
}

}  // namespace trimend::test
