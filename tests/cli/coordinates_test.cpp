// Meshes far from unit size through the built program: the saved files keep
// the shape, in every text format.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "trimend_run.h"

namespace {

namespace fs = std::filesystem;
using trimend::test::Outcome;
using trimend::test::readWholeFile;
using trimend::test::runTrimend;
using trimend::test::ScratchDir;
using Point3 = std::array<float, 3>;

// Points are parsed to floats and compared by value. Faces stay as text, so comparing two face
// lists checks corner order, counts and line order at once without parsing the indices.
struct OffMesh {
    std::vector<Point3> points;
    std::vector<std::string> faces;  ///< the face lines as written
};

// Expects the counts straight after the first word and no comment lines. The face and edge counts
// are read only to get past them: each line after the points becomes a face. A file that can't be
// opened leaves nv at 0 and gives an empty mesh.
OffMesh readOff(const fs::path& p) {
    std::ifstream in(p);
    std::string word;
    int nv = 0, nf = 0, ne = 0;
    in >> word >> nv >> nf >> ne;
    OffMesh m;
    m.points.resize(std::size_t(nv));
    for (Point3& q : m.points) in >> q[0] >> q[1] >> q[2];
    std::string line;
    // Extraction stops before the newline of the last point, so this takes the rest of that line.
    // Without it the first face would be an empty string.
    std::getline(in, line);
    while (std::getline(in, line)) m.faces.push_back(line);
    return m;
}

/// The corners of an ASCII STL file ("vertex x y z" lines), as floats.
std::set<Point3> stlCorners(const std::string& text) {
    // STL repeats a corner for each triangle that uses it. The set folds the repeats, so the
    // result can be compared with the distinct vertices of an OFF file.
    std::set<Point3> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string word;
        Point3 p;
        if (fields >> word && word == "vertex" && fields >> p[0] >> p[1] >> p[2]) out.insert(p);
    }
    return out;
}

/// The node lines of a gmsh file: "n x y z".
std::set<Point3> gmshNodes(const std::string& text) {
    // The 7 is the length of "$Nodes\n", so the text cut out begins with the node count and ends
    // before "$EndNodes".
    const std::size_t from = text.find("$Nodes\n"), to = text.find("$EndNodes");
    std::istringstream in(text.substr(from + 7, to - from - 7));
    int n = 0;
    in >> n;
    std::set<Point3> out;
    // Node numbers are read and dropped; only the positions are compared.
    for (int i = 0; i < n; ++i) {
        int id;
        Point3 p;
        in >> id >> p[0] >> p[1] >> p[2];
        out.insert(p);
    }
    return out;
}

/// The VRML file's coordinate list.
std::set<Point3> vrmlPoints(const std::string& text) {
    const std::size_t from = text.find("point [\n"), to = text.find("]", from);
    std::string list = text.substr(from + 8, to - from - 8);
    // A comma would stop the float extraction after the first point, so the separators become
    // spaces.
    std::replace(list.begin(), list.end(), ',', ' ');
    std::istringstream in(list);
    std::set<Point3> out;
    Point3 p;
    while (in >> p[0] >> p[1] >> p[2]) out.insert(p);
    return out;
}

TEST(Coordinates, ScaledBunnyKeepsItsShapeInEveryTextFormat) {
    ScratchDir dir("trimend-scale");
    const OffMesh bunny = readOff(fs::path(TRIMEND_TEST_DATA) / "bunny.off");
    fs::copy_file(fs::path(TRIMEND_TEST_DATA) / "bunny.off", dir.path() / "unit.off");
    ASSERT_EQ(runTrimend(TRIMEND_EXE, dir.path(), {"unit.off", "-q", "-o", "unit_out"}).status, 0);
    const OffMesh reference = readOff(dir.path() / "unit_out.off");
    // An empty reference would let the comparisons below pass on nothing.
    ASSERT_GT(reference.points.size(), 1000u);

    // At 1e-30 a unit length squared is 1e-60, below the smallest positive float of about 1.4e-45.
    // Single-precision areas or squared distances would vanish there, though the coordinates
    // themselves still fit.
    for (double scale : {1e-6, 1e-9, 1e-30}) {
        SCOPED_TRACE(scale);
        std::ostringstream text;
        text << "OFF\n" << bunny.points.size() << " " << bunny.faces.size() << " 0\n";
        char line[128];
        for (const Point3& p : bunny.points) {
            // The product is a double, and nine significant digits are enough to bring any float
            // back unchanged through text.
            std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", p[0] * scale, p[1] * scale, p[2] * scale);
            text << line;
        }
        for (const std::string& f : bunny.faces) text << f << "\n";
        dir.write("small.off", text.str());

        Outcome r = runTrimend(TRIMEND_EXE, dir.path(), {"small.off", "-q", "-o", "out"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "the repair sees the same clean mesh";
        const OffMesh out = readOff(dir.path() / "out.off");
        EXPECT_EQ(out.faces, reference.faces);
        // Must stop the test on a mismatch, because the loop below indexes both point lists with
        // the same i.
        ASSERT_EQ(out.points.size(), reference.points.size());
        std::set<Point3> distinct;
        for (std::size_t i = 0; i < out.points.size(); ++i) {
            distinct.insert(out.points[i]);
            for (int k = 0; k < 3; ++k) {
                const double want = double(reference.points[i][k]) * scale;
                // The tolerance is relative: 0.05 at scale 1e-6 is wanted as 5e-8 and may be off
                // by 5e-14. The added 1e-45 keeps the bound above zero when the wanted value is 0.
                EXPECT_NEAR(out.points[i][k], want, 1e-6 * std::fabs(want) + 1e-45) << "vertex " << i;
            }
        }
        EXPECT_EQ(distinct.size(), out.points.size()) << "no vertices merged";

        // the other text writers carry the very same values
        ASSERT_EQ(runTrimend(TRIMEND_EXE, dir.path(), {"small.off", "-q", "-s", "-o", "out"}).status, 0);
        ASSERT_EQ(runTrimend(TRIMEND_EXE, dir.path(), {"small.off", "-q", "-w", "-o", "out"}).status, 0);
        ASSERT_EQ(runTrimend(TRIMEND_EXE, dir.path(), {"small.off", "-q", "--msh", "-o", "out"}).status, 0);
        // The sets are compared exactly, without a tolerance, so each writer must print enough
        // digits to read back as the same floats as the OFF output. A vertex that no triangle used
        // would also be absent from the STL set.
        EXPECT_EQ(stlCorners(readWholeFile(dir.path() / "out.stl")), distinct);
        EXPECT_EQ(vrmlPoints(readWholeFile(dir.path() / "out.wrl")), distinct);
        EXPECT_EQ(gmshNodes(readWholeFile(dir.path() / "out.msh")), distinct);
    }
}

}  // namespace
