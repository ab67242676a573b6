// The small corpus of tests/data/corpus: closed surfaces stored the way real
// files often store them (triangle soups, sheets with coinciding borders,
// non-convex polygon faces). Each is repaired by the built program; the
// output must be clean for the CGAL checker, one shell, and the same surface
// as the input: every output vertex on the input surface, and the same area.
// Add a file by adding a row to kCorpus. The file variants of
// tests/data/variants (other OFF headers, PLY types, OBJ corner forms, STL
// layouts, VRML polygons) must repair into clean closed shells as well.

#include <cctype>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh_checker.h"
#include "scratch_dir.h"
#include "trimend_run.h"

namespace trimend::test {
namespace {

namespace fs = std::filesystem;

struct CorpusFile {
    const char* file;
    std::vector<std::string> options;
    const char* said;  ///< a text the run must print on stdout; empty: none
};

const CorpusFile kCorpus[] = {
    {"soup_sphere.off", {}, "Welded 198 coincident boundary vertices."},
    {"soup_sphere.ply", {}, "Welded 198 coincident boundary vertices."},
    {"soup_torus.obj", {}, "Welded 200 coincident boundary vertices."},
    {"sheets_cube.off", {}, "Welded 28 coincident boundary vertices."},
    {"sheets_cube_mixed.obj", {}, "Welded 28 coincident boundary vertices."},
    {"sheets_cube_rounded.off", {"--weld-tolerance", "1e-4"}, "Welded 28 coincident boundary vertices."},
    {"sheets_cube_rounded.stl", {"--weld-tolerance", "1e-4"}, "Welded 8 coincident boundary vertices."},
    {"polygon_l_prism.off", {}, ""},
    {"polygon_comb_prism.obj", {}, ""},
};

/// A file name as a test name: letters and digits, the rest '_'.
std::string testName(std::string name) {
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

void PrintTo(const CorpusFile& c, std::ostream* os) { *os << c.file; }

class Corpus : public testing::TestWithParam<CorpusFile> {};

TEST_P(Corpus, RepairedIntoTheSameClosedSurface) {
    const CorpusFile& c = GetParam();
    ScratchDir dir("trimend-corpus");
    const fs::path source = fs::path(TRIMEND_TEST_DATA) / "corpus" / c.file;
    fs::copy_file(source, dir.path() / c.file);
    std::vector<std::string> args = {c.file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = runTrimend(TRIMEND_EXE, dir.path(), args);
    ASSERT_EQ(0, r.status) << r.err;
    if (*c.said) {
        EXPECT_NE(std::string::npos, r.out.find(c.said)) << r.out;
    }
    EXPECT_EQ(std::string::npos, r.err.find("Trimend failed!")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("not a simple polygon")) << r.err;

    const std::string output = (dir.path() / (fs::path(c.file).stem().string() + "_fixed.off")).string();
    ASSERT_TRUE(fs::exists(output)) << r.out;
    const MeshCheck check = checkMeshFile(output, 1);
    EXPECT_TRUE(check.clean()) << check.summary();

    const double in = meshFileArea(source.string()), out = meshFileArea(output);
    ASSERT_GT(in, 0);
    EXPECT_NEAR(in, out, 0.01 * in) << "area of the input " << in << ", of the output " << out;
    const SurfaceDistance d = vertexDistanceToSurface(output, source.string());
    ASSERT_GT(d.diagonal, 0);
    // the output is written with six decimals
    EXPECT_LE(d.largest, 1e-5 * d.diagonal) << "a vertex lies off the input surface";
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, testing::ValuesIn(kCorpus),
                         [](const testing::TestParamInfo<CorpusFile>& info) { return testName(info.param.file); });

class Variant : public testing::TestWithParam<const char*> {};

TEST_P(Variant, RepairedIntoACleanClosedShell) {
    const std::string file = GetParam();
    ScratchDir dir("trimend-variant");
    fs::copy_file(fs::path(TRIMEND_TEST_DATA) / "variants" / file, dir.path() / file);
    const Outcome r = runTrimend(TRIMEND_EXE, dir.path(), {file});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("Trimend failed!")) << r.err;
    const std::string output = (dir.path() / (fs::path(file).stem().string() + "_fixed.off")).string();
    ASSERT_TRUE(fs::exists(output)) << r.out;
    const MeshCheck check = checkMeshFile(output, 1);
    EXPECT_TRUE(check.clean()) << check.summary();
    EXPECT_EQ(8, check.vertices) << "every variant holds the same cube";
}

const char* const kVariants[] = {
    "4off_cube.off",        "cnoff_cube.off",      "coff_cube.off",        "noff_cube.off",
    "noff_dim_cube.off",    "obj_two_objects.obj", "ply_ascii_double.ply", "ply_binary_be_ints.ply",
    "ply_binary_mixed.ply", "stcnoff_cube.off",    "stl_ascii_quads.stl",  "stl_binary_solid_header.stl",
    "stoff_cube.off",       "wrl2_quads.wrl",
};

INSTANTIATE_TEST_SUITE_P(Files, Variant, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<const char*>& info) { return testName(info.param); });

// What the shell removal throws away is said, with a warning when it is most
// of the surface.
TEST(ShellRemoval, SaysHowMuchOfTheSurfaceWent) {
    ScratchDir dir("trimend-corpus");
    fs::copy_file(fs::path(TRIMEND_TEST_DATA) / "corpus" / "sheets_cube.off", dir.path() / "sheets_cube.off");
    Outcome r = runTrimend(TRIMEND_EXE, dir.path(), {"sheets_cube.off", "--no-weld", "--no-clean"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::string::npos, r.out.find("Welded")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Removed the smallest 5 of 6 shells")) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("The removed shells held 40 of 48 triangles (83.3%) and 83.3% of the area."))
        << r.out;
    EXPECT_NE(std::string::npos, r.err.find("More than half of the surface was in the removed shells; try --shells 6."))
        << r.err;

    // a large tetrahedron and a small triangle far away: the triangle goes, quietly
    dir.write("two.off",
              "OFF\n7 5 0\n0 0 0\n4 0 0\n0 4 0\n0 0 4\n10 10 10\n11 10 10\n10 11 10\n"
              "3 0 2 1\n3 0 1 3\n3 1 2 3\n3 0 3 2\n3 4 5 6\n");
    r = runTrimend(TRIMEND_EXE, dir.path(), {"two.off", "--no-clean"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("The removed shells held 1 of 5 triangles (20.0%) and 1.3% of the area."))
        << r.out;
    EXPECT_EQ(std::string::npos, r.err.find("--shells")) << r.err;
}

}  // namespace
}  // namespace trimend::test
