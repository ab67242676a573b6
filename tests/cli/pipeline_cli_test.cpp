// End-to-end runs of trimend's default repair, each in its own scratch
// directory, judged by the CGAL-based checker: the output must be closed,
// manifold, outwards oriented, free of degenerate and intersecting triangles,
// and have the requested number of shells. A run whose output falls short
// must have said so ("Trimend failed!" and a line in the failure log).

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "mesh_builders.h"
#include "mesh_checker.h"
#include "scratch_dir.h"
#include "trimend_run.h"

namespace trimend::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

int countLines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

class Scratch : public ProgramDir {
public:
    Scratch() : ProgramDir(TRIMEND_EXE, "trimend-pipeline") {}

    /// Writes tin as OFF under name.
    void save(Triangulation& tin, const std::string& name) const {
        QuietScope silence(true);
        saveOFF(tin, file(name).c_str());
    }
};

/// Runs the default repair on `input` in s and checks its output.
void expectRepaired(const Scratch& s, const std::string& input, int shells = 1, std::vector<std::string> options = {}) {
    options.insert(options.begin(), input);
    const Outcome r = s.run(options);
    ASSERT_EQ(0, r.status) << r.err;
    const std::string output = fs::path(input).stem().string() + "_fixed.off";
    ASSERT_TRUE(fs::exists(s / output)) << r.out;
    const MeshCheck c = checkMeshFile((s / output).string(), shells);
    const bool failed = r.err.find("Trimend failed!") != std::string::npos;
    EXPECT_TRUE(c.clean()) << input << ": " << c.summary();
    EXPECT_FALSE(failed) << input << ": cleaning reported failure";
    // never a defective output without the failure report
    if (!c.clean()) {
        EXPECT_TRUE(failed) << input << ": defects not reported";
    }
    EXPECT_EQ(failed, fs::exists(s / "trimend_fail_log.txt"));
}

// ---- meshes built in code ----

void buildPunchedSphere(Triangulation& tin) {
    buildIcosphere(tin, 4);
    // three holes of different sizes, one of them a wide cap
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        const Point c = t->centroid();
        if (c.z > 0.7 || (c - Point(1, 0, 0)).length() < 0.2 || (c - Point(0, -1, 0)).length() < 0.08) t->mark(0);
    }
    tin.removeSelectedTriangles();
}

void buildOverlappingSpheres(Triangulation& tin) {
    Triangulation second;
    buildIcosphere(tin, 3, Point(0, 0, 0), 1.0);
    buildIcosphere(second, 3, Point(0.9, 0.2, 0.1), 0.8);
    tin.appendMesh(second);
}

void buildJitteredSphere(Triangulation& tin) {
    buildIcosphere(tin, 4);
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> d(-0.03, 0.03);
    for (Vertex* v : elementsOf<Vertex>(tin.V)) *v += Point(d(gen), d(gen), d(gen));
}

void buildJitteredTorus(Triangulation& tin) {
    buildTorus(tin, 60, 24, 2.0, 0.5);
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> d(-0.08, 0.08);
    for (Vertex* v : elementsOf<Vertex>(tin.V)) *v += Point(d(gen), d(gen), d(gen));
}

/// OFF text of a closed sphere-like shell and extra triangles that meet it in
/// non-manifold ways: a fan of four triangles around one edge, a second closed
/// tetrahedron touching it at one vertex, and a dangling triangle.
std::string nonManifoldFanOff() {
    std::ostringstream off;
    std::vector<Point> pts;
    std::vector<std::array<int, 3>> faces;
    Triangulation sphere;
    buildIcosphere(sphere, 2);
    std::map<const Vertex*, int> index;
    for (const Vertex* v : elementsOf<Vertex>(sphere.V)) {
        index[v] = int(pts.size());
        pts.push_back(*v);
    }
    for (const Triangle* t : elementsOf<Triangle>(sphere.T))
        faces.push_back({index[t->v1()], index[t->v2()], index[t->v3()]});
    // fins on the edge of the first face: two more triangles on it
    const auto f0 = faces[0];
    pts.push_back(pts[f0[0]] * 1.6);
    pts.push_back(pts[f0[1]] * 1.6 + Point(0, 0, 0.3));
    const int a = int(pts.size()) - 2, b = a + 1;
    faces.push_back({f0[0], f0[1], a});
    faces.push_back({f0[1], f0[0], b});
    // a tetrahedron hanging off one vertex of the sphere
    const int top = faces[40][0];
    const Point p = pts[top];
    const int base = int(pts.size());
    pts.push_back(p * 1.3 + Point(0.1, 0, 0));
    pts.push_back(p * 1.3 + Point(0, 0.1, 0));
    pts.push_back(p * 1.5);
    faces.push_back({top, base, base + 1});
    faces.push_back({top, base + 2, base});
    faces.push_back({top, base + 1, base + 2});
    faces.push_back({base, base + 2, base + 1});
    off << "OFF\n" << pts.size() << ' ' << faces.size() << " 0\n";
    for (const Point& q : pts) off << q.x << ' ' << q.y << ' ' << q.z << '\n';
    for (const auto& f : faces) off << "3 " << f[0] << ' ' << f[1] << ' ' << f[2] << '\n';
    return off.str();
}

// ---- the default run on real meshes ----

class RealMesh : public ::testing::TestWithParam<const char*> {};

TEST_P(RealMesh, DefaultRunGivesACleanClosedMesh) {
    Scratch s;
    const std::string name = GetParam();
    s.copyIn(fs::path(TRIMEND_TEST_DATA) / name, name);
    expectRepaired(s, name);
}

INSTANTIATE_TEST_SUITE_P(Shared, RealMesh,
                         ::testing::Values("bunny.off", "tetrahedron.off", "cube-shuffled.off", "mech-holes-shark.off",
                                           "blobby_3cc.off", "double-torus-example.off", "cow.off", "sphere.stl"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// ---- the default run on generated hard cases ----

struct Generated {
    const char* name;
    std::function<void(Triangulation&)> build;
};

class HardCase : public ::testing::TestWithParam<Generated> {};

TEST_P(HardCase, DefaultRunGivesACleanClosedMesh) {
    Scratch s;
    Triangulation tin;
    GetParam().build(tin);
    s.save(tin, "m.off");
    expectRepaired(s, "m.off");
}

INSTANTIATE_TEST_SUITE_P(Generated, HardCase,
                         ::testing::Values(Generated{"PunchedSphere", buildPunchedSphere},
                                           Generated{"OverlappingSpheres", buildOverlappingSpheres},
                                           Generated{"JitteredSphere", buildJitteredSphere},
                                           Generated{"JitteredTorus", buildJitteredTorus}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Pipeline, NonManifoldFanIsCutApartAndRepaired) {
    Scratch s;
    s.write("fan.off", nonManifoldFanOff());
    expectRepaired(s, "fan.off");
}

// ---- the frame of the pipeline ----

TEST(Pipeline, ThreeComponentsKeepTheLargest) {
    Scratch s;
    s.copyIn(fs::path(TRIMEND_TEST_DATA) / "blobby_3cc.off", "b.off");
    const Outcome r = s.run({"b.off"});
    EXPECT_THAT(r.out, HasSubstr("Removed the smallest 2 of 3 shells\n"));
    EXPECT_LT(r.out.find("Removed the smallest"), r.out.find("Cleaning intersections"));
    EXPECT_THAT(r.out, HasSubstr("*** Cleaning iteration 0 ***"));
    EXPECT_THAT(r.out, Not(HasSubstr("*** Cleaning iteration 1 ***")));
    EXPECT_TRUE(checkMeshFile((s / "b_fixed.off").string(), 1).clean());
}

TEST(Pipeline, ShellsOptionKeepsMoreShells) {
    Scratch s;
    Triangulation tin;
    buildTwoSpheres(tin, 2);
    s.save(tin, "two.off");
    expectRepaired(s, "two.off", 2, {"--shells", "2"});
}

// -q leaves errors and the final status line only.
TEST(Pipeline, QuietKeepsOnlyTheFinalStatusLine) {
    Scratch s;
    s.copyIn(fs::path(TRIMEND_TEST_DATA) / "tetrahedron.off", "t.off");
    const Outcome r = s.run({"t.off", "-q"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("Saving output mesh to 't_fixed.off'\n", r.out);
    EXPECT_EQ("", r.err);
}

TEST(Pipeline, NoCleanSkipsTheCleaning) {
    Scratch s;
    Triangulation tin;
    buildJitteredSphere(tin);
    s.save(tin, "j.off");
    const Outcome r = s.run({"j.off", "--no-clean"});
    EXPECT_EQ(0, r.status);
    EXPECT_THAT(r.out, Not(HasSubstr("Cleaning intersections")));
    EXPECT_THAT(r.out, Not(HasSubstr("*** Cleaning iteration")));
    EXPECT_FALSE(fs::exists(s / "trimend_fail_log.txt"));
    EXPECT_TRUE(checkMeshFile((s / "j_fixed.off").string()).selfIntersecting);
}

TEST(Pipeline, FailedCleaningIsReportedAndLoggedOncePerRun) {
    // A tetrahedron with collinear corners: every triangle is degenerate and
    // the repairs leave nothing, which must not pass for a clean mesh.
    Scratch s;
    s.write("x.off",
            "OFF\n4 4 0\n0 0 0\n1 0 0\n2 0 0\n3 0 0\n"
            "3 0 2 1\n3 0 1 3\n3 1 2 3\n3 0 3 2\n");
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const Outcome r = s.run({"x.off", "-q"});
        EXPECT_EQ(3, r.status);
        EXPECT_THAT(r.err, HasSubstr("Trimend failed!\n"));
        EXPECT_EQ(2, countLines(r.err));
        EXPECT_TRUE(fs::exists(s / "x_fixed.off")) << "the partial result is still saved";
        const std::string log = readWholeFile(s / "trimend_fail_log.txt");
        EXPECT_EQ(run, countLines(log));
        EXPECT_THAT(log, HasSubstr("Trimend failed on x.off\n"));
    }
}

TEST(Pipeline, IntersectionTestReportsThroughTheExitStatus) {
    Scratch s;
    Triangulation crossing;
    buildOverlappingSpheres(crossing);
    s.save(crossing, "c.off");
    s.copyIn(fs::path(TRIMEND_TEST_DATA) / "bunny.off", "bunny.off");

    Outcome r = s.run({"bunny.off", "--intersect"});
    EXPECT_EQ(1, r.status) << "1: no intersection";
    EXPECT_THAT(r.out, HasSubstr("Testing for intersections ...\n"));
    EXPECT_FALSE(fs::exists(s / "bunny_fixed.off"));

    r = s.run({"c.off", "--no-clean", "--shells", "2", "--intersect", "--stl", "-o", "marks"});
    EXPECT_EQ(0, r.status) << "0: intersections found";
    EXPECT_THAT(readWholeFile(s / "marks"), HasSubstr("$MeshFormat"));
    EXPECT_FALSE(fs::exists(s / "c_fixed.stl"));

    // the cleaned mesh is what gets tested
    r = s.run({"c.off", "--intersect"});
    EXPECT_EQ(1, r.status);
}

TEST(Pipeline, JoinOverlappingMakesOneShell) {
    Scratch s;
    Triangulation tin;
    buildOverlappingSpheres(tin);
    s.save(tin, "o.off");
    expectRepaired(s, "o.off", 1, {"-j", "--shells", "2"});
}

TEST(Pipeline, JoinClosestComesAfterTheHoleFilling) {
    Scratch s;
    Triangulation tin, second;
    buildIcosphere(tin, 3, Point(0, 0, 0), 1.0);
    buildIcosphere(second, 3, Point(3, 0, 0), 1.0);
    for (Triangulation* m : {&tin, &second})
        for (Triangle* t : elementsOf<Triangle>(m->T))
            if (std::abs(t->centroid().x - (m == &tin ? 1.0 : 2.0)) < 0.15) t->mark(0);
    tin.removeSelectedTriangles();
    second.removeSelectedTriangles();
    tin.appendMesh(second);
    s.save(tin, "open.off");
    // Every hole is filled before the joining steps run, so no loop is left to
    // bridge and both shells stay.
    const Outcome r = s.run({"open.off", "--shells", "2", "-jc"});
    EXPECT_EQ(0, r.status);
    EXPECT_THAT(r.out, HasSubstr("\nJoining input components ...\n"));
    EXPECT_TRUE(checkMeshFile((s / "open_fixed.off").string(), 2).clean());
}

TEST(Pipeline, SmoothingStepRuns) {
    Scratch s;
    s.copyIn(fs::path(TRIMEND_TEST_DATA) / "mech-holes-shark.off", "shark.off");
    expectRepaired(s, "shark.off", 1, {"--smooth", "2"});
}

// The optional steps announce themselves in their fixed order and warn when
// the mesh does not have the two shells they need.
TEST(Pipeline, OptionalStepsRunInOrder) {
    struct Case {
        std::vector<std::string> options;
        std::vector<const char*> out;  ///< in this order on standard output
        const char* err;               ///< expected on standard error, or null
    };
    const std::vector<Case> cases = {
        {{"--vertices", "1000"}, {"Cleaning intersections"}, "--vertices works only together with -u."},
        {{"-u", "2"}, {"Uniform remeshing ...", "Cleaning intersections"}, nullptr},
        {{"--dilate", "0.1", "--smooth", "1"}, {"Dilating by 0.1.", "Smoothing 1 steps.", "Cleaning"}, nullptr},
        {{"--remove-handles"}, {"Removing all handles ..."}, nullptr},
        {{"--cut-outer", "0"},
         {"Cutting triangles of the first component away, that are outside of the second one; Fill holes."},
         "Incorrect number of components, won't cut. Having 1 and should have 2."},
        {{"--decouple-outin", "0.5"},
         {"Decoupling first (outer) component from second one (move inwards). Min. distance: 0.5."},
         "Use --shells 2 for decoupling."},
        {{"--fineTuneIn", "0.5", "2"},
         {"Fine-tuning for later volume meshing ..."},
         "Incorrect number of components, won't decouple. Having 1 and should have 2."},
    };
    Scratch s;
    Triangulation sphere;
    buildIcosphere(sphere, 2);
    s.save(sphere, "sphere.off");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front());
        std::vector<std::string> args = {"sphere.off"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome r = s.run(args);
        EXPECT_EQ(0, r.status) << r.err;
        std::size_t at = 0;
        for (const char* line : c.out) {
            std::size_t found = r.out.find(line, at);
            EXPECT_NE(std::string::npos, found) << line << "\n" << r.out;
            if (found != std::string::npos) at = found;
        }
        if (c.err) {
            EXPECT_THAT(r.err, HasSubstr(c.err));
        }
        EXPECT_TRUE(checkMeshFile((s / "sphere_fixed.off").string(), 1).clean());
    }
}

// Two nested spheres read as two files: the outer one is pushed away from the
// inner one and the result is one clean surface.
TEST(Pipeline, SecondFileIsTheReferenceSurface) {
    Scratch s;
    Triangulation outer, inner;
    buildIcosphere(outer, 2, Point(0, 0, 0), 2.0);
    buildIcosphere(inner, 2, Point(0.05, 0.02, 0.01), 1.0);
    s.save(outer, "outer.off");
    s.save(inner, "inner.off");
    const Outcome r = s.run({"outer.off", "inner.off", "--shells", "2", "--decouple-outout", "0.2"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Decoupling first (outer) component from second one (move outwards)."));
    EXPECT_THAT(r.err, Not(HasSubstr("Use --shells 2")));
    EXPECT_THAT(r.err, Not(HasSubstr("won't decouple")));
    EXPECT_TRUE(checkMeshFile((s / "outer_fixed.off").string(), 1).clean());
}

// A closed box whose long sides are thinner than the angle tolerance: in the
// default (exact) mode those triangles are valid and the box passes whole; with
// -a 1 they count as needles, their collapses flatten the box and cleaning
// fails, but the user still gets the box, never an empty file.
TEST(Pipeline, ThinValidTrianglesAreKeptAndAFailedCleaningNeverEmptiesTheMesh) {
    struct Case {
        std::vector<std::string> options;
        bool failed;
    };
    for (const Case& c : {Case{{}, false}, Case{{"-a", "1"}, true}}) {
        SCOPED_TRACE(c.failed ? "-a 1" : "default");
        Scratch s;
        s.copyIn(fs::path(TRIMEND_TEST_DATA) / "long-box.off", "box.off");
        std::vector<std::string> args = {"box.off"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome r = s.run(args);
        EXPECT_EQ(c.failed ? 3 : 0, r.status);
        EXPECT_EQ(c.failed, r.err.find("Trimend failed!") != std::string::npos) << r.err;
        if (c.failed) {
            EXPECT_THAT(r.err,
                        HasSubstr("Cleaning removed every triangle: the mesh is saved as it was before cleaning."));
        }
        Triangulation out;
        {
            QuietScope silence(true);
            ASSERT_EQ(0, load(out, (s / "box_fixed.off").c_str()));
        }
        EXPECT_EQ(12, out.T.numels);
        EXPECT_TRUE(checkMeshFile((s / "box_fixed.off").string(), 1).clean());
    }
}

// A flat polygon written as one face: the cleaning cannot close the doubled
// disk and gives back the filled mesh, whose patch must lie inside the rim.
TEST(Pipeline, FilledFlatPolygonStaysInsideItsRim) {
    Scratch s;
    {
        std::ofstream f((s / "poly.off").string());
        const int n = 200;
        f << "OFF\n" << n << " 1 0\n";
        for (int i = 0; i < n; ++i)
            f << 5 + 10 * std::cos(2 * M_PI * i / n) << ' ' << -3 + 10 * std::sin(2 * M_PI * i / n) << " 2\n";
        f << n;
        for (int i = 0; i < n; ++i) f << ' ' << i;
        f << '\n';
    }
    const Outcome r = s.run({"poly.off", "-o", "out.off"});
    EXPECT_EQ(3, r.status) << r.err;
    Triangulation out;
    {
        QuietScope silence(true);
        ASSERT_EQ(0, load(out, (s / "out.off").c_str()));
    }
    EXPECT_GT(out.V.numels, 200) << "the hole was filled and refined";
    double reach = 0, lift = 0;
    for (Vertex* v : elementsOf<Vertex>(out.V)) {
        reach = std::max(reach, std::hypot(v->x - 5, v->y + 3));
        lift = std::max(lift, std::fabs(v->z - 2));
    }
    EXPECT_LE(reach, 10.0001) << "saved with a few digits: the rim itself may round outwards";
    EXPECT_EQ(0, lift);
}

// Faces all turned inwards, and a hole: the filled shell comes out outwards.
TEST(Pipeline, InsideOutInputComesOutOutwards) {
    Scratch s;
    Triangulation sphere;
    buildIcosphere(sphere, 2);
    sphere.flipNormals(static_cast<Triangle*>(sphere.T.head->data));
    sphere.unlinkTriangle(static_cast<Triangle*>(sphere.T.head->data));
    sphere.purgeUnlinkedTriangles();
    sphere.purgeUnlinkedEdges();
    sphere.purgeUnlinkedVertices();
    s.save(sphere, "inward.off");
    expectRepaired(s, "inward.off");
}

}  // namespace
}  // namespace trimend::test
