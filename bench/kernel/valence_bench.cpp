// One vertex of very high valence: a convex polygon of n corners on a circle,
// written as one OFF face and split into a fan around its first corner.
//
// For each n it times, in this process: loading the file, rebuilding the
// mesh from its faces in triangle-list order (what the pipeline does to give
// back the mesh as it was before a failed cleaning), the walks around the hub
// vertex, and filling the hole with refinement and fairing (the default run's
// hole step); then the whole default `trimend` run on the file, as a child
// process, and the same run on a ring that leaves a hole of the same n
// corners open without any corner of high valence (what the hole filling
// costs by itself). Every figure is the median of `reps` runs.
//
//   valence_bench [--no-run] [reps] [n ...]      defaults: 3  10000 40000 200000

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/triangulation.h"
#include "repair/holes.h"
#include "../common/median.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void writePolygon(const std::string& path, int n) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fprintf(f, "OFF\n%d 1 0\n", n);
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        std::fprintf(f, "%.17g %.17g 0\n", std::cos(a), std::sin(a));
    }
    std::fprintf(f, "%d", n);
    for (int i = 0; i < n; ++i) std::fprintf(f, " %d", i);
    std::fprintf(f, "\n");
    std::fclose(f);
}

/// The same circular hole of n corners without a corner of high valence: a
/// flat ring out to a circle of 64 corners, closed below by a short tube and
/// a 64-gon, so only the inner circle is open.
void writeRing(const std::string& path, int n) {
    const int m = 64;
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::vector<std::array<int, 3>> faces;
    // Strip between the circles, merged by angle; the outer corners sit
    // half a step off so no two angles tie.
    auto inner = [&](int k) { return 2 * M_PI * k / n; };
    auto outer = [&](int k) { return 2 * M_PI * (k - 0.5) / m; };
    int i = 0, j = 0;
    while (i < n || j < m) {
        if (j < m && (i >= n || outer(j + 1) < inner(i + 1))) {
            faces.push_back({i % n, n + j % m, n + (j + m - 1) % m});
            ++j;
        } else {
            faces.push_back({i % n, (i + 1) % n, n + (j + m - 1) % m});
            ++i;
        }
    }
    for (int k = 0; k < m; ++k) {
        const int a = n + k, b = n + (k + 1) % m, c = n + m + k, d = n + m + (k + 1) % m;
        faces.push_back({a, b, d});
        faces.push_back({a, d, c});
    }
    std::fprintf(f, "OFF\n%d %d 0\n", n + 2 * m, int(faces.size()) + 1);
    for (int k = 0; k < n; ++k) std::fprintf(f, "%.17g %.17g 0\n", std::cos(inner(k)), std::sin(inner(k)));
    for (int z = 0; z > -2; --z)
        for (int k = 0; k < m; ++k) {
            const double a = 2 * M_PI * (k + 0.5) / m;
            std::fprintf(f, "%.17g %.17g %d\n", 2 * std::cos(a), 2 * std::sin(a), z);
        }
    for (const auto& t : faces) std::fprintf(f, "3 %d %d %d\n", t[0], t[1], t[2]);
    std::fprintf(f, "%d", m);
    for (int k = m; k-- > 0;) std::fprintf(f, " %d", n + m + k);
    std::fprintf(f, "\n");
    std::fclose(f);
}

/// Rebuilds `tin` from its own faces, taken in T order, as a reader would.
void rebuildInListOrder(trimend::Triangulation& tin) {
    using namespace trimend;
    std::vector<Point> points;
    std::vector<std::array<int, 3>> faces;
    std::vector<void*> saved;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) {
        saved.push_back(v->info);
        setIndex(v->info, std::intptr_t(points.size()));
        points.push_back(*v);
    }
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        faces.push_back({int(indexOf(t->v1()->info)), int(indexOf(t->v2()->info)), int(indexOf(t->v3()->info))});
    Triangulation fresh;
    for (const Point& p : points) fresh.newVertex(p);
    ExtVertex** ext = fresh.makeExtVertices();
    for (const auto& f : faces) fresh.createIndexedTriangle(ext, f[0], f[1], f[2]);
    fresh.finishLoading(nullptr, int(faces.size()), ext, false);
    std::size_t i = 0;
    for (Vertex* v : elementsOf<Vertex>(tin.V)) v->info = saved[i++];
    if (fresh.T.numels != tin.T.numels) std::fprintf(stderr, "rebuild lost triangles\n");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace trimend;
    bool run = true;
    if (argc > 1 && std::strcmp(argv[1], "--no-run") == 0) {
        run = false;
        --argc;
        ++argv;
    }
    int reps = argc > 1 ? std::atoi(argv[1]) : 3;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 40000, 200000};
    if (reps < 1) reps = 1;

    initKernel(0.0001);
    quiet = true;
    char dirTemplate[] = "/tmp/valence-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::filesystem::path dir = dirTemplate;

    std::printf("%8s %10s %10s %10s %10s %12s %12s\n", "corners", "load", "rebuild", "walks", "fill", "trimend run",
                "ring run");
    for (int n : sizes) {
        const std::string file = (dir / ("polygon" + std::to_string(n) + ".off")).string();
        writePolygon(file, n);
        const std::string ring = (dir / ("ring" + std::to_string(n) + ".off")).string();
        writeRing(ring, n);
        std::vector<double> loadTimes, rebuildTimes, walkTimes, fillTimes, runTimes, ringTimes;
        for (int r = 0; r < reps; ++r) {
            Triangulation tin;
            auto t0 = Clock::now();
            if (load(tin, file.c_str(), true) != kLoaded) return 1;
            auto t1 = Clock::now();
            rebuildInListOrder(tin);
            auto t2 = Clock::now();
            // The hub is the vertex with the most edges; ask it every question once.
            Vertex* hub = nullptr;
            int most = -1;
            for (Vertex* v : elementsOf<Vertex>(tin.V)) {
                const int k = v->valence();
                if (k > most) {
                    most = k;
                    hub = v;
                }
            }
            auto t3 = Clock::now();
            List ve = hub->vertexEdges();
            List vt = hub->vertexTriangles();
            volatile bool b = hub->isOnBoundary();
            volatile Edge* ne = hub->nextBoundaryEdge();
            volatile Edge* pe = hub->prevBoundaryEdge();
            volatile int val = hub->valence();
            (void)b, (void)ne, (void)pe, (void)val;
            auto t4 = Clock::now();
            // the default run's hole step: every loop, refined and faired
            fillHoles(tin, tin.E.numels, true, true);
            auto t4b = Clock::now();
            fillTimes.push_back(seconds(t4, t4b));

            const std::string out = (dir / "out").string();
            const std::string cmd = std::string("'") + TRIMEND_EXE + "' '" + file + "' -q -o '" + out +
                                    "' >/dev/null 2>&1";
            auto t5 = Clock::now();
            const int status = run ? std::system(cmd.c_str()) : 0;
            auto t6 = Clock::now();
            if (status != 0) std::fprintf(stderr, "trimend returned %d\n", status);
            const std::string ringCmd = std::string("'") + TRIMEND_EXE + "' '" + ring + "' -q -o '" + out +
                                        "' >/dev/null 2>&1";
            auto t7 = Clock::now();
            if (run && std::system(ringCmd.c_str()) != 0) std::fprintf(stderr, "trimend failed on the ring\n");
            auto t8 = Clock::now();
            ringTimes.push_back(seconds(t7, t8));

            loadTimes.push_back(seconds(t0, t1));
            rebuildTimes.push_back(seconds(t1, t2));
            walkTimes.push_back(seconds(t3, t4));
            runTimes.push_back(seconds(t5, t6));
        }
        std::printf("%8d %9.3fs %9.3fs %9.4fs %9.3fs %11.3fs %11.3fs\n", n, median(loadTimes), median(rebuildTimes),
                    median(walkTimes), median(fillTimes), median(runTimes), median(ringTimes));
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
