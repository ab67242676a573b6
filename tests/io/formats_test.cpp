// Readers and writers other than OFF: accept and reject tables, the same mesh
// through every encoding, and round trips through every writer.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "connectivity_check.h"
#include "io_fixture.h"
#include "mesh_builders.h"

namespace trimend {
namespace {

// Builds mesh files as strings, writes them to a scratch folder and reads them back through
// load(), then compares the mesh with a reference, with expected counts or with a fatal message.
// The fixture owns the folder and the object that turns fatal errors into exceptions, which
// fatalOf() hands to the reject tables as text. The flag `quiet` is shared by the whole program:
// SetUp() turns it on and TearDown() off, so a test that looks for printed notices must clear it
// around the load and set it again.
class FormatsTest : public ::testing::Test {
protected:
    void SetUp() override { quiet = true; }
    void TearDown() override { quiet = false; }

    std::string write(const std::string& name, const std::string& bytes) { return dir_.write(name, bytes); }
    std::string path(const std::string& name) const { return dir_.file(name); }

    /// The fatal message of loading `bytes` as `name`, or "" when it loads.
    std::string fatalOf(const std::string& name, const std::string& bytes) {
        Triangulation tin;
        try {
            // The result code is dropped, so "" means only that no fatal error was raised.
            // Failures that load() reports by a code are checked separately in
            // StructureProblemsGiveResultCodes.
            load(tin, write(name, bytes).c_str());
        } catch (const test::FatalError& f) {
            return f.what();
        }
        return "";
    }

    test::ScratchDir dir_;
    test::FatalToException fatal_;
};

/// Sorted corner coordinates of every triangle (on a 1e-5 grid, coarser than
/// what the writers keep), rotated to start at the smallest corner: equal for
/// meshes with the same oriented triangles.
std::vector<std::array<double, 9>> orientedTriangles(const Triangulation& tin) {
    std::vector<std::array<double, 9>> r;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        // Rounding to the grid lets coordinates that went through a text or float file compare
        // equal to the doubles they came from, such as 0.3333333 and 0.33333334, which both become
        // 0.33333.
        auto grid = [](double x) { return std::round(x * 1e5) / 1e5; };
        Point c[3];
        int k = 0;
        for (const Vertex* v : {t->v1(), t->v2(), t->v3()}) c[k++] = Point(grid(v->x), grid(v->y), grid(v->z));
        // Finds the smallest corner, then reads on from it cyclically. With the smallest at
        // position 2 the corners come out as 2, 0, 1, which keeps the orientation; sorting the
        // three corners instead would make a flipped triangle look equal.
        int s = 0;
        for (k = 1; k < 3; k++)
            if (xyzCompare(&c[k], &c[s]) < 0) s = k;
        std::array<double, 9> a;
        for (k = 0; k < 3; k++) {
            const Point& v = c[(s + k) % 3];
            a[3 * k] = v.x, a[3 * k + 1] = v.y, a[3 * k + 2] = v.z;
        }
        r.push_back(a);
    }
    // Sorting the list removes the order in which a reader happened to store the triangles, so
    // meshes from different formats can be compared.
    std::sort(r.begin(), r.end());
    return r;
}

// Holds the same vertices and faces, in the same order, as kTetraV and kTetraF below. The encoding
// test compares the two, so they have to change together. The faces wind so that their normals
// point outwards: 0 2 1 gives -z for the bottom.
const char* kTetraOff = "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 0 3 2\n";

// Shifts the value instead of copying its memory, so the bytes come out the same on any host: 2
// becomes 02 00 00 00.
std::string le32(std::uint32_t u) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = char((u >> (8 * i)) & 0xFF);
    return s;
}
// Mirror of le32(): the lowest byte goes to the last position, so 7 becomes 00 00 00 07.
std::string be32(std::uint32_t u) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[3 - i] = char((u >> (8 * i)) & 0xFF);
    return s;
}
// The bits are copied unchanged into an integer and then ordered by le32() or be32(). Converting
// with a cast would round the value instead: 0.5f would turn into 0.
std::string f32(float f, bool big) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return big ? be32(u) : le32(u);
}

const float kTetraV[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const int kTetraF[4][3] = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};

/// The tetrahedron as PLY with three uchar colours before x, float normals
/// after z and an int flag after the face list.
std::string tetraPly(const char* format) {
    // The extra properties make the reader step over data it does not need. A binary vertex takes
    // 3 + 12 + 12 = 27 bytes and a face 1 + 12 + 4 = 17, so a wrong skip shifts the records that
    // follow.
    std::string h = std::string("ply\nformat ") + format +
                    " 1.0\ncomment made in a test\n"
                    "element vertex 4\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
                    "property float x\nproperty float y\nproperty float32 z\n"
                    "property float nx\nproperty float ny\nproperty float nz\n"
                    "element face 4\nproperty list uchar int vertex_indices\nproperty int flags\n"
                    "end_header\n";
    bool ascii = !std::strcmp(format, "ascii"), big = !std::strcmp(format, "binary_big_endian");
    for (auto& v : kTetraV) {
        if (ascii) {
            h += "255 0 0 " + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) +
                 " 0.5 0.5 0.5\n";
        } else {
            // The explicit length is needed because the bytes contain zeros; without it the string
            // would end after the first byte and the vertex record would be two bytes short.
            h += std::string("\xff\x00\x00", 3);
            for (int k = 0; k < 3; k++) h += f32(v[k], big);
            for (int k = 0; k < 3; k++) h += f32(0.5f, big);
        }
    }
    for (auto& f : kTetraF) {
        if (ascii) {
            h += "3 " + std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) + " 7\n";
        } else {
            // The header declares the list length as uchar and the indices as int, so the count
            // takes one byte and the three indices four bytes apiece.
            h += char(3);
            for (int k = 0; k < 3; k++) h += big ? be32(f[k]) : le32(f[k]);
            h += big ? be32(7) : le32(7);
        }
    }
    return h;
}

TEST_F(FormatsTest, TetrahedronIsTheSameInEveryEncoding) {
    Triangulation ref;
    // The OFF file supplies the reference. The other encodings list vertices and faces in the same
    // order, so the arrays can be compared directly, without sorting.
    ASSERT_EQ(0, load(ref, write("t.off", kTetraOff).c_str()));
    const test::MeshArrays expected = test::arraysOf(ref);

    for (const char* fmt : {"ascii", "binary_little_endian", "binary_big_endian"}) {
        SCOPED_TRACE(fmt);
        Triangulation tin;
        ASSERT_EQ(0, load(tin, write("t.ply", tetraPly(fmt)).c_str()));
        EXPECT_EQ(expected, test::arraysOf(tin));
    }
    const std::string wrl =
        "point [ 0 0 0, 1 0 0, 0 1 0, 0 0 1 ]\ncoordIndex [ 0, 2, 1, -1, 0, 1, 3, -1, 1, 2, 3, -1, 0, 3, 2, -1 ]\n";
    // One body serves three headers, because the first bytes choose the reader and the ending .iv
    // plays no part in it.
    for (const std::string& header :
         {std::string("#VRML V1.0 ascii\n"), std::string("#VRML V2.0 utf8\n"), std::string("#Inventor V2.1 ascii\n")}) {
        SCOPED_TRACE(header);
        Triangulation tin;
        ASSERT_EQ(0, load(tin, write("t.iv", header + wrl).c_str()));
        EXPECT_EQ(expected, test::arraysOf(tin));
    }
    {
        Triangulation tin;
        // OBJ indices start at 1, so face 0 2 1 is written as 1 3 2. The vn and vt lines stand
        // between the v lines on purpose: if they were counted as vertices, later indices would
        // refer to the wrong points.
        ASSERT_EQ(0, load(tin, write("t.OBJ",
                                     "# comment\nv 0 0 0\nv 1 0 0\nvn 0 0 1\nv 0 1 0\nvt 0 0\nv 0 0 1\n"
                                     "g group\nf 1 3 2\nf 1 2 4\nf 2 3 4\nf 1 4 3\n")
                                   .c_str()));
        EXPECT_EQ(expected, test::arraysOf(tin));
    }
    {
        Triangulation tin;
        // The vertex file must exist before the .TRI file is loaded, since the reader finds it by
        // the shared stem and the ending .ver.
        write("t.ver", "4\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n");
        ASSERT_EQ(0, load(tin, write("t.TRI", "4\n1 3 2 0 0 0\n1 2 4 0 0 0\n2 3 4 0 0 0\n1 4 3 0 0 0\n").c_str()));
        EXPECT_EQ(expected, test::arraysOf(tin));
    }
}

TEST_F(FormatsTest, StlAsciiAndBinaryZipTheSameSquare) {
    const std::string ascii =
        "solid sq\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 1 1 0\n"
        "  endloop\n endfacet\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 1 0\n"
        "   vertex 0 1 0\n  endloop\n endfacet\nendsolid sq\n";
    // Binary layout: an 80-byte header, the facet count, then 50 bytes per facet, made of twelve
    // floats (normal and three corners) and two closing bytes. The header is blank so that it does
    // not begin with "solid".
    std::string binary(80, ' ');
    binary += le32(2);
    const float facets[2][12] = {{0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 1, 0}, {0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 0}};
    for (auto& f : facets) {
        for (float x : f) binary += f32(x, false);
        binary += std::string(2, '\0');
    }
    std::vector<std::array<double, 9>> tris[2];
    int k = 0;
    for (const std::string& bytes : {ascii, binary}) {
        Triangulation tin;
        // The loaded counts are printed only while `quiet` is off, so it is cleared before the
        // capture starts and set again once the text has been taken.
        quiet = false;
        testing::internal::CaptureStdout();
        // Upper-case extensions are recognised too.
        ASSERT_EQ(0, load(tin, write(k == 0 ? "sq.stl" : "sq.STL", bytes).c_str()));
        std::string out = testing::internal::GetCapturedStdout();
        quiet = true;
        // The message counts corners as stored, 2 x 3 = 6. The mesh checked next has the
        // duplicates joined: 4 vertices, and 5 edges instead of 6 because the diagonal is shared.
        EXPECT_NE(out.find("Loaded 6 vertices and 2 faces."), std::string::npos) << out;
        EXPECT_EQ(4, tin.V.numels);
        EXPECT_EQ(5, tin.E.numels);
        EXPECT_EQ(2, tin.T.numels);
        test::expectConsistent(tin, false);
        tris[k++] = orientedTriangles(tin);
    }
    EXPECT_EQ(tris[0], tris[1]);
}

// The corner order alone gives a normal along +z. A stored normal of -z must flip the triangle,
// while a zero normal gives no direction, so the corner order has to stand.
TEST_F(FormatsTest, StlNormalDecidesTheOrientation) {
    // The stored normal points down although the corners run counter-clockwise.
    const std::string down =
        "solid x\nfacet normal 0 0 -1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
        "endloop\nendfacet\nendsolid\n";
    Triangulation tin;
    ASSERT_EQ(0, load(tin, write("down.stl", down).c_str()));
    Triangle* t = static_cast<Triangle*>(tin.T.head->data);
    EXPECT_LT(t->normal().z, 0);
    Triangulation flat;
    ASSERT_EQ(0, load(flat, write("zero.stl", "solid x\nfacet normal 0 0 0\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n")
                                .c_str()));
    EXPECT_GT(static_cast<Triangle*>(flat.T.head->data)->normal().z, 0);
}

// The 320 facets bring 960 separate corners, which must join into 162 vertices. A closed surface
// then has 320 x 3 / 2 = 480 edges, and 162 - 480 + 320 = 2 fits a sphere.
TEST_F(FormatsTest, RealBinaryStlSphereIsClosed) {
    Triangulation tin;
    ASSERT_EQ(0, load(tin, TRIMEND_TEST_DATA "/sphere.stl"));
    EXPECT_EQ(162, tin.V.numels);
    EXPECT_EQ(320, tin.T.numels);
    EXPECT_EQ(0, tin.n_boundaries);
    EXPECT_EQ(1, tin.n_shells);
    test::expectConsistent(tin, false);
}

struct RejectCase {
    const char* name;
    // Kept as std::string because the binary cases contain zero bytes, at which a C string would
    // end.
    std::string bytes;
    const char* message;  ///< expected inside the fatal text; "" = must load
};

std::string plyHeader(const std::string& vertexProps, const std::string& faceList, const char* format = "ascii",
                      const char* first = "vertex") {
    return std::string("ply\nformat ") + format + " 1.0\nelement " + first + " 3\n" + vertexProps + "element face 1\n" +
           faceList + "end_header\n";
}
const std::string kXYZ = "property float x\nproperty float y\nproperty float z\n";
const std::string kList = "property list uchar int vertex_indices\n";
const std::string kTriData = "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";

TEST_F(FormatsTest, PlyDataLargerThanTheReadBufferLoadsTheSameInEveryEncoding) {
    // 17-byte vertex and 21-byte face records, so that records straddle the
    // boundaries of the reader's blocks.
    const int n = 200;  // over 2 MB of binary data
    // The grid has 40,000 vertices and 2 x 199 x 199 = 79,202 faces. At 17 bytes for either
    // record, the binary data comes to 2,026,434 bytes.
    auto header = [&](const char* format) {
        return std::string("ply\nformat ") + format + " 1.0\nelement vertex " + std::to_string(n * n) +
               "\nproperty uchar red\n" + kXYZ + "property float w\nelement face " +
               std::to_string(2 * (n - 1) * (n - 1)) + "\n" + kList + "property int flags\nend_header\n";
    };
    std::vector<std::array<double, 3>> coords[3];
    std::vector<test::Cycle> cycles[3];
    const char* formats[3] = {"ascii", "binary_little_endian", "binary_big_endian"};
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(formats[k]);
        const bool ascii = k == 0, big = k == 2;
        std::string bytes = header(formats[k]);
        for (int i = 0; i < n * n; i++) {
            const int row = i / n;
            // The factors are powers of two, so the values are exact as float and need at most
            // three decimals. The six that std::to_string prints lose nothing, and text and binary
            // can be compared for exact equality.
            float xyz[3] = {float(i % n) * 0.5f, float(row) * 0.25f, float(i % 7) * 0.125f};
            if (ascii) {
                bytes += "9 " + std::to_string(xyz[0]) + " " + std::to_string(xyz[1]) + " " + std::to_string(xyz[2]) +
                         " 1.5\n";
            } else {
                bytes += char(9);
                for (float c : xyz) bytes += f32(c, big);
                bytes += f32(1.5f, big);
            }
        }
        auto face = [&](int a, int b, int c) {
            if (ascii) {
                bytes += "3 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " 4\n";
                return;
            }
            bytes += char(3);
            // The trailing 4 is the value of the `flags` property, written by the same loop
            // because it has the same size as an index.
            for (int x : {a, b, c, 4}) bytes += big ? be32(std::uint32_t(x)) : le32(std::uint32_t(x));
        };
        for (int r = 0; r + 1 < n; r++)
            for (int c = 0; c + 1 < n; c++) {
                int a = r * n + c;
                // Splits a grid cell along its diagonal. The first cell gives 0 1 201 and 0 201
                // 200: the diagonal runs from 201 to 0 in one and from 0 to 201 in the other, so
                // both triangles face the same way.
                face(a, a + 1, a + n + 1);
                face(a, a + n + 1, a + n);
            }
        Triangulation tin;
        ASSERT_EQ(0, load(tin, write("big.ply", bytes).c_str()));
        EXPECT_EQ(n * n, tin.V.numels);
        EXPECT_EQ(2 * (n - 1) * (n - 1), tin.T.numels);
        for (const Vertex* v : elementsOf<Vertex>(tin.V)) coords[k].push_back({v->x, v->y, v->z});
        cycles[k] = test::faceCycles(tin);
    }
    for (int k = 1; k < 3; k++) {
        EXPECT_TRUE(coords[0] == coords[k]) << formats[k];
        EXPECT_TRUE(cycles[0] == cycles[k]) << formats[k];
    }
}

/// A soup of facets on a 4 x 4 x 3 lattice (spacing `step`): many coincident
/// edges, shared by two, three or more facets in either direction.
void latticeSoup(Triangulation& tin, double step) {
    // A fixed seed and wrapping unsigned arithmetic give the same sequence on every call, so two
    // soups built with different steps have the same facets at different scales.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 28);  // 0 .. 15
    };
    for (int i = 0; i < 500; i++) {
        Vertex* c[3];
        for (Vertex*& v : c) {
            // One draw sets two coordinates: the low two bits give x and the high two give y, so
            // 13 becomes x = 1, y = 3. A second draw picks one of three z layers.
            int k = next();
            v = new Vertex((k & 3) * step, (k >> 2) * step, (next() % 3) * step);
            tin.V.appendHead(v);
        }
        // Compares positions, not pointers, since every corner is a new vertex. Three different
        // corners on one line still pass. A skipped facet leaves its vertices in the list, which
        // is why the unlinked ones are purged at the end.
        if (!(*c[0] != *c[1]) || !(*c[1] != *c[2]) || !(*c[2] != *c[0])) continue;  // no degenerate facets
        tin.createTriangle(tin.createEdge(c[0], c[1]), tin.createEdge(c[1], c[2]), tin.createEdge(c[2], c[0]));
    }
    tin.purgeUnlinkedVertices();
}

TEST_F(FormatsTest, CoincidentEdgeMergingIsTheSameForAnyCoordinateType) {
    // Coordinates that are exact as float (0.25) and ones that are not (0.1)
    // take different ways through the sorting; with the same order of values
    // they must merge into the same mesh, element for element.
    test::MeshArrays merged[2];
    int merges[2];
    const double steps[2] = {0.25, 0.1};
    for (int k = 0; k < 2; k++) {
        Triangulation tin;
        latticeSoup(tin, steps[k]);
        merges[k] = tin.mergeCoincidentEdges();
        test::expectConsistent(tin, false);
        merged[k] = test::arraysOf(tin);
        // Dividing by the step turns coordinates back into lattice numbers, so the two meshes can
        // be compared. Rounding is needed because 3 * 0.1 is slightly more than 0.3 and would not
        // divide to exactly 3.
        for (auto& v : merged[k].points)
            for (double& x : v) x = std::round(x / steps[k]);
    }
    // Guards against an empty comparison: two soups in which nothing merged would also be equal.
    EXPECT_GT(merges[0], 100);
    EXPECT_EQ(merges[0], merges[1]);
    EXPECT_EQ(merged[0], merged[1]);
}

TEST_F(FormatsTest, MalformedFilesEndWithTheirMessage) {
    // The header asks for three vertices of 12 bytes, 36 in all, but only 20 follow, so the data
    // ends inside the second vertex.
    std::string shortBinary = plyHeader(kXYZ, kList, "binary_little_endian") + std::string(20, '\0');
    std::string stlLie(80, 'x');
    // Announces a billion facets and supplies the 50 bytes of one. The reader has to notice the
    // end of the data instead of relying on the announced count.
    stlLie += le32(1000000000) + std::string(50, '\0');
    // Several numbers are chosen to look valid once cut to 32 bits: 4294967298 would become index
    // 2 and 4294967297 a count of 1, so the range has to be checked before narrowing. Likewise
    // 1e39 and 1e308 are finite as double but too large for float, and must be refused as
    // non-finite. The cases with an empty message are near misses that have to load, such as a
    // last line without a line break.
    const RejectCase cases[] = {
        {"p.ply", "plyx\n", "Input doesn't seem a valid ply file."},
        {"p.ply", "ply\nformat ebcdic 1.0\n", "Unrecognized format 'ebcdic'"},
        {"p.ply", plyHeader(kXYZ, kList, "ascii", "face"), "loadPLY: No vertex element!"},
        {"p.ply", plyHeader("property double x\nproperty double y\nproperty double z\n", kList) + kTriData, ""},
        {"p.ply", plyHeader(kXYZ, "property list uchar float vertex_indices\n") + kTriData, "int property expected!"},
        {"p.ply", plyHeader(kXYZ, "property list uchar int corners\n") + kTriData, "vertex_indices property expected!"},
        {"p.ply", plyHeader("property list uchar int x\nproperty float y\nproperty float z\n", kList) + kTriData,
         "'x' property expected!"},
        {"p.ply", plyHeader("property float x\nproperty float z\n", kList) + kTriData, "'y' property expected!"},
        {"p.ply", plyHeader(kXYZ, kList) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 4294967298\n",
         "loadPLY: Invalid index at face 0!"},
        {"p.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\n" + kXYZ + "element face 4294967297\n" + kList + "end_header\n" +
             kTriData,
         "loadPLY: count out of range at line 7!"},
        {"p.ply",
         "ply\nformat ascii 1.0\nelement vertex 1099511627776\n" + kXYZ + "element face 1\n" + kList + "end_header\n" +
             kTriData,
         "loadPLY: count out of range at line 3!"},
        {"p.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty flot x\n", "Unrecognized property type!"},
        {"p.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty list float int x\n", "uchar property expected!"},
        {"p.ply",
         "ply\nformat binary_little_endian 1.0\nelement nothing 999999999999\nelement vertex 3\n" + kXYZ +
             "element face 1\n" + kList + "end_header\n" + f32(0, false) + f32(0, false) + f32(0, false) +
             f32(1, false) + f32(0, false) + f32(0, false) + f32(0, false) + f32(1, false) + f32(0, false) + "\3" +
             le32(0) + le32(1) + le32(2),
         ""},
        {"p.ply", "ply\nformat ascii 1.0\nelement vertex 3\n" + kXYZ + "element face 1\n" + kList,
         "Unexpected token or end of file!"},
        {"p.ply", plyHeader(kXYZ, kList) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n", "loadPLY: Invalid index at face 0!"},
        {"p.ply", plyHeader(kXYZ, kList) + "0 0 0\n1 0 0\n", "Unexpected token or end of file!"},
        {"p.ply", plyHeader(kXYZ, kList) + "0 0 0\nnan 0 0\n0 1 0\n3 0 1 2\n",
         "loadPLY: non-finite coordinate at vertex 1!"},
        {"p.ply", plyHeader(kXYZ, kList) + "0 0 0\n1 0 0\n0 1e308 0\n3 0 1 2\n",
         "loadPLY: non-finite coordinate at vertex 2!"},
        {"p.ply",
         plyHeader("property double x\nproperty double y\nproperty double z\n", kList, "binary_little_endian") +
             std::string(48, '\0') + std::string("\0\0\0\0\0\0\xf0\x7f", 8) + std::string(16, '\0'),
         "loadPLY: non-finite coordinate at vertex 2!"},
        {"p.ply", shortBinary, "Unexpected end of file!"},
        {"p.ply", plyHeader(kXYZ, kList) + kTriData, ""},
        {"s.stl", stlLie, "loadSTL: Unexpected end of file!"},
        {"s.stl",
         std::string(80, 'x') + le32(1) + f32(0, false) + f32(0, false) + f32(0, false) + f32(INFINITY, false) +
             std::string(34, '\0'),
         "loadSTL: Invalid coordinates at facet 0!"},
        {"s.stl", "solid s\nvertex 1 2\n", "loadSTL: Couldn't read the vertex at line 2!"},
        {"s.stl", "solid s\nfacet normal 0 0 1\nvertex 0 0 0\nvertex 1 nan 0\n", "non-finite coordinate at line 4!"},
        {"s.stl", "solid s\nfacet normal 0 0 1\nvertex 0 0 0\nvertex 1 0 0\nendfacet\n",
         "loadSTL: Facet with 2 vertices at line 2!"},
        {"w.wrl", "#VRML V2.0 utf8\npoint [ 0 0 0, 1 0 0, 0 1 0 ]\ncoordIndex [ 0, 1, 4294967298, -1 ]\n",
         "loadVRML2: Invalid index at face 1!"},
        {"w.wrl", "#VRML V1.0 ascii\npoint [ 0 0 0, 1 1e39 0, 0 1 0 ]\ncoordIndex [ 0, 1, 2, -1 ]\n",
         "loadVRML1: non-finite coordinate at vertex 1!"},
        {"w.wrl", "#VRML V1.0 ascii\npoint [ 0 0 0, 1 0 0, 0 1 0 ]\ncoordIndex [ 0, 1, 2 ]\n",
         "loadVRML1: Unexpected end of file at face 1!"},
        {"w.wrl", "#VRML V2.0 utf8\npoint [ 0 0 0, 1 0 0, 0 1 0 ]\ncoordIndex [ 0, 1, 3, -1 ]\n",
         "loadVRML2: Invalid index at face 1!"},
        {"w.wrl", "#VRML V1.0 ascii\npoint [ 0 0 0, 1 0 0, 0 1 0 ]\ncoordIndex [ 0, 1, 7, -1 ]\n",
         "loadVRML1: Invalid indices 0 1 7!"},
        {"o.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/a 2/2 3/3\n", "loadOBJ: Couldn't read indexes for face # 0"},
        {"o.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2\n", "loadOBJ: Couldn't read indexes for face # 0"},
        {"o.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3", ""},
        {"o.obj", "v 0 0 0 # origin\nv 1 0 0\nv 0 1 0\nf 1 2 3 # last face\n", ""},
        {"o.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -4 2 3\n", "loadOBJ: Invalid index at face 0!"},
        {"o.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 2 3\n", "loadOBJ: Invalid index at face 0!"},
        {"o.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4294967298\n", "loadOBJ: Invalid index at face 0"},
        {"o.obj", "v 0 0 0\nv 1 0 0\n# c\nf 1 2 3\nv 0 1 0\nf 1 2 4\n", "loadOBJ: Invalid index at face 1 (line 6)!"},
        {"o.obj", "v 0 0 0\nv 1 0 inf\n", "loadOBJ: non-finite coordinate at vertex 1 (line 2)!"},
        {"o.obj", "v 0 0 0\nv 1 0\nv 0 1 0\n", "loadOBJ: Couldn't read coordinates for vertex # 1"},
        {"m.tri", "1\n1 2 4294967298 0 0 0\n", "loadVerTri: Index out of bounds at triangle 0!"},
    };
    // Partner of the m.tri case. Without it the load would stop at the missing vertex file and
    // never reach the index check.
    write("m.ver", "3\n0 0 0\n1 0 0\n0 1 0\n");
    for (const RejectCase& c : cases) {
        SCOPED_TRACE(c.message);
        std::string got = fatalOf(c.name, c.bytes);
        // A message is searched for anywhere in the text, so the table may hold just the telling
        // part of it. An empty one demands that no fatal error occurred.
        if (!*c.message) EXPECT_EQ("", got);
        else EXPECT_NE(got.find(c.message), std::string::npos) << got;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix: a fatal text must begin with the common error mark.
        EXPECT_TRUE(got.empty() || got.rfind("\nERROR- ", 0) == 0) << got;
    }
}

TEST_F(FormatsTest, StructureProblemsGiveResultCodes) {
    Triangulation a, b, c, d;
    // Code 20 stands here for a file whose format is recognised but which lacks a usable part: no
    // coordIndex list in these two, too few vertices in the .ver case below. Code 30 is for a file
    // that no reader takes.
    EXPECT_EQ(20, load(a, write("x.wrl", "#VRML V1.0 ascii\npoint[ 0 0 0 ]\n").c_str()));
    EXPECT_EQ(20,
              load(b,
                   write("y.wrl", "#VRML V2.0 utf8\npoint [ 0 0 0, 1 0 0, 0 1 0 ]\nindex [ 0, 1, 2, -1 ]\n").c_str()));
    EXPECT_EQ(30, load(c, write("z.txt", "solid x\n").c_str()));
    // With two vertices, index 3 is out of bounds as well, yet the result code is expected and not
    // the fatal index message.
    write("m.ver", "2\n0 0 0\n1 0 0\n");
    EXPECT_EQ(20, load(d, write("m.tri", "1\n1 2 3 0 0 0\n").c_str()));

    Triangulation e;
    testing::internal::CaptureStderr();
    // Calls the reader directly, so its own code 1 is seen. The message must reach stderr although
    // `quiet` is on.
    EXPECT_EQ(1, loadVerTri(e, write("lonely.TRI", "1\n1 2 3 0 0 0\n").c_str()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Can't open '" + path("lonely.ver") + "' for input !"),
              std::string::npos);
    write("z.ver", "3\n0 0 0\n1 0 0\n0 1 0\n");
    // Indices in .tri files start at 1, so 0 is refused even though the vertex file has enough
    // points.
    EXPECT_NE(fatalOf("z.tri", "1\n0 2 3 0 0 0\n").find("loadVerTri: Illegal index at triangle 0!"), std::string::npos);
}

// A fan around one corner splits n corners into n - 2 triangles, so these squares give 2. The user
// must also be told on stderr that faces were split.
TEST_F(FormatsTest, PolygonsAreSplitIntoFans) {
    const std::pair<const char*, std::string> quads[] = {
        {"q.wrl", "#VRML V1.0 ascii\npoint [ 0 0 0 1 0 0 1 1 0 0 1 0 ]\ncoordIndex [ 0, 1, 2, 3, -1 ]\n"},
        {"q.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n"},
        {"q.ply", "ply\nformat ascii 1.0\nelement vertex 4\n" + kXYZ + "element face 1\n" + kList +
                      "end_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n"},
    };
    for (const auto& q : quads) {
        SCOPED_TRACE(q.first);
        Triangulation tin;
        quiet = false;
        testing::internal::CaptureStderr();
        ASSERT_EQ(0, load(tin, write(q.first, q.second).c_str()));
        std::string err = testing::internal::GetCapturedStderr();
        quiet = true;
        EXPECT_EQ(2, tin.T.numels);
        EXPECT_NE(err.find("Some polygonal faces needed to be triangulated."), std::string::npos) << err;
    }
}

TEST_F(FormatsTest, WritersRoundTripWithOrientation) {
    Triangulation src;
    test::buildTorus(src);
    const auto expected = orientedTriangles(src);
    // Lambdas without captures convert to this plain function pointer, which lets writers with
    // different parameter lists share one table.
    struct Writer {
        const char* name;
        int (*save)(Triangulation&, const char*);
    };
    const Writer writers[] = {
        {"r.off", [](Triangulation& t, const char* n) { return saveOFF(t, n); }},
        {"r.stl", [](Triangulation& t, const char* n) { return saveSTL(t, n); }},
        {"r.wrl", [](Triangulation& t, const char* n) { return saveVRML1(t, n); }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        ASSERT_EQ(0, w.save(src, path(w.name).c_str()));
        Triangulation back;
        ASSERT_EQ(0, load(back, path(w.name).c_str()));
        // STL stores three corners per facet and no sharing, so an equal vertex count shows that
        // the reader joined them again.
        EXPECT_EQ(src.V.numels, back.V.numels);
        EXPECT_EQ(expected, orientedTriangles(back));
    }
    // The folder does not exist, so the file cannot be opened; the writer has to report this by
    // its result code and not by a fatal error.
    EXPECT_EQ(1, saveSTL(src, path("missing/dir/x.stl").c_str()));
}

TEST_F(FormatsTest, FreeSurferBytes) {
    Triangulation tin;
    ASSERT_EQ(0, load(tin, write("one.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n").c_str()));
    // The third argument is added to x, which is why the expected coordinates below start at 10
    // while y and z are unchanged.
    ASSERT_EQ(0, saveFSMESH(tin, path("one.fs").c_str(), 10.0f));
    // The literal is split after the first three bytes because a hex escape takes in as many hex
    // digits as follow: joined up, the "c" of "created" would become part of it.
    std::string expected =
        "\xff\xff\xfe"
        "created by Trimend\n\n" +
        be32(3) + be32(1);
    for (auto& v : {std::array<float, 3>{10, 0, 0}, {11, 0, 0}, {10, 1, 0}})
        for (float x : v) expected += f32(x, true);
    // Face 0 1 2 is expected as 1 2 0. The writer starts at another corner, but the cyclic order
    // and with it the orientation are the same.
    expected += be32(1) + be32(2) + be32(0);
    EXPECT_EQ(expected, test::readFile(path("one.fs")));
}

TEST_F(FormatsTest, GmshGroupsShellsAndShowsMasks) {
    Triangulation tin;
    test::buildTwoSpheres(tin, 0);
    Triangle* first = static_cast<Triangle*>(tin.T.head->data);
    // Marks a single triangle, so that the mask section can be checked by a plain sum further
    // down.
    first->mark(0);
    ASSERT_EQ(0, saveMSH(tin, path("two.msh").c_str()));
    std::ifstream in(path("two.msh"));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    // Gives the position of a line, or lines.size() when it is absent, which is why the result is
    // compared with the size before it is used.
    auto at = [&](const std::string& s) { return size_t(std::find(lines.begin(), lines.end(), s) - lines.begin()); };
    const size_t el = at("$Elements"), endEl = at("$EndElements"), ed = at("$ElementData");
    ASSERT_LT(el, lines.size());
    // The section name and the count take two lines, then come 40 elements, 20 per sphere.
    ASSERT_EQ(el + 2 + 40, endEl);
    int tag1 = 0, tag2 = 0;
    for (size_t i = el + 2; i < endEl; i++) {
        int n, type, nt, p, e;
        ASSERT_EQ(5, std::sscanf(lines[i].c_str(), "%d %d %d %d %d", &n, &type, &nt, &p, &e));
        // Elements are numbered from 1: the first one, at el + 2, must carry the number 1.
        EXPECT_EQ(int(i - el - 1), n);
        EXPECT_EQ(p, e);
        (p == 1 ? tag1 : tag2)++;
    }
    EXPECT_EQ(20, tag1);
    EXPECT_EQ(20, tag2);
    // Exactly one triangle mask line shows the selection.
    int selected = 0;
    // Skips the section name and the eight lines after it; then one line per triangle holds its
    // number and its mask, 1 for the marked triangle and 0 for the others.
    for (size_t i = ed + 9; i < ed + 9 + 40; i++) {
        int n, m;
        ASSERT_EQ(2, std::sscanf(lines[i].c_str(), "%d %d", &n, &m));
        selected += m;
    }
    EXPECT_EQ(1, selected);
    EXPECT_EQ("$EndElementData", lines.back());
    // Saving must not disturb the mesh: the connectivity still holds and the mark set above is
    // still there.
    test::expectConsistent(tin, false);
    EXPECT_TRUE(first->isMarked(0));
}

}  // namespace
}  // namespace trimend

namespace trimend {
namespace {

// Inputs the fuzzer found harmful once: each must now load or fail cleanly.
TEST_F(FormatsTest, FuzzerFindingsLoadOrFailCleanly) {
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TRIMEND_TEST_DATA "/fuzz")) {
        SCOPED_TRACE(entry.path().string());
        Triangulation tin;
        try {
            // The result code is ignored, since both a loaded mesh and a refusal are acceptable
            // here.
            load(tin, entry.path().c_str());
        } catch (const test::FatalError&) {
        }
        // Runs after a fatal error too. The mesh is declared outside the try block, so whatever
        // the reader had built before it gave up is checked as well.
        test::expectConsistent(tin);
        seen++;
    }
    // Fails the test when the folder is empty, as otherwise the loop would pass without having
    // loaded anything.
    EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace trimend
