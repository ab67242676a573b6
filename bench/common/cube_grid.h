#pragma once
// Faces of the generated test spheres: the surface of the cube [0, n]^3 as
// an n x n grid per side, two triangles a cell, oriented outwards.

#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace trimend::bench {

/// `vertex(i, j, k)` gives the index of grid point (i, j, k); it is called
/// side by side, cell by cell, in the same order on every run, so generators
/// that number or move points as they are first met stay reproducible.
template <class VertexOf>
std::vector<std::array<int, 3>> cubeGridFaces(int n, VertexOf&& vertex) {
    std::vector<std::array<int, 3>> faces;
    faces.reserve(std::size_t(12) * std::size_t(n) * std::size_t(n));
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
            for (int a = 0; a < n; ++a)
                for (int b = 0; b < n; ++b) {
                    auto at = [&](int u, int v) {
                        int c[3];
                        c[axis] = side * n;
                        c[(axis + 1) % 3] = u;
                        c[(axis + 2) % 3] = v;
                        return vertex(c[0], c[1], c[2]);
                    };
                    int q[4] = {at(a, b), at(a + 1, b), at(a + 1, b + 1), at(a, b + 1)};
                    if (side == 0) std::swap(q[1], q[3]);  // outwards on both sides
                    faces.push_back({q[0], q[1], q[2]});
                    faces.push_back({q[0], q[2], q[3]});
                }
    return faces;
}

/// The grid projected onto a bumpy sphere (radius 1 ± 0.05): appends its
/// points to `pts` (P has members x, y, z) in the order they are first met
/// and returns its 12·n² faces.
template <class P>
std::vector<std::array<int, 3>> bumpySphereGrid(int n, std::vector<P>& pts) {
    std::map<std::tuple<int, int, int>, int> index;
    auto vertex = [&](int i, int j, int k) {
        auto key = std::make_tuple(i, j, k);
        auto it = index.find(key);
        if (it != index.end()) return it->second;
        const double x = 2.0 * i / n - 1, y = 2.0 * j / n - 1, z = 2.0 * k / n - 1;
        const double len = std::sqrt(x * x + y * y + z * z);
        const double r = 1 + 0.05 * std::sin(5 * x / len) * std::sin(5 * y / len) * std::sin(5 * z / len);
        pts.push_back({x / len * r, y / len * r, z / len * r});
        return index[key] = int(pts.size()) - 1;
    };
    return cubeGridFaces(n, vertex);
}

}  // namespace trimend::bench
