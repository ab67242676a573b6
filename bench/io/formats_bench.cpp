// Reading and writing a generated closed mesh of about a million triangles in
// binary STL, ASCII and binary PLY and OFF: trimend's `load` and writers
// against CGAL's readers and writers on the same files, in the same run.
//
// Every measurement runs in a fresh child process (this program started again
// with --child), so each peak resident size belongs to one operation alone and
// no run profits from the heap another run left behind.
//
//   io_formats_bench [rings sides reps]     defaults: 1000 500 5
//   io_formats_bench --write DIR [rings sides]
//                                 only writes torus.stl, torus.ply and torus.off
//                                 into DIR (for profiling a single reader)
//   io_formats_bench --mesh FILE.off [reps [OTHER_BENCH]]
//                                 only the four loads and CGAL's soup readers,
//                                 on FILE (a plain OFF, e.g. a generated
//                                 sphere) and the same mesh in the other
//                                 formats; with OTHER_BENCH (this program of
//                                 another build) its loads in the same turns

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/IO/OFF.h>
#include <CGAL/IO/PLY.h>
#include <CGAL/IO/STL.h>
#include <CGAL/Surface_mesh.h>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/stl_internal.h"
#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/triangulation.h"

namespace {

using Clock = std::chrono::steady_clock;
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using CgalPoint = Kernel::Point_3;
using CgalMesh = CGAL::Surface_mesh<CgalPoint>;
using Soup = std::vector<std::array<std::size_t, 3>>;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

long peakKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "io_formats_bench: %s\n", what.c_str());
    std::exit(1);
}

// ---------------------------------------------------------------------------
// The mesh: a closed torus of rings x sides quads, each split in two. The
// coordinates are those a six-decimal text file holds, rounded to float, so
// every format carries exactly the same geometry.

struct Torus {
    std::vector<float> xyz;
    std::vector<std::array<int, 3>> faces;
};

Torus makeTorus(int rings, int sides) {
    Torus m;
    m.xyz.reserve(3 * std::size_t(rings) * sides);
    char text[64];
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            double u = 2 * M_PI * i / rings, v = 2 * M_PI * j / sides;
            double r = 2.0 + 0.7 * std::cos(v);
            double p[3] = {r * std::cos(u), r * std::sin(u), 0.7 * std::sin(v)};
            for (double c : p) {
                std::snprintf(text, sizeof text, "%f", c);
                m.xyz.push_back(std::strtof(text, nullptr));
            }
        }
    m.faces.reserve(2 * std::size_t(rings) * sides);
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            int a = i * sides + j, b = ((i + 1) % rings) * sides + j;
            int c = ((i + 1) % rings) * sides + (j + 1) % sides, d = i * sides + (j + 1) % sides;
            m.faces.push_back({a, b, c});
            m.faces.push_back({a, c, d});
        }
    return m;
}

// The OFF file as saveOFF wrote it (plain layout, no comments), so that every
// format carries the vertices and faces in the same order: the cost of
// building the mesh depends on the face order.
Torus readPlainOFF(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) fail("cannot read " + path);
    Torus m;
    int nv = 0, nf = 0, ne = 0;
    if (std::fscanf(f, "OFF %d %d %d", &nv, &nf, &ne) != 3) fail("bad OFF header in " + path);
    m.xyz.resize(3 * std::size_t(nv));
    for (float& c : m.xyz)
        if (std::fscanf(f, "%f", &c) != 1) fail("bad OFF vertex in " + path);
    m.faces.resize(std::size_t(nf));
    for (auto& t : m.faces)
        if (std::fscanf(f, "%*d %d %d %d", &t[0], &t[1], &t[2]) != 3) fail("bad OFF face in " + path);
    std::fclose(f);
    return m;
}

std::FILE* create(const std::string& path, const char* mode) {
    std::FILE* f = std::fopen(path.c_str(), mode);
    if (!f) fail("cannot write " + path);
    return f;
}

void putFloatLE(unsigned char* b, float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int k = 0; k < 4; ++k) b[k] = static_cast<unsigned char>(u >> (8 * k));
}

// 80-byte header, little-endian facet count, 50-byte facet records.
void writeBinarySTL(const Torus& m, const std::string& path) {
    std::FILE* f = create(path, "wb");
    unsigned char header[84] = {};
    // the header is 80 bytes of free text, zero padded: no terminator wanted
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(header, "binary STL of a generated torus", 31);
    std::uint32_t n = std::uint32_t(m.faces.size());
    for (int k = 0; k < 4; ++k) header[80 + k] = static_cast<unsigned char>(n >> (8 * k));
    std::fwrite(header, 1, sizeof header, f);
    unsigned char rec[50] = {};
    for (const auto& t : m.faces) {
        const float* p[3] = {&m.xyz[3 * t[0]], &m.xyz[3 * t[1]], &m.xyz[3 * t[2]]};
        double u[3], v[3];
        for (int k = 0; k < 3; ++k) {
            u[k] = double(p[1][k]) - p[0][k];
            v[k] = double(p[2][k]) - p[0][k];
        }
        double nrm[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
        for (int k = 0; k < 3; ++k) putFloatLE(rec + 4 * k, float(len > 0 ? nrm[k] / len : 0));
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) putFloatLE(rec + 12 + 12 * c + 4 * k, p[c][k]);
        std::fwrite(rec, 1, sizeof rec, f);
    }
    std::fclose(f);
}

void writeAsciiPLY(const Torus& m, const std::string& path) {
    std::FILE* f = create(path, "w");
    std::fprintf(f,
                 "ply\nformat ascii 1.0\ncomment generated torus\nelement vertex %zu\n"
                 "property float x\nproperty float y\nproperty float z\nelement face %zu\n"
                 "property list uchar int vertex_indices\nend_header\n",
                 m.xyz.size() / 3, m.faces.size());
    for (std::size_t i = 0; i < m.xyz.size(); i += 3)
        std::fprintf(f, "%f %f %f\n", m.xyz[i], m.xyz[i + 1], m.xyz[i + 2]);
    for (const auto& t : m.faces) std::fprintf(f, "3 %d %d %d\n", t[0], t[1], t[2]);
    std::fclose(f);
}

// The layout savePLY writes, in the generator's face order (a file saved
// from a loaded mesh would have another order, which changes the build).
void writeBinaryPLY(const Torus& m, const std::string& path) {
    std::FILE* f = create(path, "wb");
    std::fprintf(f,
                 "ply\nformat binary_little_endian 1.0\nelement vertex %zu\n"
                 "property float x\nproperty float y\nproperty float z\nelement face %zu\n"
                 "property list uchar int vertex_indices\nend_header\n",
                 m.xyz.size() / 3, m.faces.size());
    unsigned char b[13];
    for (std::size_t i = 0; i < m.xyz.size(); i += 3) {
        for (int k = 0; k < 3; ++k) putFloatLE(b + 4 * k, m.xyz[i + std::size_t(k)]);
        std::fwrite(b, 1, 12, f);
    }
    for (const auto& t : m.faces) {
        b[0] = 3;
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 4; ++k) b[1 + 4 * c + k] = static_cast<unsigned char>(std::uint32_t(t[c]) >> (8 * k));
        std::fwrite(b, 1, 13, f);
    }
    std::fclose(f);
}

// Builds the mesh through the loader interface, as an indexed reader does.
void buildIndexed(trimend::Triangulation& tin, const Torus& m) {
    for (std::size_t i = 0; i < m.xyz.size(); i += 3) tin.newVertex(m.xyz[i], m.xyz[i + 1], m.xyz[i + 2]);
    trimend::ExtVertex** ext = tin.makeExtVertices();
    for (const auto& t : m.faces) tin.createIndexedTriangle(ext, t[0], t[1], t[2]);
    tin.finishLoading(nullptr, int(m.faces.size()), ext, false);
}

// ---------------------------------------------------------------------------
// Child side: one operation, then "<seconds> <peak KiB> <faces>" on stdout.
// The split children print several "<label> <seconds>" lines instead.

int report(double seconds, long faces) {
    std::printf("%.6f %ld %ld\n", seconds, peakKiB(), faces);
    std::fflush(stdout);
    std::_Exit(0);  // teardown is not part of the operation
}

template <class Read>
int cgalSoup(const std::string& path, Read read) {
    std::vector<CgalPoint> points;
    Soup faces;
    auto t0 = Clock::now();
    if (!read(path, points, faces)) fail("CGAL could not read " + path);
    return report(since(t0), long(faces.size()));
}

template <class Read>
int cgalMesh(const std::string& path, Read read) {
    CgalMesh mesh;
    auto t0 = Clock::now();
    std::ifstream is(path, std::ios::binary);
    if (!read(is, mesh)) fail("CGAL could not read " + path);
    return report(since(t0), long(mesh.number_of_faces()));
}

int child(const std::string& op, const std::string& in, const std::string& out) {
    trimend::initKernel(0.0001);
    trimend::quiet = true;

    if (op == "load") {
        trimend::Triangulation tin;
        auto t0 = Clock::now();
        if (trimend::load(tin, in.c_str(), true) != 0) fail("trimend could not read " + in);
        return report(since(t0), tin.T.numels);
    }
    if (op == "save-off" || op == "save-stl" || op == "save-ply" || op == "save-ply-ascii" || op == "save-obj") {
        trimend::Triangulation tin;
        if (trimend::load(tin, in.c_str(), true) != 0) fail("trimend could not read " + in);
        auto t0 = Clock::now();
        int rc = op == "save-off"         ? trimend::saveOFF(tin, out.c_str())
                 : op == "save-stl"       ? trimend::saveSTL(tin, out.c_str())
                 : op == "save-ply"       ? trimend::savePLY(tin, out.c_str())
                 : op == "save-ply-ascii" ? trimend::savePLY(tin, out.c_str(), true)
                                          : trimend::saveOBJ(tin, out.c_str());
        if (rc != 0) fail("trimend could not write " + out);
        return report(since(t0), tin.T.numels);
    }
    if (op == "cgal-soup-stl")
        return cgalSoup(in, [](const std::string& p, auto& pts, auto& f) { return CGAL::IO::read_STL(p, pts, f); });
    if (op == "cgal-soup-ply")
        return cgalSoup(in, [](const std::string& p, auto& pts, auto& f) { return CGAL::IO::read_PLY(p, pts, f); });
    if (op == "cgal-soup-off")
        return cgalSoup(in, [](const std::string& p, auto& pts, auto& f) { return CGAL::IO::read_OFF(p, pts, f); });
    if (op == "cgal-mesh-ply")
        return cgalMesh(in, [](std::istream& is, CgalMesh& m) { return CGAL::IO::read_PLY(is, m); });
    if (op == "cgal-mesh-off")
        return cgalMesh(in, [](std::istream& is, CgalMesh& m) { return CGAL::IO::read_OFF(is, m); });
    if (op == "cgal-write-ply") {
        std::vector<CgalPoint> points;
        Soup faces;
        if (!CGAL::IO::read_OFF(in, points, faces)) fail("CGAL could not read " + in);
        auto t0 = Clock::now();
        if (!CGAL::IO::write_PLY(out, points, faces, CGAL::parameters::use_binary_mode(true)))
            fail("CGAL could not write " + out);
        return report(since(t0), long(faces.size()));
    }
    if (op == "cgal-write-off" || op == "cgal-write-stl") {
        std::vector<CgalPoint> points;
        Soup faces;
        if (!CGAL::IO::read_OFF(in, points, faces)) fail("CGAL could not read " + in);
        auto t0 = Clock::now();
        bool ok = op == "cgal-write-off"
                      ? CGAL::IO::write_OFF(out, points, faces)
                      : CGAL::IO::write_STL(out, points, faces, CGAL::parameters::use_binary_mode(false));
        if (!ok) fail("CGAL could not write " + out);
        return report(since(t0), long(faces.size()));
    }
    if (op == "split-indexed") {
        // What an indexed reader spends beyond parsing: mesh building with
        // the loading repairs, then updateCounts (part of `load`).
        Torus m = readPlainOFF(in);
        trimend::Triangulation tin;
        auto t0 = Clock::now();
        buildIndexed(tin, m);
        double build = since(t0);
        t0 = Clock::now();
        tin.updateCounts();
        std::printf("build %.6f\nupdateCounts %.6f\n", build, since(t0));
        std::fflush(stdout);
        std::_Exit(0);
    }
    if (op == "split-weld") {
        // The STL reader's welded route after parsing: the facets as the
        // reader collects them, welded and built, then updateCounts.
        Torus m = readPlainOFF(in);
        trimend::stl::Facets facets;
        for (const auto& t : m.faces) {
            float c[9];
            for (int k = 0; k < 3; ++k) std::memcpy(c + 3 * k, &m.xyz[3 * t[k]], 3 * sizeof(float));
            facets.add(c, trimend::Point(0, 0, 0));
        }
        trimend::Triangulation tin;
        auto t0 = Clock::now();
        if (!trimend::stl::buildWelded(tin, facets)) fail("the torus did not weld");
        double build = since(t0);
        t0 = Clock::now();
        tin.updateCounts();
        std::printf("weld+build %.6f\nupdateCounts %.6f\n", build, since(t0));
        std::fflush(stdout);
        std::_Exit(0);
    }
    if (op == "split-stl") {
        // The STL reader's fallback steps after parsing, on the same soup it
        // builds (taken when the facets do not weld into a clean surface).
        Torus m = readPlainOFF(in);
        trimend::Triangulation tin;
        auto t0 = Clock::now();
        for (const auto& t : m.faces) {
            trimend::Vertex* c[3];
            for (int k = 0; k < 3; ++k) {
                const float* p = &m.xyz[3 * t[k]];
                c[k] = new trimend::Vertex(p[0], p[1], p[2]);
                tin.V.appendHead(c[k]);
            }
            trimend::Edge* a = tin.createEdge(c[0], c[1]);
            trimend::Edge* b = tin.createEdge(c[1], c[2]);
            trimend::Edge* e = tin.createEdge(c[2], c[0]);
            tin.createTriangle(a, b, e);
        }
        double soup = since(t0);
        t0 = Clock::now();
        tin.mergeCoincidentEdges();
        double merge = since(t0);
        t0 = Clock::now();
        tin.duplicateNonManifoldVertices();
        tin.splitDoubleTriangles();
        double checks = since(t0);
        t0 = Clock::now();
        tin.updateCounts();
        std::printf("soup %.6f\nmerge %.6f\nchecks %.6f\nupdateCounts %.6f\n", soup, merge, checks, since(t0));
        std::fflush(stdout);
        std::_Exit(0);
    }
    fail("unknown child operation " + op);
}

// ---------------------------------------------------------------------------
// Parent side.

struct Sample {
    double seconds = -1;
    long kib = 0, faces = 0;
};

std::string self;
std::string quote(const std::string& s) { return "'" + s + "'"; }

std::string childCommand(const std::string& op, const std::string& in, const std::string& out,
                         const std::string& exe = self) {
    return quote(exe) + " --child " + op + " " + quote(in) + " " + quote(out.empty() ? "-" : out);
}

Sample measure(const std::string& op, const std::string& in, const std::string& out = "",
               const std::string& exe = self) {
    std::FILE* p = popen(childCommand(op, in, out, exe).c_str(), "r");
    Sample s;
    if (!p || std::fscanf(p, "%lf %ld %ld", &s.seconds, &s.kib, &s.faces) != 3) s.seconds = -1;
    if (p) pclose(p);
    if (!out.empty()) std::filesystem::remove(out);
    return s;
}

// Labelled phase times of a split child, minimum over the runs.
std::vector<std::pair<std::string, double>> measureSplit(const std::string& op, const std::string& off, int reps) {
    std::vector<std::pair<std::string, double>> best;
    for (int r = 0; r < reps; ++r) {
        std::FILE* p = popen(childCommand(op, off, "").c_str(), "r");
        if (!p) fail("cannot start " + op);
        char label[64];
        double t;
        for (std::size_t k = 0; std::fscanf(p, "%63s %lf", label, &t) == 2; ++k) {
            if (k == best.size()) best.emplace_back(label, t);
            best[k].second = std::min(best[k].second, t);
        }
        pclose(p);
    }
    return best;
}

struct Row {
    Row(std::string n, std::string o, std::string i, bool w = false, std::string e = self)
        : name(std::move(n)), op(std::move(o)), in(std::move(i)), exe(std::move(e)), writes(w) {}
    std::string name, op, in, exe;
    bool writes;
    std::vector<Sample> runs;
    double median = 0;
};

void printRows(std::vector<Row>& rows, bool& failed) {
    std::printf("%-32s %9s %9s %9s %9s\n", "operation", "min s", "median s", "peak MB", "faces");
    for (Row& row : rows) {
        auto& v = row.runs;
        std::sort(v.begin(), v.end(), [](const Sample& a, const Sample& b) { return a.seconds < b.seconds; });
        row.median = v[v.size() / 2].seconds;
        if (v.front().seconds < 0) failed = true;
        std::printf("%-32s %9.3f %9.3f %9.0f %9ld\n", row.name.c_str(), v.front().seconds, row.median,
                    v.front().kib / 1024.0, v.front().faces);
    }
}

// The loads of one given mesh in four formats against CGAL's soup readers
// (and another build's loads), every row once a turn.
int meshLoads(const std::string& offPath, int reps, const std::string& other) {
    std::string dir = (std::filesystem::temp_directory_path() / "trimend-iobench-XXXXXX").string();
    if (!mkdtemp(dir.data())) fail("mkdtemp failed");
    const std::string stl = dir + "/mesh.stl", ply = dir + "/mesh.ply", binPly = dir + "/mesh-binary.ply";
    {
        Torus m = readPlainOFF(offPath);
        writeBinarySTL(m, stl);
        writeAsciiPLY(m, ply);
        writeBinaryPLY(m, binPly);
        std::printf("%s: %zu vertices, %zu triangles; %u hardware threads, %d turns, every run in a fresh process\n\n",
                    offPath.c_str(), m.xyz.size() / 3, m.faces.size(), std::thread::hardware_concurrency(), reps);
    }
    const struct {
        const char* format;
        std::string file;
        const char* peer;
    } formats[] = {{"binary PLY", binPly, "cgal-soup-ply"},
                   {"binary STL", stl, "cgal-soup-stl"},
                   {"ASCII PLY", ply, "cgal-soup-ply"},
                   {"OFF", offPath, "cgal-soup-off"}};
    std::vector<Row> rows;
    for (const auto& f : formats) {
        rows.emplace_back(std::string("trimend load (") + f.format + ")", "load", f.file);
        if (!other.empty())
            rows.emplace_back(std::string("other build load (") + f.format + ")", "load", f.file, false, other);
        rows.emplace_back(std::string("CGAL soup (") + f.format + ")", f.peer, f.file);
    }
    // Each turn runs the rows in an order of its own (fixed seed): on a
    // machine where fresh memory is cheap right after another process has
    // freed much of it, a row that always followed the same one would
    // always meet the same pages.
    std::vector<std::size_t> order(rows.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::mt19937 shuffle(20261224);
    for (int r = 0; r < reps; ++r) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (std::size_t k : order) {
            Row& row = rows[k];
            row.runs.push_back(measure(row.op, row.in, "", row.exe));
        }
    }
    bool failed = false;
    printRows(rows, failed);
    std::printf("\nratios of medians (below 1: trimend faster)\n");
    const std::size_t per = other.empty() ? 2 : 3;
    for (std::size_t i = 0; i + per <= rows.size(); i += per) {
        std::printf("  %-32s / %-24s %.2f\n", rows[i].name.c_str(), rows[i + per - 1].name.c_str(),
                    rows[i].median / rows[i + per - 1].median);
        if (per == 3)
            std::printf("  %-32s / %-24s %.2f\n", rows[i].name.c_str(), rows[i + 1].name.c_str(),
                        rows[i].median / rows[i + 1].median);
    }
    std::filesystem::remove_all(dir);
    return failed ? 1 : 0;
}

}  // namespace

// an exception ends the run with terminate, which is report enough for a benchmark
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3], argv[4]);
    if (argc >= 3 && std::strcmp(argv[1], "--mesh") == 0) {
        self = std::filesystem::canonical("/proc/self/exe").string();
        const int reps = argc > 3 ? std::atoi(argv[3]) : 5;
        if (reps < 1) fail("usage: io_formats_bench --mesh FILE.off [reps [OTHER_BENCH]]");
        return meshLoads(argv[2], reps, argc > 4 ? std::filesystem::canonical(argv[4]).string() : "");
    }

    const bool writeOnly = argc >= 3 && std::strcmp(argv[1], "--write") == 0;
    const int first = writeOnly ? 3 : 1;
    const int rings = argc > first ? std::atoi(argv[first]) : 1000;
    const int sides = argc > first + 1 ? std::atoi(argv[first + 1]) : 500;
    const int reps = !writeOnly && argc > 3 ? std::atoi(argv[3]) : 5;
    if (rings < 3 || sides < 3 || reps < 1)
        fail("usage: io_formats_bench [rings sides reps] | --write DIR [rings sides]");

    std::string dir = (std::filesystem::temp_directory_path() / "trimend-iobench-XXXXXX").string();
    if (writeOnly) dir = argv[2];
    else if (!mkdtemp(dir.data())) fail("mkdtemp failed");
    self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string stl = dir + "/torus.stl", ply = dir + "/torus.ply", off = dir + "/torus.off";
    const std::string binPly = dir + "/torus-binary.ply";
    {
        trimend::initKernel(0.0001);
        trimend::quiet = true;
        trimend::Triangulation tin;
        buildIndexed(tin, makeTorus(rings, sides));
        if (trimend::saveOFF(tin, off.c_str()) != 0) fail("saveOFF failed");
    }
    {
        Torus m = readPlainOFF(off);
        writeBinarySTL(m, stl);
        writeAsciiPLY(m, ply);
        writeBinaryPLY(m, binPly);
    }
    if (writeOnly) return 0;
    auto mb = [](const std::string& p) { return double(std::filesystem::file_size(p)) / 1e6; };
    std::printf("torus %d x %d: %d vertices, %d triangles; binary STL %.1f MB, ASCII PLY %.1f MB, OFF %.1f MB\n", rings,
                sides, rings * sides, 2 * rings * sides, mb(stl), mb(ply), mb(off));
    std::printf("%u hardware threads, %d runs each, every run in a fresh process\n\n",
                std::thread::hardware_concurrency(), reps);

    std::vector<Row> rows = {
        {"trimend load (binary STL)", "load", stl},
        {"CGAL read_STL -> soup", "cgal-soup-stl", stl},
        {"trimend load (ASCII PLY)", "load", ply},
        {"CGAL read_PLY -> soup", "cgal-soup-ply", ply},
        {"CGAL read_PLY -> Surface_mesh", "cgal-mesh-ply", ply},
        {"trimend load (OFF)", "load", off},
        {"CGAL read_OFF -> soup", "cgal-soup-off", off},
        {"CGAL read_OFF -> Surface_mesh", "cgal-mesh-off", off},
        {"trimend load (binary PLY)", "load", binPly},
        {"CGAL read_PLY -> soup (binary)", "cgal-soup-ply", binPly},
        {"trimend saveOFF", "save-off", off, true},
        {"CGAL write_OFF (soup)", "cgal-write-off", off, true},
        {"trimend saveSTL (ASCII)", "save-stl", off, true},
        {"CGAL write_STL (soup, ASCII)", "cgal-write-stl", off, true},
        {"trimend savePLY (binary)", "save-ply", off, true},
        {"CGAL write_PLY (soup, binary)", "cgal-write-ply", off, true},
        {"trimend savePLY (ASCII)", "save-ply-ascii", off, true},
        {"trimend saveOBJ", "save-obj", off, true},
    };
    // Interleaved, so drifts hit all alike, and rotated: each repetition starts
    // one row later. Reads come before writes: a process that starts right
    // after a few hundred MB were written and dropped pays for the freed page
    // cache in its own page faults (0.5 s more for a 1.2M-triangle load).
    std::vector<Row*> reads, writes;
    for (Row& row : rows) (row.writes ? writes : reads).push_back(&row);
    for (int r = 0; r < reps; ++r) {
        if (r > 0) measure(reads[0]->op, reads[0]->in);  // after the writes: not counted
        for (const auto* group : {&reads, &writes})
            for (std::size_t k = 0; k < group->size(); ++k) {
                Row& row = *(*group)[(k + std::size_t(r)) % group->size()];
                row.runs.push_back(measure(row.op, row.in, row.writes ? dir + "/out" : ""));
            }
    }

    bool failed = false;
    printRows(rows, failed);
    auto median = [&](const char* name) {
        for (const Row& r : rows)
            if (r.name == name) return r.median;
        return -1.0;
    };
    auto ratio = [&](const char* ours, const char* theirs) {
        std::printf("  %-28s / %-32s %.2f\n", ours, theirs, median(ours) / median(theirs));
    };
    std::printf("\nratios of medians (below 1: trimend faster)\n");
    ratio("trimend load (binary STL)", "CGAL read_STL -> soup");
    ratio("trimend load (ASCII PLY)", "CGAL read_PLY -> soup");
    ratio("trimend load (ASCII PLY)", "CGAL read_PLY -> Surface_mesh");
    ratio("trimend load (OFF)", "CGAL read_OFF -> soup");
    ratio("trimend load (OFF)", "CGAL read_OFF -> Surface_mesh");
    ratio("trimend saveOFF", "CGAL write_OFF (soup)");
    ratio("trimend saveSTL (ASCII)", "CGAL write_STL (soup, ASCII)");
    ratio("trimend savePLY (binary)", "CGAL write_PLY (soup, binary)");
    ratio("trimend load (binary PLY)", "CGAL read_PLY -> soup (binary)");
    ratio("trimend savePLY (binary)", "trimend load (binary PLY)");

    std::printf("\nwhere trimend's loading time goes (same mesh from memory, min of %d runs)\n", reps);
    for (const char* op : {"split-indexed", "split-weld", "split-stl"}) {
        std::printf("  %s:", op);
        for (const auto& [label, t] : measureSplit(op, off, reps)) std::printf("  %s %.3f s", label.c_str(), t);
        std::printf("\n");
    }
    std::filesystem::remove_all(dir);
    if (failed) {
        std::printf("an operation failed\n");
        return 1;
    }
    return 0;
}
