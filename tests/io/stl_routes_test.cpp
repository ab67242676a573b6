// The STL reader's two routes: welding corners and building an indexed mesh
// must end with the mesh that zipping the triangle soup ends with, and every
// input that is not a clean surface must take the zipping route unchanged.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/stl_internal.h"
#include "MESH_STRUCTURE/messages.h"
#include "connectivity_check.h"
#include "io_fixture.h"
#include "mesh_builders.h"

namespace trimend {
namespace {

/// A facet as a file stores it: normal, then three corners.
struct StlFacet {
    std::array<float, 3> n;
    std::array<std::array<float, 3>, 3> c;
};

std::string binaryStl(const std::vector<StlFacet>& facets) {
    std::string s(80, ' ');
    auto put = [&s](const void* p, std::size_t n) { s.append(static_cast<const char*>(p), n); };
    const std::uint32_t count = std::uint32_t(facets.size());  // little-endian hosts only
    put(&count, 4);
    for (const StlFacet& f : facets) {
        put(f.n.data(), 12);
        for (const auto& c : f.c) put(c.data(), 12);
        s += std::string(2, '\0');
    }
    return s;
}

std::string asciiStl(const std::vector<StlFacet>& facets) {
    std::string s = "solid test\n";
    char line[160];
    for (const StlFacet& f : facets) {
        // %.9g keeps every float, signed zeros included.
        std::snprintf(line, sizeof line, " facet normal %.9g %.9g %.9g\n  outer loop\n", f.n[0], f.n[1], f.n[2]);
        s += line;
        for (const auto& c : f.c) {
            std::snprintf(line, sizeof line, "   vertex %.9g %.9g %.9g\n", c[0], c[1], c[2]);
            s += line;
        }
        s += "  endloop\n endfacet\n";
    }
    return s + "endsolid test\n";
}

std::array<float, 3> floats(const Point& p) { return {float(p.x), float(p.y), float(p.z)}; }

/// The triangles of tin in T order with every way a file may store one: as
/// the triangle runs with its normal, with two corners exchanged and the
/// normal telling the reader to exchange them back, rotated with a zero
/// normal (chosen by `code`: 0, 1, 2).
std::vector<StlFacet> facetsOf(const Triangulation& tin, const std::function<int(int)>& code) {
    std::vector<StlFacet> out;
    int k = 0;
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) {
        const Point n = t->normal();
        const Point p = *t->v1(), q = *t->v2(), r = *t->v3();
        switch (code(k++)) {
            case 0: out.push_back({floats(n), {floats(p), floats(q), floats(r)}}); break;
            case 1: out.push_back({floats(n), {floats(p), floats(r), floats(q)}}); break;
            default: out.push_back({{0, 0, 0}, {floats(q), floats(r), floats(p)}}); break;
        }
    }
    return out;
}

/// What both routes must agree on: counts, every triangle's corners in T
/// order starting at its first, the edges and the boundary edges as point
/// pairs, the counts updateCounts gives.
struct Canonical {
    std::array<int, 6> counts{};
    std::vector<std::array<double, 9>> triangles;
    std::vector<std::array<double, 6>> edges, boundary;
    bool operator==(const Canonical& o) const {
        return counts == o.counts && triangles == o.triangles && edges == o.edges && boundary == o.boundary;
    }
};

Canonical canonical(Triangulation& tin) {
    tin.updateCounts();
    Canonical c;
    c.counts = {tin.V.numels, tin.E.numels, tin.T.numels, tin.n_boundaries, tin.n_handles, tin.n_shells};
    // +0.0 turns -0 into 0, which the readers do not tell apart.
    auto xyz = [](const Vertex* v) { return std::array<double, 3>{v->x + 0.0, v->y + 0.0, v->z + 0.0}; };
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) {
        std::array<double, 9> a;
        int k = 0;
        for (const Vertex* v : {t->v1(), t->v2(), t->v3()})
            for (double x : xyz(v)) a[k++] = x;
        c.triangles.push_back(a);
    }
    for (const Edge* e : elementsOf<Edge>(tin.E)) {
        auto p = xyz(e->v1), q = xyz(e->v2);
        if (q < p) std::swap(p, q);
        const std::array<double, 6> pair{p[0], p[1], p[2], q[0], q[1], q[2]};
        c.edges.push_back(pair);
        if (e->isOnBoundary()) c.boundary.push_back(pair);
    }
    std::sort(c.edges.begin(), c.edges.end());
    std::sort(c.boundary.begin(), c.boundary.end());
    return c;
}

/// The text without the spinner lines (whose characters run on from call to call).
std::string withoutSpinner(const std::string& text) {
    std::string out;
    for (std::size_t b = 0; b < text.size();) {
        std::size_t e = text.find('\n', b);
        e = e == std::string::npos ? text.size() : e + 1;
        if (text[b] != '\r') out += text.substr(b, e - b);
        b = e;
    }
    return out;
}

class StlRoutesTest : public ::testing::Test {
protected:
    struct Loaded {
        bool welded = false;
        std::string out, err;
    };

    /// Loads `bytes` through the chosen route, with the reports captured.
    Loaded load(Triangulation& tin, const std::string& bytes, stl::Route route) {
        const std::string file = dir_.write("m.stl", bytes);
        Loaded r;
        quiet = false;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int rc = stl::loadSTL(tin, file.c_str(), route, &r.welded);
        r.out = withoutSpinner(testing::internal::GetCapturedStdout());
        r.err = testing::internal::GetCapturedStderr();
        quiet = true;
        EXPECT_EQ(0, rc);
        return r;
    }

    /// Loads the facets in binary and in ASCII through both routes and checks
    /// that they agree; returns whether the automatic route welded.
    bool expectSameMesh(const std::vector<StlFacet>& facets) {
        bool welded = false, first = true;
        for (const std::string& bytes : {binaryStl(facets), asciiStl(facets)}) {
            SCOPED_TRACE(bytes.compare(0, 5, "solid") == 0 ? "ascii" : "binary");
            Triangulation fast, soup;
            const Loaded a = load(fast, bytes, stl::Route::Automatic);
            const Loaded b = load(soup, bytes, stl::Route::Soup);
            EXPECT_FALSE(b.welded);
            EXPECT_EQ(b.out, a.out);
            EXPECT_EQ(b.err, a.err);
            EXPECT_TRUE(test::isConsistent(fast, false));
            if (a.welded) {
                // Welding leaves nothing for the non-manifold repairs to do.
                EXPECT_EQ(0, fast.duplicateNonManifoldVertices());
                EXPECT_EQ(0, fast.splitDoubleTriangles());
                EXPECT_EQ(canonical(soup), canonical(fast));
            } else {
                EXPECT_EQ(test::meshSnapshot(soup), test::meshSnapshot(fast));
            }
            if (!first) {
                EXPECT_EQ(welded, a.welded) << "binary and ASCII took different routes";
            }
            welded = a.welded;
            first = false;
        }
        return welded;
    }

    void SetUp() override { quiet = true; }
    void TearDown() override { quiet = false; }
    test::ScratchDir dir_;
};

TEST_F(StlRoutesTest, TestMeshesWeldLikeTheyZip) {
    struct Case {
        const char* file;
        bool welds;
    };
    const Case cases[] = {
        {"tetrahedron.off", true},
        {"cube-shuffled.off", true},
        {"long-box.off", true},
        {"bunny.off", true},
        {"cow.off", false},  // two of its vertices sit at one point
        {"blobby_3cc.off", true},
        {"double-torus-example.off", true},
        {"mech-holes-shark.off", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Triangulation src;
        ASSERT_EQ(0, trimend::load(src, (std::string(TRIMEND_TEST_DATA "/") + c.file).c_str()));
        EXPECT_EQ(c.welds, expectSameMesh(facetsOf(src, [](int k) { return k % 3; })));
    }
    // A binary STL file from elsewhere.
    Triangulation fast, soup;
    const std::string bytes = test::readFile(TRIMEND_TEST_DATA "/sphere.stl");
    EXPECT_TRUE(load(fast, bytes, stl::Route::Automatic).welded);
    load(soup, bytes, stl::Route::Soup);
    EXPECT_EQ(canonical(soup), canonical(fast));
}

TEST_F(StlRoutesTest, RandomClosedAndHoledMeshesWeldLikeTheyZip) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        Triangulation src;
        switch (round % 4) {
            case 0: test::buildIcosphere(src, 2); break;
            case 1: test::buildTorus(src, 9, 7); break;
            case 2: test::buildTwoSpheres(src, 1); break;
            default: test::buildGrid(src, 6, 5); break;
        }
        std::vector<StlFacet> facets = facetsOf(src, [&](int) { return int(rng() % 3); });
        std::shuffle(facets.begin(), facets.end(), rng);
        bool clean = true;
        if (round >= 8) {
            // Holes: facets dropped at random; from round 12 on, in the closed
            // meshes, only facets sharing no corner with each other (so no
            // vertex ends up with two fans).
            std::set<std::array<float, 3>> touched;
            std::vector<StlFacet> kept;
            for (const StlFacet& f : facets) {
                bool alone = true;
                for (const auto& c : f.c) alone = alone && !touched.count(c);
                if (rng() % 4 == 0 && (round < 12 || alone)) {
                    for (const auto& c : f.c) touched.insert(c);
                } else {
                    kept.push_back(f);
                }
            }
            facets.swap(kept);
            clean = round >= 12 && round % 4 != 3;
        }
        const bool welded = expectSameMesh(facets);
        if (clean) {
            EXPECT_TRUE(welded);
        }
    }
}

TEST_F(StlRoutesTest, SignedZerosWeldIntoOneVertex) {
    Triangulation src;
    test::buildGrid(src, 4, 3);
    std::mt19937 rng(7);
    std::vector<StlFacet> facets = facetsOf(src, [](int k) { return k % 2; });
    for (StlFacet& f : facets)
        for (auto& c : f.c)
            for (float& x : c)
                if (x == 0 && rng() % 2) x = -0.0f;
    EXPECT_TRUE(expectSameMesh(facets));
    Triangulation tin;
    load(tin, binaryStl(facets), stl::Route::Automatic);
    EXPECT_EQ(20, tin.V.numels);
    tin.updateCounts();
    EXPECT_EQ(1, tin.n_shells);
    EXPECT_EQ(1, tin.n_boundaries);
}

/// Facets over a point table, each running as listed, normal by the right-hand rule.
std::vector<StlFacet> facetsOver(const std::vector<Point>& pts, const std::vector<std::array<int, 3>>& tris) {
    std::vector<StlFacet> out;
    for (const auto& t : tris) {
        const Point& p = pts[t[0]];
        const Point& q = pts[t[1]];
        const Point& r = pts[t[2]];
        out.push_back({floats((q - p) & (r - p)), {floats(p), floats(q), floats(r)}});
    }
    return out;
}

const std::vector<Point> kTetraPts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const std::vector<std::array<int, 3>> kTetraTris = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};

std::vector<StlFacet> cube(float x, float y) {
    std::vector<Point> p;
    for (int k = 0; k < 8; ++k) p.emplace_back(x + (k & 1), y + ((k >> 1) & 1), (k >> 2) & 1);
    return facetsOver(p, {{0, 2, 3},
                          {0, 3, 1},
                          {4, 5, 7},
                          {4, 7, 6},
                          {0, 1, 5},
                          {0, 5, 4},
                          {2, 6, 7},
                          {2, 7, 3},
                          {0, 4, 6},
                          {0, 6, 2},
                          {1, 3, 7},
                          {1, 7, 5}});
}

TEST_F(StlRoutesTest, UncleanSurfacesTakeTheZippingRouteUnchanged) {
    auto join = [](std::vector<StlFacet> a, const std::vector<StlFacet>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<StlFacet> flipped = facetsOver(kTetraPts, kTetraTris);
    for (float& x : flipped[2].n) x = -x;
    std::vector<StlFacet> degenerate = facetsOver(kTetraPts, kTetraTris);
    degenerate.push_back({{0, 0, 1}, {{{2, 2, 2}, {2, 2, 2}, {3, 2, 2}}}});
    std::vector<Point> cones = kTetraPts;
    for (const Point& p : kTetraPts) cones.push_back(Point(0, 0, 0) - p);  // mirrored through corner 0
    std::vector<StlFacet> bowtieTetras = facetsOver(kTetraPts, kTetraTris);
    for (StlFacet f : facetsOver({cones[4], cones[5], cones[6], cones[7]}, kTetraTris)) {
        std::swap(f.c[1], f.c[2]);  // the mirror reverses the orientation
        for (float& x : f.n) x = -x;
        bowtieTetras.push_back(f);
    }
    const struct {
        const char* name;
        std::vector<StlFacet> facets;
    } cases[] = {
        {"two cubes on one edge", join(cube(0, 0), cube(1, 1))},
        {"two open triangles on one vertex",
         facetsOver({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 3, 4}})},
        {"two closed cones on one vertex", bowtieTetras},
        {"a facet with its normal flipped", flipped},
        {"a facet with two equal corners", degenerate},
        {"two facets on the same three corners", facetsOver(kTetraPts, {{0, 1, 2}, {0, 2, 1}})},
        {"one facet's edge used twice in one direction",
         facetsOver({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 1, 3}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(expectSameMesh(c.facets));
    }
}

TEST_F(StlRoutesTest, ReadingIntoAFilledMeshZipsWithIt) {
    // The soup route zips new facets with what tin already holds; welding
    // would not, so it must not be taken.
    const std::vector<StlFacet> all = facetsOver(kTetraPts, kTetraTris);
    Triangulation fast, soup;
    load(fast, binaryStl({all[0], all[1]}), stl::Route::Soup);
    load(soup, binaryStl({all[0], all[1]}), stl::Route::Soup);
    const Loaded a = load(fast, binaryStl({all[2], all[3]}), stl::Route::Automatic);
    load(soup, binaryStl({all[2], all[3]}), stl::Route::Soup);
    EXPECT_FALSE(a.welded);
    EXPECT_EQ(test::meshSnapshot(soup), test::meshSnapshot(fast));
    EXPECT_EQ(4, fast.V.numels);
    EXPECT_EQ(4, fast.T.numels);
}

}  // namespace
}  // namespace trimend
