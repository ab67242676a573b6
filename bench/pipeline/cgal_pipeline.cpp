/*
 * Turns a loose list of points and polygons into a connected half-edge mesh, repairs that mesh in
 * place and writes it back. The soup steps come first because a half-edge mesh cannot hold edges
 * shared by three faces or neighbours of opposite winding. Only the read and the write decide the
 * return value.
 */
#include "cgal_pipeline.h"

#include <cstdio>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/IO/polygon_soup_io.h>
#include <CGAL/boost/graph/IO/OFF.h>
#include <CGAL/Polygon_mesh_processing/border.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/repair_self_intersections.h>
#include <CGAL/Polygon_mesh_processing/stitch_borders.h>
#include <CGAL/Polygon_mesh_processing/triangulate_faces.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Surface_mesh.h>

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point3 = Kernel::Point_3;
using Mesh = CGAL::Surface_mesh<Point3>;
namespace PMP = CGAL::Polygon_mesh_processing;

}  // namespace

int runCgalPipeline(const std::string& in, const std::string& out) {
    std::vector<Point3> points;
    std::vector<std::vector<std::size_t>> polygons;
    if (!CGAL::IO::read_polygon_soup(in, points, polygons)) return 1;
    PMP::repair_polygon_soup(points, polygons);
    // Points may be duplicated here to split non-manifold spots, which makes the conversion to a
    // mesh below possible.
    PMP::orient_polygon_soup(points, polygons);
    Mesh mesh;
    PMP::polygon_soup_to_polygon_mesh(points, polygons, mesh);
    PMP::triangulate_faces(mesh);
    PMP::stitch_borders(mesh);
    PMP::keep_largest_connected_components(mesh, 1);
    // Removal only marks elements as deleted; this compacts the arrays and renumbers them, so it
    // must come before halfedges are stored in `borders`.
    mesh.collect_garbage();

    std::vector<Mesh::Halfedge_index> borders;
    // Gives one halfedge per boundary loop, gathered up front because filling changes the mesh.
    PMP::extract_boundary_cycles(mesh, std::back_inserter(borders));
    for (Mesh::Halfedge_index h : borders) {
        std::vector<Mesh::Face_index> faces;
        std::vector<Mesh::Vertex_index> vertices;
        PMP::triangulate_refine_and_fair_hole(mesh, h, std::back_inserter(faces), std::back_inserter(vertices));
    }
    PMP::experimental::remove_self_intersections(mesh);
    mesh.collect_garbage();
    // The orientation test needs a closed mesh, so `is_closed` must stay first.
    if (CGAL::is_closed(mesh) && !PMP::is_outward_oriented(mesh)) PMP::reverse_face_orientations(mesh);
    return CGAL::IO::write_OFF(out, mesh) ? 0 : 1;
}
