// File variants written by other programs (tests/data/variants): each loads
// as the closed surface it describes, and its extra data is never taken for
// coordinates or indices.

#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "connectivity_check.h"
#include "io_fixture.h"

namespace trimend {
namespace {

// Loads one file per table row through the common entry point and checks the mesh built from it:
// element counts, shells, open boundaries, extent and the warnings printed. Output is captured
// around the load, and the checks run only once both captures have ended. A fatal error becomes an
// exception whose text is shown with the failed result.
struct Variant {
    const char* file;
    int vertices, triangles, shells;
    double maxX;         ///< largest x coordinate (all others lie in [0, 1])
    bool polygonsSplit;  ///< the polygon warning is expected
};

TEST(Variants, LoadAsTheClosedSurfacesTheyDescribe) {
    // A cube has 8 vertices and 6 * 2 = 12 triangles. The file with two objects doubles both, has
    // 2 shells and reaches x = 4.
    const Variant cases[] = {
        {"coff_cube.off", 8, 12, 1, 1, true},        {"noff_cube.off", 8, 12, 1, 1, false},
        {"cnoff_cube.off", 8, 12, 1, 1, false},      {"stoff_cube.off", 8, 12, 1, 1, true},
        {"stcnoff_cube.off", 8, 12, 1, 1, true},     {"4off_cube.off", 8, 12, 1, 1, false},
        {"noff_dim_cube.off", 8, 12, 1, 1, false},   {"ply_ascii_double.ply", 8, 12, 1, 1, false},
        {"ply_binary_mixed.ply", 8, 12, 1, 1, true}, {"ply_binary_be_ints.ply", 8, 12, 1, 1, false},
        {"obj_two_objects.obj", 16, 24, 2, 4, true}, {"stl_binary_solid_header.stl", 8, 12, 1, 1, false},
        {"stl_ascii_quads.stl", 8, 12, 1, 1, true},  {"wrl2_quads.wrl", 8, 12, 1, 1, true},
    };
    for (const Variant& c : cases) {
        SCOPED_TRACE(c.file);
        test::FatalToException fatal;
        Triangulation tin;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Stays -1 if load throws, so the check for 0 below fails and prints the caught message.
        int result = -1;
        std::string message;
        try {
            result = load(tin, (std::string(TRIMEND_TEST_DATA "/variants/") + c.file).c_str());
        } catch (const test::FatalError& e) {
            message = e.what();
        }
        // Both captures end here, after the try block, whether load returned or threw. Google Test
        // does not allow a second capture of a stream while one is running.
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(result, 0) << message;
        EXPECT_EQ(tin.V.numels, c.vertices);
        EXPECT_EQ(tin.T.numels, c.triangles);
        EXPECT_EQ(tin.n_boundaries, 0);
        EXPECT_EQ(tin.n_shells, c.shells);
        EXPECT_EQ(err.find("Some polygonal faces needed to be triangulated.") != std::string::npos, c.polygonsSplit)
            << err;
        EXPECT_EQ(err.find("reversed"), std::string::npos) << err;  // orientation as written
        // All three start at 0, so lo moves only for a negative coordinate, such as a normal
        // component of -1 taken for one. x has its own maximum because it may go beyond 1.
        double lo = 0, hi = 0, hiX = 0;
        for (const Vertex* v : elementsOf<Vertex>(tin.V)) {
            lo = std::min({lo, v->x, v->y, v->z});
            hi = std::max({hi, v->y, v->z});
            hiX = std::max(hiX, v->x);
        }
        EXPECT_EQ(lo, 0);
        EXPECT_EQ(hi, 1);
        EXPECT_EQ(hiX, c.maxX);
        test::expectConsistent(tin, false);
    }
}

}  // namespace
}  // namespace trimend
