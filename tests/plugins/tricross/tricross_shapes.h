// Meshes built in code for the tests and benchmarks of tricross.
#pragma once

#include "zel/matrix.h"

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace tricross_shapes {

struct Mesh {
    zel::MatrixXd V;
    zel::MatrixXi F;
};

// Each inner list must hold at least three entries, and only the first three are copied. Indices
// are not range-checked, so a face may name a vertex that does not exist, as the rejection tests
// need.
inline Mesh make_mesh(const std::vector<std::vector<double>>& v, const std::vector<std::vector<int>>& f) {
    Mesh m;
    m.V.resize(Eigen::Index(v.size()), 3);
    m.F.resize(Eigen::Index(f.size()), 3);
    for (std::size_t i = 0; i < v.size(); ++i)
        for (int k = 0; k < 3; ++k) m.V(Eigen::Index(i), k) = v[i][std::size_t(k)];
    for (std::size_t i = 0; i < f.size(); ++i)
        for (int k = 0; k < 3; ++k) m.F(Eigen::Index(i), k) = f[i][std::size_t(k)];
    return m;
}

/// b's vertices and faces appended to a's.
inline Mesh join(const Mesh& a, const Mesh& b) {
    Mesh m;
    m.V.resize(a.V.rows() + b.V.rows(), 3);
    m.V << a.V, b.V;
    m.F.resize(a.F.rows() + b.F.rows(), 3);
    // b's indices move past a's vertices: with three vertices in a, b's face 0 1 2 becomes 3 4 5.
    // Vertices at equal positions stay separate rows.
    m.F << a.F, (b.F.array() + std::int32_t(a.V.rows())).matrix();
    return m;
}

/// Closed latitude/longitude sphere with 2 * nlon * (nlat - 1) faces, outward.
inline Mesh uv_sphere(int nlat, int nlon, double cx, double cy, double cz, double r) {
    Mesh m;
    // Two poles plus nlat - 1 rings: nlat 8 and nlon 12 give 2 + 7 * 12 = 86 vertices and 168
    // faces. A closed surface needs nlat of at least 2 and nlon of at least 3.
    const int nv = 2 + (nlat - 1) * nlon;
    m.V.resize(nv, 3);
    m.V.row(0) << cx, cy, cz + r;
    m.V.row(nv - 1) << cx, cy, cz - r;
    const double pi = 3.14159265358979323846;
    for (int i = 1; i < nlat; ++i)
        for (int j = 0; j < nlon; ++j) {
            const double th = pi * i / nlat, ph = 2 * pi * j / nlon;
            m.V.row(1 + (i - 1) * nlon + j) << cx + r * std::sin(th) * std::cos(ph),
                cy + r * std::sin(th) * std::sin(ph), cz + r * std::cos(th);
        }
    // The column wraps, so with nlon 12 ring(1, 12) is row 1 again; unwrapped it would be row 13,
    // the start of ring 2.
    auto ring = [&](int i, int j) { return 1 + (i - 1) * nlon + (j % nlon); };
    std::vector<std::vector<int>> f;
    for (int j = 0; j < nlon; ++j) {
        f.push_back({0, ring(1, j), ring(1, j + 1)});
        // The order of j and j + 1 is reversed against the top cap, so that this cap faces down
        // and outward.
        f.push_back({nv - 1, ring(nlat - 1, j + 1), ring(nlat - 1, j)});
    }
    for (int i = 1; i + 1 < nlat; ++i)
        for (int j = 0; j < nlon; ++j) {
            f.push_back({ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)});
            f.push_back({ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
        }
    m.F.resize(Eigen::Index(f.size()), 3);
    for (std::size_t k = 0; k < f.size(); ++k) m.F.row(Eigen::Index(k)) << f[k][0], f[k][1], f[k][2];
    return m;
}

/// Flat n x n grid of unit squares in z = 0, turned by `angle` and shifted.
inline Mesh flat_grid(int n, double angle, double dx, double dy) {
    Mesh m;
    m.V.resize((n + 1) * (n + 1), 3);
    const double c = std::cos(angle), s = std::sin(angle);
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) m.V.row(i * (n + 1) + j) << c * i - s * j + dx, s * i + c * j + dy, 0.0;
    m.F.resize(2 * n * n, 3);
    int k = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // a is grid point (i, j) and b is (i + 1, j); both triangles share the diagonal from a
            // to b + 1 and wind counter-clockwise, so their normals point to +z.
            const int a = i * (n + 1) + j, b = a + n + 1;
            m.F.row(k++) << a, b, b + 1;
            m.F.row(k++) << a, b + 1, a + 1;
        }
    return m;
}

/// Two overlapping flat grids in one plane: every face overlaps several others.
inline Mesh coplanar_grids(int n) { return join(flat_grid(n, 0.0, 0.0, 0.0), flat_grid(n, 0.13, 0.31, 0.22)); }

/// Reads a triangle-only OFF file; empty mesh when it cannot.
inline Mesh read_off(const std::string& path) {
    Mesh m;
    std::ifstream in(path);
    std::string magic;
    int nv = 0, nf = 0, ne = 0;
    if (!(in >> magic >> nv >> nf >> ne) || magic != "OFF") return m;
    m.V.resize(nv, 3);
    m.F.resize(nf, 3);
    for (int i = 0; i < nv; ++i) in >> m.V(i, 0) >> m.V(i, 1) >> m.V(i, 2);
    for (int i = 0; i < nf; ++i) {
        int k = 0;
        in >> k >> m.F(i, 0) >> m.F(i, 1) >> m.F(i, 2);
    }
    // A failed read leaves the stream failed, so this one test after both loops catches a short or
    // garbled file, and a half-filled mesh is not returned.
    if (!in) return Mesh();
    return m;
}

}  // namespace tricross_shapes
