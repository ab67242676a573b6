// Loads on one thread and on several give the same mesh: the same elements
// in the same order in V, E and T, the same links, masks, messages, load
// figures and counts.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/kernel_threads.h"
#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/triangulation.h"
#include "io_fixture.h"
#include "mesh_builders.h"

namespace trimend {
namespace {

using test::Face;

/// Kernel threads and grain for the scope; the defaults come back after.
class KernelThreads {
public:
    // Both values are process-wide, so one scope should be alive at a time. Declare it before the
    // mesh it governs: the mesh is then destroyed first, while the setting still holds.
    KernelThreads(int threads, std::size_t grain) {
        setKernelThreads(threads);
        setKernelGrain(grain);
    }
    // Resets to fixed values, not to the ones found on entry, so an inner scope that ends would
    // leave an outer one running on the defaults.
    ~KernelThreads() {
        setKernelThreads(0);
        setKernelGrain(4096);
    }
    // A copy's destructor would reset the threads and grain while the first object still counts on
    // them.
    KernelThreads(const KernelThreads&) = delete;
    KernelThreads& operator=(const KernelThreads&) = delete;
};

// One pair of arguments for KernelThreads. A grain of 1 is the smallest used here, 4096 equals the
// value the scope resets to.
struct Setting {
    int threads;
    std::size_t grain;
};
// Serial first: the others are compared with it.
const Setting kSettings[] = {{1, 4096}, {4, 1}, {3, 4096}, {8, 64}};

/// Everything a load leaves, one element a line, links as list positions.
std::vector<std::string> dump(const Triangulation& tin, const std::string& messages) {
    // Addresses differ from load to load, list positions do not, so links are written as
    // positions. One map serves the three lists because live elements have distinct addresses; the
    // numbering starts at 0 again for each list.
    std::unordered_map<const void*, long> pos;
    long k = 0;
    for (const Vertex* v : elementsOf<Vertex>(tin.V)) pos[v] = k++;
    k = 0;
    for (const Edge* e : elementsOf<Edge>(tin.E)) pos[e] = k++;
    k = 0;
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) pos[t] = k++;
    // A null link becomes -1. A link to an element that is in none of the three lists makes pos.at
    // throw, which fails the test instead of printing a misleading number.
    auto at = [&](const void* p) { return p ? pos.at(p) : -1L; };
    std::vector<std::string> lines;
    std::ostringstream s;
    // Clearing the string leaves the stream's format alone, so the precision set once below holds
    // for all later lines.
    auto line = [&]() {
        lines.push_back(s.str());
        s.str("");
    };
    // 17 significant digits tell any two different doubles apart, so even a change in the last bit
    // of a coordinate shows up as a different line.
    s.precision(17);
    s << messages;
    line();
    for (const Vertex* v : elementsOf<Vertex>(tin.V)) {
        // The cast prints the mask as a number even if it is held in a character type. Of info
        // only its presence is written, as its address would differ between two equal loads.
        s << "v " << v->x << ' ' << v->y << ' ' << v->z << " e0 " << at(v->e0) << " m " << int(v->mask)
          << (v->info ? " info" : "");
        line();
    }
    for (const Edge* e : elementsOf<Edge>(tin.E)) {
        // End vertices first, then the triangles on both sides; a side without a triangle reads
        // -1.
        s << "e " << at(e->v1) << ' ' << at(e->v2) << " t " << at(e->t1) << ' ' << at(e->t2) << " m " << int(e->mask)
          << (e->info ? " info" : "");
        line();
    }
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) {
        s << "t " << at(t->e1) << ' ' << at(t->e2) << ' ' << at(t->e3) << " m " << int(t->mask)
          << (t->info ? " info" : "");
        line();
    }
    // Figures of the load and the dirty flags go on one last line, so a pass that repairs the same
    // mesh but counts differently is caught too.
    const Triangulation::LoadFigures& f = tin.loadFigures;
    s << "counts " << tin.n_shells << ' ' << tin.n_boundaries << ' ' << tin.n_handles << " dirty " << tin.d_shells
      << tin.d_boundaries << tin.d_handles << " figures " << f.verticesWelded << ' ' << f.weldDroppedTriangles << ' '
      << f.isolatedVerticesRemoved << ' ' << f.nonManifoldEdgesCut << ' ' << f.nonManifoldVerticesDuplicated << ' '
      << f.doubleTriangleVerticesAdded << ' ' << f.polygonsSplit << ' ' << f.trianglesReversed;
    line();
    return lines;
}

// A failed ASSERT returns from this function only, so the first differing line is reported and the
// caller goes on with its next setting. The sizes are compared first because the loop indexes both
// vectors by the length of `serial`.
void expectSame(const std::vector<std::string>& serial, const std::vector<std::string>& other,
                const std::string& what) {
    ASSERT_EQ(serial.size(), other.size()) << what;
    for (std::size_t i = 0; i < serial.size(); ++i) ASSERT_EQ(serial[i], other[i]) << what << ", line " << i;
}

/// A load of `build` under each setting, compared with the serial one.
template <class Build>
void expectSameOnAllSettings(const std::string& what, Build build) {
    // Stays empty only until the first setting has run: a dump has at least its message line and
    // its counts line, so the later settings take the comparing branch.
    std::vector<std::string> serial;
    for (const Setting& s : kSettings) {
        KernelThreads scope(s.threads, s.grain);
        Triangulation tin;
        const test::Printed printed = test::printedBy([&] { build(tin); });
        // A load that ended in a fatal error is dumped as well, with the error text after the
        // messages, so a failure must also be the same on all settings.
        std::vector<std::string> d = dump(tin, printed.messages + printed.failure);
        if (serial.empty()) serial = std::move(d);
        else expectSame(serial, d, what + " on " + std::to_string(s.threads) + " threads");
    }
}

// The counts are brought up to date here because dump prints n_shells, n_boundaries and n_handles.
void loadFaces(Triangulation& tin, const std::vector<Point>& pts, const std::vector<Face>& faces) {
    test::buildFromFaces(tin, pts, faces, true);
    tin.updateCounts();
}

TEST(LoadThreads, TestFilesLoadAlikeOnAnyNumberOfThreads) {
    // Counted so that a wrong or empty data directory fails at the end instead of passing with
    // nothing compared.
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TRIMEND_TEST_DATA)) {
        const std::string path = entry.path().string();
        const std::string ext = entry.path().extension().string();
        // fuzz inputs are for the readers; hang inputs take long to repair, not to load
        if (path.find("/fuzz/") != std::string::npos || path.find("/hang/") != std::string::npos) continue;
        // The comparison is case-sensitive: a file ending in ".OFF" is passed over.
        if (ext != ".off" && ext != ".ply" && ext != ".stl" && ext != ".obj" && ext != ".wrl") continue;
        ++files;
        expectSameOnAllSettings(path, [&](Triangulation& tin) { load(tin, path.c_str(), true); });
    }
    EXPECT_GT(files, 20);
}

// A torus of rings × sides quads (two triangles each), outward-facing.
struct Shape {
    // Faces hold indices into pts, so points may be added at the end but not removed or reordered
    // without renumbering.
    std::vector<Point> pts;
    std::vector<Face> faces;
};

// Vertex (i, j) has index i * sides + j. A 100 × 80 torus has 8000 points and 16 000 triangles. It
// reaches 2.5 from its centre in x and y and 0.5 in z, which tells how far apart centres must be
// for shells not to touch.
Shape torus(int rings, int sides, const Point& centre) {
    Shape s;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            // u goes round the axis and v round the tube. Neither reaches a full turn, so no point
            // is repeated; the seam is closed by the indices.
            const double u = 2 * M_PI * i / rings, v = 2 * M_PI * j / sides;
            s.pts.emplace_back(centre.x + (2 + 0.5 * std::cos(v)) * std::cos(u),
                               centre.y + (2 + 0.5 * std::cos(v)) * std::sin(u), centre.z + 0.5 * std::sin(v));
        }
    // Wraps past the last ring and side: for 100 × 80, at(100, 80) is vertex 0 again.
    auto at = [&](int i, int j) { return (i % rings) * sides + (j % sides); };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            // Both triangles use the diagonal from (i, j) to (i + 1, j + 1) in opposite
            // directions, so they agree in orientation. The first quad of a 100 × 80 torus gives
            // {0, 80, 81} and {0, 81, 1}.
            s.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            s.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return s;
}

// The offset is taken before the points are inserted: after 8000 points, vertex 0 of `from`
// becomes 8000. `from` must be another Shape than `to`, since a vector can't insert its own range.
void append(Shape& to, const Shape& from) {
    const int base = int(to.pts.size());
    to.pts.insert(to.pts.end(), from.pts.begin(), from.pts.end());
    for (Face f : from.faces) to.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
}

// Swapping two corners turns the cycle round, {0, 80, 81} into {0, 81, 80}, and leaves the points
// alone.
void reverse(Shape& s) {
    for (Face& f : s.faces) std::swap(f[1], f[2]);
}

TEST(LoadThreads, GeneratedMeshesLoadAlikeOnAnyNumberOfThreads) {
    // 16 000 triangles a torus: the default grain also runs these on several threads.
    const int rings = 100, sides = 80;
    struct Case {
        const char* name;
        Shape shape;
    };
    std::vector<Case> cases;
    cases.push_back({"closed torus", torus(rings, sides, {0, 0, 0})});
    {
        Shape s = torus(rings, sides, {0, 0, 0});
        reverse(s);
        cases.push_back({"closed torus facing inwards", s});
    }
    {
        // Closed shells facing either way around an open one, in mixed order.
        Shape s = torus(rings, sides, {0, 0, 0});
        Shape in = torus(rings / 2, sides / 2, {10, 0, 0});
        reverse(in);
        Shape open = torus(rings, sides, {0, 10, 0});
        // Forty triangles in a row are 20 neighbouring quads, numbers 50 to 69 of the first ring,
        // so they leave one hole.
        open.faces.erase(open.faces.begin() + 100, open.faces.begin() + 140);
        Shape small = torus(3, 3, {0, 0, 10});
        reverse(small);
        append(s, in);
        append(s, open);
        append(s, small);
        cases.push_back({"shells", s});
    }
    {
        Shape s = torus(rings, sides, {0, 0, 0});
        // A strip of 50 quads within one ring. The second erase counts in the shortened list, so
        // it removes the former faces 9100 to 9106: three quads and half of a fourth, which gives
        // the hole an uneven rim.
        s.faces.erase(s.faces.begin() + 5000, s.faces.begin() + 5100);
        s.faces.erase(s.faces.begin() + 9000, s.faces.begin() + 9007);
        cases.push_back({"torus with holes", s});
    }
    {
        Shape s = torus(rings, sides, {0, 0, 0});
        // One swap of any two corners reverses a face, so these two disagree with their
        // neighbours.
        std::swap(s.faces[7000][1], s.faces[7000][2]);
        std::swap(s.faces[12][0], s.faces[12][1]);
        cases.push_back({"torus with reversed faces", s});
    }
    {
        Shape s = torus(rings, sides, {0, 0, 0});
        // Face 300 is {150, 230, 231}, so the new face hangs on edge 150-230, which two triangles
        // already share.
        s.faces.push_back({s.faces[300][0], s.faces[300][1], 5000});  // a third triangle on an edge
        s.pts.emplace_back(9, 9, 9);                                  // an isolated vertex
        cases.push_back({"torus with a non-manifold edge", s});
    }
    {
        Shape s = torus(rings, sides, {0, 0, 0});
        // Two tori sharing one vertex: a non-manifold vertex.
        Shape t = torus(rings, sides, {4.5, 0, 0});
        append(s, t);
        // Vertex 4000 lies in the first torus; 8000 is the second torus's first vertex after
        // append has shifted it. The loop starts at face 16 000, where the second torus begins,
        // and moves its corners from 8000 to 4000. Point 8000 stays in the list with no face using
        // it.
        const int shared = int(rings / 2 * sides), other = int(rings * sides);
        for (std::size_t f = std::size_t(rings) * sides * 2; f < s.faces.size(); ++f)
            for (int& c : s.faces[f])
                if (c == other) c = shared;
        cases.push_back({"tori sharing a vertex", s});
    }
    {
        Shape s = torus(rings, sides, {0, 0, 0});
        // A third triangle on each edge of one triangle: cuts.
        const Face f = s.faces[4000];
        // The same three corners the other way round, {2000, 2081, 2080} for face {2000, 2080,
        // 2081}, so all three of its edges get a third triangle.
        s.faces.push_back({f[0], f[2], f[1]});
        cases.push_back({"torus with a triangle doubled on its edges", s});
    }
    {
        // A separate pair of triangles on the same three corners.
        Shape s = torus(rings, sides, {0, 0, 0});
        // Taken before the insertion, so a is 8000 and the new corners are 8000 to 8002. The two
        // faces run opposite ways and share all three edges, closed without touching the torus.
        const int a = int(s.pts.size());
        s.pts.insert(s.pts.end(), {{0, 0, 20}, {1, 0, 20}, {0, 1, 20}});
        s.faces.push_back({a, a + 1, a + 2});
        s.faces.push_back({a, a + 2, a + 1});
        cases.push_back({"torus and a double triangle", s});
    }
    for (const Case& c : cases)
        expectSameOnAllSettings(c.name, [&](Triangulation& tin) { loadFaces(tin, c.shape.pts, c.shape.faces); });
}

TEST(LoadThreads, ClosedShellsFacingInwardsAreFlippedOnSeveralThreads) {
    Shape s = torus(40, 30, {0, 0, 0});
    reverse(s);
    // A grain of 1 on four threads, since this torus has only 2400 triangles.
    KernelThreads scope(4, 1);
    Triangulation tin;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    loadFaces(tin, s.pts, s.faces);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Some triangles have been reversed to achieve orientation."));
    // The whole shell is turned, so the figure equals the number of faces put in.
    EXPECT_EQ(int(s.faces.size()), tin.loadFigures.trianglesReversed);
    EXPECT_EQ(1, tin.n_shells);
    EXPECT_EQ(1, tin.n_handles);
    // Passes that mark triangles while they walk the shells must have cleared their marks.
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) EXPECT_EQ(0, t->mask);
}

TEST(LoadThreads, PassesLeaveInfoPointersInUseAlone) {
    // Two tori and an open one: counts with the info pointers free and taken.
    Shape s = torus(40, 30, {0, 0, 0});
    append(s, torus(20, 10, {10, 0, 0}));
    Shape open = torus(30, 20, {0, 10, 0});
    // Faces 7 and 8, {3, 24, 4} and {4, 24, 25} before the shift, share edge 4-24, so removing
    // both leaves one boundary, not two.
    open.faces.erase(open.faces.begin() + 7, open.faces.begin() + 9);
    append(s, open);
    Triangulation tin;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    loadFaces(tin, s.pts, s.faces);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // Reference counts from a load with info free and the default threads. The literal checks
    // below keep a wrong reference from agreeing with itself.
    const int shells = tin.n_shells, boundaries = tin.n_boundaries, handles = tin.n_handles;
    EXPECT_EQ(3, shells);
    EXPECT_EQ(1, boundaries);

    KernelThreads scope(4, 1);
    // Only its address matters: it makes info non-null on one triangle and one vertex, as if a
    // caller kept data there.
    int marker = 0;
    // The last elements are taken, so a pass that looked just at the head of a list would wrongly
    // find info free.
    Triangle* taken = static_cast<Triangle*>(tin.T.tail->data);
    Vertex* takenV = static_cast<Vertex*>(tin.V.tail->data);
    taken->info = &marker;
    takenV->info = &marker;
    tin.updateCounts();
    EXPECT_EQ(shells, tin.n_shells);
    EXPECT_EQ(boundaries, tin.n_boundaries);
    EXPECT_EQ(handles, tin.n_handles);
    // The load has already oriented the shells and the tori are manifold, so there is nothing left
    // to turn or duplicate.
    EXPECT_EQ(0, tin.orientAllShells());
    EXPECT_EQ(0, tin.duplicateNonManifoldVertices());
    EXPECT_EQ(&marker, taken->info);
    EXPECT_EQ(&marker, takenV->info);
    // The other elements must end with null: a pass that borrows info for its own numbering has to
    // clear it afterwards.
    for (const Triangle* t : elementsOf<Triangle>(tin.T))
        if (t != taken) EXPECT_EQ(nullptr, t->info);
    for (const Vertex* v : elementsOf<Vertex>(tin.V))
        if (v != takenV) EXPECT_EQ(nullptr, v->info);
}

}  // namespace
}  // namespace trimend
