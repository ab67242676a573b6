// The reading peer: a process that only reads a file as a polygon soup with
// CGAL and prints its size (the triangles its polygons make when fanned), so
// the read cannot be optimised away.
//
//   cgal_read_soup <file>

#include <cstdio>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/IO/polygon_soup_io.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cgal_read_soup <file>\n");
        return 2;
    }
    std::vector<CGAL::Epick::Point_3> points;
    std::vector<std::vector<std::size_t>> polygons;
    if (!CGAL::IO::read_polygon_soup(argv[1], points, polygons)) return 1;
    std::size_t triangles = 0;
    for (const auto& p : polygons) triangles += p.size() > 2 ? p.size() - 2 : 0;
    std::printf("%zu points, %zu polygons, %zu triangles\n", points.size(), polygons.size(), triangles);
    return 0;
}
