/*
 * Builds the test meshes from formulas, from other meshes or from an OFF file, and supplies query
 * points and reference sums for them. Faces stay 0-based with outward winding in the generated
 * shapes, and join and soup keep the winding they are given. direct_sums passes the column-major
 * blocks straight to the solid-angle kernel.
 */
#include "wrapcount_meshes.h"

#include "wrapcount/angle_sums.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#ifndef WRAPCOUNT_TEST_DATA
// Relative to the working directory, so without a definition from the build the tests must be
// started where tests/data can be found.
#define WRAPCOUNT_TEST_DATA "tests/data"
#endif

namespace wrapcount_test {

// The bits of a corner's number choose its coordinates: 4 for x, 2 for y, 1 for z. Corner 6 is
// (hi, hi, lo), and the first face {0, 6, 4} lies in z = lo with its normal along -z. Renumbering
// corners therefore means rewriting the face table.
Mesh cube(double lo, double hi) {
    Mesh m;
    m.V.resize(8, 3);
    for (int k = 0; k < 8; ++k) {
        m.V(k, 0) = (k & 4) ? hi : lo;
        m.V(k, 1) = (k & 2) ? hi : lo;
        m.V(k, 2) = (k & 1) ? hi : lo;
    }
    const int faces[12][3] = {{0, 6, 4}, {0, 2, 6}, {0, 3, 2}, {0, 1, 3}, {2, 7, 6}, {2, 3, 7},
                              {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1}, {1, 5, 7}, {1, 7, 3}};
    m.F.resize(12, 3);
    for (int i = 0; i < 12; ++i)
        for (int t = 0; t < 3; ++t) m.F(i, t) = faces[i][t];
    return m;
}

Mesh icosphere(int levels) {
    const double g = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<Eigen::Vector3d> P = {{-1, g, 0},  {1, g, 0},  {-1, -g, 0}, {1, -g, 0}, {0, -1, g},  {0, 1, g},
                                      {0, -1, -g}, {0, 1, -g}, {g, 0, -1},  {g, 0, 1},  {-g, 0, -1}, {-g, 0, 1}};
    std::vector<std::array<int, 3>> T = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                         {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                         {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                         {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    for (auto& p : P) p.normalize();
    for (int l = 0; l < levels; ++l) {
        // Remembers the midpoint of each edge within one level, so the two triangles sharing an
        // edge get the same vertex and the surface stays closed. One level turns 12 vertices into
        // 42, one more for each of the 30 edges.
        std::map<std::pair<int, int>, int> mid;
        auto middle = [&](int a, int b) {
            // Sorting the ends makes (a, b) and (b, a) one key; neighbouring triangles run along
            // their common edge in opposite directions.
            const auto key = std::minmax(a, b);
            auto it = mid.find(key);
            if (it != mid.end()) return it->second;
            P.push_back((P[std::size_t(a)] + P[std::size_t(b)]).normalized());
            return mid[key] = int(P.size()) - 1;
        };
        std::vector<std::array<int, 3>> next;
        for (const auto& t : T) {
            // a, b and c lie on the edges 0-1, 1-2 and 2-0. The four triangles below list their
            // corners in the parent's direction, which keeps them outward.
            const int a = middle(t[0], t[1]), b = middle(t[1], t[2]), c = middle(t[2], t[0]);
            next.push_back({t[0], a, c});
            next.push_back({t[1], b, a});
            next.push_back({t[2], c, b});
            next.push_back({a, b, c});
        }
        T = std::move(next);
    }
    Mesh m;
    m.V.resize(Eigen::Index(P.size()), 3);
    for (std::size_t i = 0; i < P.size(); ++i) m.V.row(Eigen::Index(i)) = P[i].transpose();
    m.F.resize(Eigen::Index(T.size()), 3);
    for (std::size_t i = 0; i < T.size(); ++i)
        for (int t = 0; t < 3; ++t) m.F(Eigen::Index(i), t) = T[i][std::size_t(t)];
    return m;
}

// Vertices are stacked without merging. For two cubes, index 0 of the second becomes 8.
Mesh join(const Mesh& a, const Mesh& b) {
    Mesh m;
    m.V.resize(a.V.rows() + b.V.rows(), 3);
    m.V << a.V, b.V;
    m.F.resize(a.F.rows() + b.F.rows(), 3);
    m.F << a.F, (b.F.array() + std::int32_t(a.V.rows())).matrix();
    return m;
}

// Triangle i owns rows 3i to 3i + 2, so a cube grows from 8 vertices to 36 and no connectivity is
// left in the indices.
Mesh soup(const Mesh& m) {
    Mesh s;
    s.V.resize(3 * m.F.rows(), 3);
    s.F.resize(m.F.rows(), 3);
    for (Eigen::Index i = 0; i < m.F.rows(); ++i)
        for (int t = 0; t < 3; ++t) {
            s.V.row(3 * i + t) = m.V.row(m.F(i, t));
            s.F(i, t) = std::int32_t(3 * i + t);
        }
    return s;
}

Mesh load_off(const std::string& name) {
    std::ifstream in(std::string(WRAPCOUNT_TEST_DATA) + "/" + name);
    std::string magic;
    int nv = 0, nf = 0, ne = 0;
    if (!(in >> magic >> nv >> nf >> ne) || magic != "OFF") throw std::runtime_error("cannot read " + name);
    Mesh m;
    m.V.resize(nv, 3);
    for (int i = 0; i < nv; ++i) in >> m.V(i, 0) >> m.V(i, 1) >> m.V(i, 2);
    m.F.resize(nf, 3);
    for (int i = 0; i < nf; ++i) {
        int n = 0;
        in >> n >> m.F(i, 0) >> m.F(i, 1) >> m.F(i, 2);
        // Must stop here: a quad's fourth index would still be unread and would be taken as the
        // next face's corner count.
        if (n != 3) throw std::runtime_error(name + ": not a triangle mesh");
    }
    // Catches failed reads that left no wrong count behind, such as a last face cut off after its
    // 3.
    if (!in) throw std::runtime_error("truncated " + name);
    return m;
}

// Fills column by column, x of every point before any y, so changing n changes the points
// themselves and not just how many there are.
zel::MatrixXd random_points(int n, double lo, double hi, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    zel::MatrixXd O(n, 3);
    for (Eigen::Index i = 0; i < O.size(); ++i) O.data()[i] = u(gen);
    return O;
}

Eigen::VectorXd direct_sums(const Mesh& m, const zel::MatrixXd& O) {
    Eigen::VectorXd W(O.rows());
    wrapcount::solid_angle_sum(m.V.data(), int(m.V.rows()), m.F.data(), int(m.F.rows()), O.data(), int(O.rows()),
                               W.data());
    return W;
}

}  // namespace wrapcount_test
