// Default repair of a defective sphere against a process that only reads the
// same file with CGAL's read_polygon_soup: the repair's cost measured in
// units of reading. Every run is a child process; the pairs run in rotating
// order and the medians are compared.
//
//   cleaning_bench [--trimend <exe>]... [--runs <k>] [--sizes n,n,...] [--threads <t>] [--keep <dir>]
//
// Several --trimend binaries (say a build of the previous tree and this one)
// take turns with the reader in each round.
//   (internal) cleaning_bench --generate <n> <file> | --read-soup <file>
//
// n is the cells per cube side: the sphere has 12·n² triangles before the
// holes, about 3% fewer after them (n = 80: 74k, 332: 1.28M, 648: 4.87M).

#include <stdlib.h>
#include <unistd.h>

#include <CGAL/IO/polygon_soup_io.h>
#include <CGAL/Simple_cartesian.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../common/cube_grid.h"
#include "../common/run_child.h"
#include "../common/median.h"

namespace fs = std::filesystem;

namespace {

using Child = bench::ChildRun;

Child runChild(const std::vector<std::string>& args, const fs::path& dir) { return bench::runChild(args, dir.c_str()); }

struct Vec {
    double x, y, z;
};

/// A bumpy sphere from a cube of n×n cells per side, every vertex jittered
/// by a tenth of a cell, 20 holes of random size, and 300 vertices pushed by
/// 3% of the radius in random directions (their triangles fold through
/// their neighbours). Fixed seed: the same n gives the same file.
void writeDefectiveSphere(const fs::path& path, int n) {
    std::mt19937 gen(20261224u);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<Vec> pts;
    std::vector<std::array<int, 3>> faces = trimend::bench::bumpySphereGrid(n, pts);
    const double cell = 2.0 / n;
    for (Vec& p : pts) p = {p.x + 0.1 * cell * unit(gen), p.y + 0.1 * cell * unit(gen), p.z + 0.1 * cell * unit(gen)};

    // holes: 20 random centres on the unit sphere, radii 0.02 to 0.12
    std::vector<Vec> centres;
    std::vector<double> radii;
    for (int h = 0; h < 20; ++h) {
        Vec c{unit(gen), unit(gen), unit(gen)};
        const double l = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z) + 1e-12;
        centres.push_back({c.x / l, c.y / l, c.z / l});
        radii.push_back(0.02 + 0.1 * (unit(gen) + 1) / 2);
    }
    std::vector<std::array<int, 3>> kept;
    for (const auto& f : faces) {
        Vec c{0, 0, 0};
        for (int k : f) c = {c.x + pts[k].x / 3, c.y + pts[k].y / 3, c.z + pts[k].z / 3};
        bool cut = false;
        for (std::size_t h = 0; h < centres.size(); ++h) {
            const double dx = c.x - centres[h].x, dy = c.y - centres[h].y, dz = c.z - centres[h].z;
            cut = cut || dx * dx + dy * dy + dz * dz < radii[h] * radii[h];
        }
        if (!cut) kept.push_back(f);
    }
    std::uniform_int_distribution<int> pick(0, int(pts.size()) - 1);
    for (int k = 0; k < 300; ++k) {
        Vec& p = pts[std::size_t(pick(gen))];
        Vec d{unit(gen), unit(gen), unit(gen)};
        const double l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) + 1e-12;
        p = {p.x + 0.03 * d.x / l, p.y + 0.03 * d.y / l, p.z + 0.03 * d.z / l};
    }

    std::FILE* out = std::fopen(path.c_str(), "w");
    std::fprintf(out, "OFF\n%zu %zu 0\n", pts.size(), kept.size());
    for (const Vec& p : pts) std::fprintf(out, "%.7f %.7f %.7f\n", p.x, p.y, p.z);
    for (const auto& f : kept) std::fprintf(out, "3 %d %d %d\n", f[0], f[1], f[2]);
    std::fclose(out);
}

int readSoup(const char* file) {
    std::vector<CGAL::Simple_cartesian<double>::Point_3> points;
    std::vector<std::vector<std::size_t>> polygons;
    if (!CGAL::IO::read_polygon_soup(file, points, polygons)) return 1;
    std::printf("%zu %zu\n", points.size(), polygons.size());
    return 0;
}

std::string loadAverage() {
    double l[3] = {0, 0, 0};
    if (getloadavg(l, 3) != 3) return "?";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--generate") == 0) {
        writeDefectiveSphere(argv[3], std::atoi(argv[2]));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--read-soup") == 0) return readSoup(argv[2]);

    std::vector<std::string> binaries;
    int runs = 5;
    std::vector<int> sizes = {80, 332};
    std::string threads;
    fs::path keep;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--trimend" && i + 1 < argc) binaries.push_back(argv[++i]);
        else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (a == "--threads" && i + 1 < argc) threads = argv[++i];
        else if (a == "--keep" && i + 1 < argc) keep = argv[++i];
        else if (a == "--sizes" && i + 1 < argc) {
            sizes.clear();
            std::stringstream s(argv[++i]);
            for (std::string x; std::getline(s, x, ',');) sizes.push_back(std::atoi(x.c_str()));
        } else {
            std::fprintf(stderr,
                         "usage: cleaning_bench [--trimend <exe>]... [--runs <k>] [--sizes n,...] "
                         "[--threads <t>] [--keep <dir>]\n");
            return 2;
        }
    }
    if (binaries.empty()) binaries.push_back(TRIMEND_EXE);
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path dir = keep.empty() ? fs::temp_directory_path() / ("cleaning_bench." + std::to_string(getpid()))
                                      : keep;
    fs::create_directories(dir);

    std::printf("runs per pair: %d; threads: %s; cores: %ld\n", runs, threads.empty() ? "default" : threads.c_str(),
                sysconf(_SC_NPROCESSORS_ONLN));
    for (std::size_t b = 0; b < binaries.size(); ++b) std::printf("trimend %zu: %s\n", b + 1, binaries[b].c_str());
    std::printf("| n | triangles | read_polygon_soup s |");
    for (std::size_t b = 0; b < binaries.size(); ++b)
        std::printf(" repair %zu s | ratio %zu | MB %zu |", b + 1, b + 1, b + 1);
    std::printf(" load before | load after |\n|---:|---:|---:|");
    for (std::size_t b = 0; b < binaries.size(); ++b) std::printf("---:|---:|---:|");
    std::printf("---|---|\n");
    for (int n : sizes) {
        const fs::path in = dir / ("defective-" + std::to_string(n) + ".off");
        if (!fs::exists(in)) writeDefectiveSphere(in, n);
        long triangles = 0;
        {
            std::FILE* f = std::fopen(in.c_str(), "r");
            long nv = 0;
            if (f && std::fscanf(f, "OFF %ld %ld", &nv, &triangles) != 2) triangles = 0;
            if (f) std::fclose(f);
        }
        std::vector<std::vector<std::string>> commands;
        commands.push_back({self.string(), "--read-soup", in.string()});
        for (const std::string& exe : binaries) {
            std::vector<std::string> repair = {exe, in.string(), "-q", "-o", (dir / "out").string()};
            if (!threads.empty()) {
                repair.push_back("--threads");
                repair.push_back(threads);
            }
            commands.push_back(repair);
        }
        runChild(commands[0], dir);  // bring the file into the page cache
        const std::string before = loadAverage();
        std::vector<std::vector<double>> seconds(commands.size()), mb(commands.size());
        for (int r = 0; r < runs; ++r) {
            // each round starts with the next command
            for (std::size_t k = 0; k < commands.size(); ++k) {
                const std::size_t c = (k + std::size_t(r)) % commands.size();
                const Child child = runChild(commands[c], dir);
                seconds[c].push_back(child.seconds);
                mb[c].push_back(child.peakMB);
                if (child.status != 0)
                    std::fprintf(stderr, "%s exited with %d\n", commands[c][0].c_str(), child.status);
            }
        }
        const double read = median(seconds[0]);
        std::printf("| %d | %ld | %.3f |", n, triangles, read);
        for (std::size_t c = 1; c < commands.size(); ++c)
            std::printf(" %.3f | %.2f | %.0f |", median(seconds[c]), median(seconds[c]) / read, median(mb[c]));
        std::printf(" %s | %s |\n", before.c_str(), loadAverage().c_str());
        std::fflush(stdout);
    }
    if (keep.empty()) fs::remove_all(dir);
    return 0;
}
