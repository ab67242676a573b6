// Writes a defective sphere as OFF: a cube of n x n cells per side projected
// on the unit sphere (12 n^2 triangles before the holes), every vertex moved
// in or out by up to a tenth of a cell, `holes` round holes of 2 to 6 cells
// at random places, and `pushed` vertices moved out by 3% of the radius.
// The same arguments give the same file.
//
//   defective_sphere <n> <out.off> [holes 20] [pushed 300] [seed 1]

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "../common/cube_grid.h"

namespace {

struct Vec {
    double x, y, z;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: defective_sphere <n> <out.off> [holes] [pushed] [seed]\n");
        return 2;
    }
    const int n = std::atoi(argv[1]);
    const int holes = argc > 3 ? std::atoi(argv[3]) : 20;
    const int pushed = argc > 4 ? std::atoi(argv[4]) : 300;
    const unsigned seed = argc > 5 ? unsigned(std::atoi(argv[5])) : 1u;
    if (n < 2 || n > 4000) {
        std::fprintf(stderr, "defective_sphere: n must lie in 2 .. 4000\n");
        return 2;
    }
    std::mt19937_64 gen(seed);
    const double cell = 2.0 / n;  // of the cube; on the sphere a little less

    // grid vertices of the cube surface, each once: (n+1)^3 - (n-1)^3 of them
    const int side = n + 1;
    std::vector<int> id(std::size_t(side) * side * side, -1);
    std::vector<Vec> pts;
    std::uniform_real_distribution<double> wobble(-0.1 * cell, 0.1 * cell);
    auto vertex = [&](int i, int j, int k) {
        int& slot = id[(std::size_t(i) * side + j) * side + k];
        if (slot >= 0) return slot;
        const Vec p{cell * i - 1, cell * j - 1, cell * k - 1};
        const double len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        const double r = 1 + wobble(gen);
        pts.push_back({p.x / len * r, p.y / len * r, p.z / len * r});
        return slot = int(pts.size()) - 1;
    };
    std::vector<std::array<int, 3>> faces = trimend::bench::cubeGridFaces(n, vertex);

    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> holeSize(2 * cell, 6 * cell);
    std::vector<Vec> centres;
    std::vector<double> radii;
    for (int h = 0; h < holes; ++h) {
        Vec c{normal(gen), normal(gen), normal(gen)};
        const double len = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
        centres.push_back({c.x / len, c.y / len, c.z / len});
        radii.push_back(holeSize(gen));
    }
    std::vector<std::array<int, 3>> kept;
    kept.reserve(faces.size());
    for (const auto& f : faces) {
        Vec c{0, 0, 0};
        for (int k : f)
            c = {c.x + pts[std::size_t(k)].x / 3, c.y + pts[std::size_t(k)].y / 3, c.z + pts[std::size_t(k)].z / 3};
        bool cut = false;
        for (std::size_t h = 0; h < centres.size() && !cut; ++h) {
            const double dx = c.x - centres[h].x, dy = c.y - centres[h].y, dz = c.z - centres[h].z;
            cut = dx * dx + dy * dy + dz * dz < radii[h] * radii[h];
        }
        if (!cut) kept.push_back(f);
    }

    std::uniform_int_distribution<std::size_t> pick(0, pts.size() - 1);
    for (int k = 0; k < pushed; ++k) {
        Vec& p = pts[pick(gen)];
        p = {p.x * 1.03, p.y * 1.03, p.z * 1.03};
    }

    // vertices inside the holes are left out
    std::vector<int> renumber(pts.size(), -1);
    std::vector<Vec> used;
    for (auto& f : kept)
        for (int& k : f) {
            int& to = renumber[std::size_t(k)];
            if (to < 0) {
                to = int(used.size());
                used.push_back(pts[std::size_t(k)]);
            }
            k = to;
        }

    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    std::fprintf(out, "OFF\n%zu %zu 0\n", used.size(), kept.size());
    for (const Vec& p : used) std::fprintf(out, "%.7f %.7f %.7f\n", p.x, p.y, p.z);
    for (const auto& f : kept) std::fprintf(out, "3 %d %d %d\n", f[0], f[1], f[2]);
    return std::fclose(out) == 0 ? 0 : 1;
}
