#pragma once
// The closed test mesh of the winding-number benches: a bumpy torus.

#include <algorithm>
#include <cmath>

namespace trimend::bench {

/// A bumpy torus of about `triangles` triangles: closed, outward, genus 1,
/// nu x nv quads split in two. `V` and `F` are matrices with resize(rows,
/// cols), (i, j) access and row(k) << a, b, c.
template <class Points, class Faces>
// NOLINTNEXTLINE(readability-identifier-naming): shared by the plug-in benches, named in either style
void bumpyTorus(int triangles, Points& V, Faces& F) {
    const double pi = 3.14159265358979323846;
    const int nv = std::max(8, int(std::sqrt(triangles / 2.0 / 1.25)));
    const int nu = std::max(8, triangles / 2 / nv);
    V.resize(nu * nv, 3);
    F.resize(2 * nu * nv, 3);
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const double u = 2 * pi * i / nu, v = 2 * pi * j / nv;
            const double r = 0.35 + 0.04 * std::sin(7 * u) * std::cos(5 * v);
            const int k = i * nv + j;
            V(k, 0) = (1 + r * std::cos(v)) * std::cos(u);
            V(k, 1) = (1 + r * std::cos(v)) * std::sin(u);
            V(k, 2) = r * std::sin(v);
            const int a = k, b = ((i + 1) % nu) * nv + j, c = ((i + 1) % nu) * nv + (j + 1) % nv,
                      d = i * nv + (j + 1) % nv;
            F.row(2 * k) << a, b, c;
            F.row(2 * k + 1) << a, c, d;
        }
}

}  // namespace trimend::bench
