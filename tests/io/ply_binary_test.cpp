// Binary PLY faces that are only an index list are read in windows from the
// buffer; the same faces with one more property go through the record by
// record path. Both must load the same mesh with the same messages, however
// the odd records fall on the windows.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/triangulation.h"
#include "io_fixture.h"

namespace trimend {
namespace {

std::string word32(std::uint32_t u, bool big) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[big ? 3 - i : i] = char((u >> (8 * i)) & 0xFF);
    return s;
}

std::string float32(float f, bool big) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return word32(u, big);
}

/// A face record's corners; `count` overrides the list length byte.
struct Record {
    std::vector<std::uint32_t> corners;
    int count = -1;
};

/// A torus grid of n × n quads split in two, as face records.
struct Grid {
    int n;
    std::vector<float> xyz;
    std::vector<Record> faces;
};

Grid torusGrid(int n) {
    Grid g{n, {}, {}};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double u = 2 * M_PI * i / n, v = 2 * M_PI * j / n;
            g.xyz.push_back(float((2 + 0.5 * std::cos(v)) * std::cos(u)));
            g.xyz.push_back(float((2 + 0.5 * std::cos(v)) * std::sin(u)));
            g.xyz.push_back(float(0.5 * std::sin(v)));
        }
    auto at = [n](int i, int j) { return std::uint32_t((i % n) * n + (j % n)); };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            g.faces.push_back({{at(i, j), at(i + 1, j), at(i + 1, j + 1)}});
            g.faces.push_back({{at(i, j), at(i + 1, j + 1), at(i, j + 1)}});
        }
    return g;
}

/// The grid as binary PLY; with `flag`, an int property follows the list
/// and a float one the coordinates. A cut at or past the faces is a vertex
/// number, less the faces.
std::string plyBytes(const Grid& g, bool big, bool flag, const char* indexType, std::size_t cutAt) {
    std::string s = std::string("ply\nformat ") + (big ? "binary_big_endian" : "binary_little_endian") +
                    " 1.0\nelement vertex " + std::to_string(g.xyz.size() / 3) +
                    "\nproperty float z\nproperty float x\nproperty float y\n" + (flag ? "property float w\n" : "") +
                    "element face " + std::to_string(g.faces.size()) + "\nproperty list uchar " + indexType +
                    " vertex_indices\n" + (flag ? "property int flags\n" : "") + "end_header\n";
    for (std::size_t v = 0; v < g.xyz.size() / 3; ++v) {
        const float* c = &g.xyz[3 * v];
        if (cutAt >= g.faces.size() && v == cutAt - g.faces.size()) return s + float32(c[2], big);
        s += float32(c[2], big) + float32(c[0], big) + float32(c[1], big);
        if (flag) s += float32(1, big);
    }
    for (std::size_t f = 0; f < g.faces.size(); ++f) {
        const Record& r = g.faces[f];
        if (f == cutAt) {
            // the file ends inside this record's indices
            s += char(r.count >= 0 ? r.count : int(r.corners.size()));
            s += word32(r.corners[0], big);
            return s;
        }
        s += char(r.count >= 0 ? r.count : int(r.corners.size()));
        for (std::uint32_t c : r.corners) s += word32(c, big);
        if (flag) s += word32(7, big);
    }
    return s;
}

/// Messages (progress lines dropped), the error if any, and the triangles.
std::string loadOutcome(const std::string& path) {
    Triangulation tin;
    const test::Printed printed = test::printedBy([&] { load(tin, path.c_str(), true); });
    std::string out = printed.messages + "error: " + printed.failure + "\n";
    for (const auto& c : test::faceCycles(tin))
        out += std::to_string(c[0]) + ' ' + std::to_string(c[1]) + ' ' + std::to_string(c[2]) + '\n';
    out += "counts " + std::to_string(tin.n_shells) + ' ' + std::to_string(tin.n_boundaries) + ' ' +
           std::to_string(tin.n_handles) + ' ' + std::to_string(tin.E.numels);
    return out;
}

TEST(PlyBinary, IndexListRecordsLoadAsRecordByRecord) {
    // 4 900 vertices and 9 800 faces: more than one window of vertices and
    // two of faces.
    struct Case {
        const char* name;
        void (*edit)(Grid&);
        const char* indexType;
        std::size_t cutAt;
    };
    const std::size_t kNoCut = std::size_t(-1);
    const Case cases[] = {
        {"plain", [](Grid&) {}, "int", kNoCut},
        {"plain, uint", [](Grid&) {}, "uint", kNoCut},
        {"quad at a window's end", [](Grid& g) { g.faces[4095].corners.push_back(g.faces[4096].corners[2]); }, "int",
         kNoCut},
        {"quad at a window's start", [](Grid& g) { g.faces[4096].corners.push_back(g.faces[4100].corners[2]); }, "int",
         kNoCut},
        {"repeated corner", [](Grid& g) { g.faces[5000].corners[1] = g.faces[5000].corners[0]; }, "int", kNoCut},
        {"index past the vertices", [](Grid& g) { g.faces[8191].corners[2] = std::uint32_t(g.n * g.n); }, "int",
         kNoCut},
        {"negative index", [](Grid& g) { g.faces[12].corners[0] = 0xFFFFFFFFu; }, "int", kNoCut},
        {"uint index past INT_MAX", [](Grid& g) { g.faces[4097].corners[1] = 0x80000000u; }, "uint", kNoCut},
        {"list of two", [](Grid& g) { g.faces[300].count = 2; }, "int", kNoCut},
        {"file ends in a record", [](Grid&) {}, "int", 6000},
        {"file ends at a window's end", [](Grid&) {}, "int", 8192},
        {"file ends in the vertices", [](Grid&) {}, "int", 9800 + 4500},
        {"non-finite vertex at a window's start", [](Grid& g) { g.xyz[3 * 4096 + 1] = NAN; }, "int", kNoCut},
        {"infinite vertex", [](Grid& g) { g.xyz[3 * 10] = INFINITY; }, "int", kNoCut},
    };
    test::ScratchDir dir;
    for (const Case& c : cases)
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (big ? ", big-endian" : ""));
            Grid g = torusGrid(70);
            c.edit(g);
            const std::string windows = dir.write("windows.ply", plyBytes(g, big, false, c.indexType, c.cutAt));
            const std::string records = dir.write("records.ply", plyBytes(g, big, true, c.indexType, c.cutAt));
            EXPECT_EQ(loadOutcome(records), loadOutcome(windows));
        }
}

TEST(PlyBinary, PlainTrianglesBuildTheWholeGrid) {
    test::ScratchDir dir;
    const Grid g = torusGrid(70);
    const std::string path = dir.write("grid.ply", plyBytes(g, false, false, "int", std::size_t(-1)));
    Triangulation tin;
    ASSERT_EQ(0, load(tin, path.c_str(), true));
    EXPECT_EQ(int(g.faces.size()), tin.T.numels);
    EXPECT_EQ(1, tin.n_shells);
    EXPECT_EQ(0, tin.n_boundaries);
    EXPECT_EQ(1, tin.n_handles);
}

}  // namespace
}  // namespace trimend
