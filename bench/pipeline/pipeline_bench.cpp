// Default repair of trimend against a CGAL-only pipeline doing the same job,
// on the shared real meshes and on generated damaged meshes of 20 thousand
// to a million triangles. Each run is a child process, so that its peak
// memory is its own; both outputs go through the same checker.
//
//   pipeline_bench [--large] [--timeout <s>] [--keep <dir>]
//   (internal) pipeline_bench --cgal <in> <out> | --check <file> | --generate <n> <file>

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cgal_pipeline.h"
#include "mesh_checker.h"

#include "../common/cube_grid.h"
#include "../common/run_child.h"

namespace fs = std::filesystem;

namespace {

using Child = bench::ChildRun;

Child runChild(const std::vector<std::string>& args, const fs::path& dir, int timeout) {
    return bench::runChild(args, dir.c_str(), timeout);
}

/// Copies a mesh; a leading comment block of an OFF file is left out, since
/// trimend's reader wants the header word first.
void copyMesh(const fs::path& from, const fs::path& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    if (from.extension() != ".off") {
        out << in.rdbuf();
        return;
    }
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (header && (line.empty() || line[0] == '#')) continue;
        header = false;
        out << line << '\n';
    }
}

struct Vec {
    double x, y, z;
};

/// A bumpy sphere from a cube of n×n cells per side (12·n² triangles) with
/// three holes, some vertices pushed sideways far enough to fold their
/// triangles through their neighbours, and a small second shell.
void writeDamagedSphere(const fs::path& path, int n, unsigned seed) {
    std::vector<Vec> pts;
    std::vector<std::array<int, 3>> faces = trimend::bench::bumpySphereGrid(n, pts);

    // holes
    const Vec centres[3] = {{0, 0, 1}, {0.8, 0.6, 0}, {-0.6, -0.6, -0.53}};
    const double radii[3] = {0.3, 0.1, 0.05};
    std::vector<std::array<int, 3>> kept;
    for (const auto& f : faces) {
        Vec c{0, 0, 0};
        for (int k : f) c = {c.x + pts[k].x / 3, c.y + pts[k].y / 3, c.z + pts[k].z / 3};
        bool cut = false;
        for (int h = 0; h < 3; ++h) {
            const double dx = c.x - centres[h].x, dy = c.y - centres[h].y, dz = c.z - centres[h].z;
            cut = cut || dx * dx + dy * dy + dz * dz < radii[h] * radii[h];
        }
        if (!cut) kept.push_back(f);
    }
    // folds: some vertices moved sideways by a few cell widths
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> pick(0, int(pts.size()) - 1);
    std::uniform_real_distribution<double> d(-10.0 / n, 10.0 / n);
    for (int k = 0; k < 30; ++k) {
        Vec& p = pts[std::size_t(pick(gen))];
        p = {p.x + d(gen), p.y + d(gen), p.z + d(gen)};
    }
    // a small far shell: an octahedron
    const int o = int(pts.size());
    for (Vec p : {Vec{3.2, 0, 0}, Vec{2.8, 0, 0}, Vec{3, 0.2, 0}, Vec{3, -0.2, 0}, Vec{3, 0, 0.2}, Vec{3, 0, -0.2}})
        pts.push_back(p);
    const int octahedron[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                  {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    for (const auto& f : octahedron) kept.push_back({o + f[0], o + f[1], o + f[2]});

    std::FILE* out = std::fopen(path.c_str(), "w");
    std::fprintf(out, "OFF\n%zu %zu 0\n", pts.size(), kept.size());
    for (const Vec& p : pts) std::fprintf(out, "%.7f %.7f %.7f\n", p.x, p.y, p.z);
    for (const auto& f : kept) std::fprintf(out, "3 %d %d %d\n", f[0], f[1], f[2]);
    std::fclose(out);
}

struct Input {
    std::string name;
    fs::path file;
};

/// The checker runs in a child as well: this process must stay small, since
/// a spawned child's peak memory counts this one's at the time of the spawn.
const char* verdict(const Child& c, const fs::path& output, const std::string& self, const fs::path& dir) {
    if (!c.finished) return "timeout";
    if (c.status != 0 && !fs::exists(output)) return "no output";
    const Child check = runChild({self, "--check", output.string()}, dir, 3600);
    return check.finished && check.status == 0 ? "clean" : "defective";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--cgal") == 0) return runCgalPipeline(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0)
        return trimend::test::checkMeshFile(argv[2], 1).clean() ? 0 : 1;
    if (argc == 4 && std::strcmp(argv[1], "--generate") == 0) {
        writeDamagedSphere(argv[3], std::atoi(argv[2]), unsigned(std::atoi(argv[2])));
        return 0;
    }

    bool large = false;
    int timeout = 600;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--large")) large = true;
        else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc) timeout = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc) keep = argv[++i];
    }
    const fs::path dir = keep.empty() ? fs::temp_directory_path() / ("trimend-bench-" + std::to_string(getpid()))
                                      : fs::path(keep);
    fs::create_directories(dir);
    const std::string self = fs::canonical("/proc/self/exe").string();

    std::vector<Input> inputs;
    for (const char* m : {"bunny.off", "tetrahedron.off", "cube-shuffled.off", "mech-holes-shark.off", "blobby_3cc.off",
                          "double-torus-example.off", "cow.off", "sphere.stl"}) {
        copyMesh(fs::path(TRIMEND_TEST_DATA) / m, dir / m);
        inputs.push_back({m, dir / m});
    }
    std::vector<int> sizes = {41, 91, 204};  // about 20k, 100k, 500k triangles
    if (large) sizes.push_back(289);         // about 1M
    for (int n : sizes) {
        const std::string name = "damaged-" + std::to_string(12 * n * n / 1000) + "k.off";
        runChild({self, "--generate", std::to_string(n), (dir / name).string()}, dir, 3600);
        inputs.push_back({name, dir / name});
    }

    std::printf("%u hardware threads; both pipelines run single-threaded, one after the other.\n",
                std::thread::hardware_concurrency());
    std::printf(
        "| input | trimend s | CGAL s | CGAL/trimend | trimend MB | CGAL MB | trimend output | CGAL output |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---|---|\n");
    int ours = 0, theirs = 0;
    for (const Input& in : inputs) {
        const fs::path stem = in.file.stem();
        const fs::path ourOut = dir / (stem.string() + "_fixed.off");
        const fs::path cgalOut = dir / (stem.string() + "_cgal.off");
        fs::remove(ourOut);
        fs::remove(cgalOut);
        const Child a = runChild({TRIMEND_EXE, in.file.string(), "-q"}, dir, timeout);
        const Child b = runChild({self, "--cgal", in.file.string(), cgalOut.string()}, dir, timeout);
        const char* va = verdict(a, ourOut, self, dir);
        const char* vb = verdict(b, cgalOut, self, dir);
        ours += !std::strcmp(va, "clean");
        theirs += !std::strcmp(vb, "clean");
        std::printf("| %s | %.3f | %.3f | %.2f | %.1f | %.1f | %s | %s |\n", in.name.c_str(), a.seconds, b.seconds,
                    b.seconds / a.seconds, a.peakMB, b.peakMB, va, vb);
        std::fflush(stdout);
    }
    std::printf("\nclean outputs: trimend %d of %zu, CGAL %d of %zu\n", ours, inputs.size(), theirs, inputs.size());
    if (keep.empty()) fs::remove_all(dir);
    return 0;
}
