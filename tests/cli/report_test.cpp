// The exit status and the --json report of runs of the built program. The
// report's figures are held against an independent count of the files (the
// CGAL-based checker), and the report must parse for python3's json module.

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mesh_checker.h"
#include "scratch_dir.h"
#include "trimend_run.h"

namespace trimend::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

// Checks each run twice over: the status the process returns against the one the report records,
// and the report's counts against the files on disk. The tests fill a scratch directory, run the
// program there, parse the report with two separate JSON readers and then look up single steps or
// counts in it. This status stands for runs that end in an error, such as an unreadable input, an
// unwritable output or report, or a bad option value.
constexpr int kFatal = 255;
// Unlike a fatal error, this status still comes with a saved mesh and a complete report whose
// "success" is false.
constexpr int kCleaningFailed = 3;

// Collinear corners: every triangle is degenerate and the cleaning can't end clean.
const char* const kFailingMesh =
    "OFF\n4 4 0\n0 0 0\n1 0 0\n2 0 0\n3 0 0\n"
    "3 0 2 1\n3 0 1 3\n3 1 2 3\n3 0 3 2\n";
// Two closed tetrahedra, the second three times the size of the first.
const char* const kTwoShells =
    "OFF\n8 8 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n"
    "5 0 0\n8 0 0\n5 3 0\n5 0 3\n"
    "3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n"
    "3 4 6 5\n3 4 5 7\n3 4 7 6\n3 5 6 7\n";

class Scratch : public ProgramDir {
public:
    Scratch() : ProgramDir(TRIMEND_EXE, "trimend-report") {}
};

/// The report file `name` in s, after python3's json module has read it.
Json readReport(const Scratch& s, const std::string& name) {
    // The single quotes keep the shell from splitting the path or expanding anything in it, so the
    // path itself must hold no single quote.
    const std::string cmd = "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' '" + s.file(name) + "'";
    // EXPECT rather than ASSERT, because ASSERT macros need a function returning void. Should the
    // file be malformed, the parse below throws and ends the test anyway.
    EXPECT_EQ(0, std::system(cmd.c_str())) << "python3 can't read " << name;
    return Json::parse(readWholeFile(s / name));
}

// Finds the first step with this name. The result refers into report, so the report must outlive
// it; don't pass a temporary.
const Json& stepNamed(const Json& report, const std::string& name) {
    // Gives the failure path something to return a reference to. It is a JSON null, so a caller's
    // at() on it throws and the test stops there instead of comparing made-up figures.
    static const Json none;
    for (const Json& step : report.at("steps"))
        if (step.at("step") == name) return step;
    ADD_FAILURE() << "no step " << name;
    return none;
}

/// The counts the report gives for a file agree with the checker's.
void expectCountsOf(const Json& counts, const std::string& file) {
    const MeshCheck c = checkMeshFile(file);
    // Leaves only this helper when it fails; the calling test goes on.
    ASSERT_TRUE(c.readable) << file;
    EXPECT_EQ(counts.at("vertices").get<int>(), c.vertices);
    EXPECT_EQ(counts.at("triangles").get<int>(), c.faces);
    EXPECT_EQ(counts.at("shells").get<int>(), c.components);
    // a closed manifold triangle mesh has 3/2 edges per triangle
    if (c.closed) {
        // Multiplied out to stay in whole numbers: a tetrahedron has 4 triangles and 6 edges, and
        // 2 * 6 = 3 * 4.
        EXPECT_EQ(2 * counts.at("edges").get<int>(), 3 * c.faces);
    }
}

TEST(Report, ExitStatusOfEachKindOfRun) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        bool reported;  ///< the report is written (with the same status)
    };
    // "out" has no extension; the program adds one, so the file looked for below is out.off.
    // fail.off appears twice because status 3 depends on the cleaning being asked for: with
    // --no-clean the same degenerate mesh ends with 0.
    const std::vector<Case> cases = {
        {"clean output", {"shark.off", "-o", "out"}, 0, true},
        {"cleaning failed", {"fail.off", "-o", "out"}, kCleaningFailed, true},
        {"cleaning not asked for", {"fail.off", "--no-clean", "-o", "out"}, 0, true},
        {"unreadable input", {"missing.off", "-o", "out"}, kFatal, true},
        {"output not saved", {"shark.off", "-o", "no/such/dir/out"}, kFatal, true},
        {"invalid option value", {"shark.off", "-u", "0", "-o", "out"}, kFatal, false},
        {"--intersect without intersections", {"shark.off", "--intersect"}, 1, false},
    };
    for (const Case& c : cases) {
        // Both passes expect the same status, so asking for a report must not change how a run
        // ends.
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (json ? " --json" : ""));
            // A new directory for each pass, since the checks below ask whether out.off and r.json
            // exist and a leftover from an earlier run would answer for this one.
            Scratch s;
            s.copyIn(fs::path(TRIMEND_TEST_DATA) / "mech-holes-shark.off", "shark.off");
            s.write("fail.off", kFailingMesh);
            std::vector<std::string> args = c.args;
            if (json) args.insert(args.end(), {"--json", "r.json"});
            const Outcome r = s.run(args);
            EXPECT_EQ(c.status, r.status) << r.err;
            // Compares two truth values, so the message must appear with status 3 and must be
            // absent with every other status.
            EXPECT_EQ(c.status == kCleaningFailed, r.err.find("Trimend failed!") != std::string::npos) << r.err;
            if (c.status == 0 || c.status == kCleaningFailed) {
                EXPECT_TRUE(fs::exists(s / "out.off"));
            }
            if (!json) continue;
            // Also covers the cases that must leave no report. It is an ASSERT because the lines
            // below read the file.
            ASSERT_EQ(c.reported, fs::exists(s / "r.json"));
            if (!c.reported) continue;
            const Json report = readReport(s, "r.json");
            EXPECT_EQ(c.status, report.at("exit_status").get<int>());
            EXPECT_EQ(c.status == 0, report.at("success").get<bool>());
            EXPECT_EQ(c.status == kFatal, report.contains("error"));
        }
    }
}

TEST(Report, FiguresOfACleanRunAgreeWithTheFiles) {
    Scratch s;
    s.copyIn(fs::path(TRIMEND_TEST_DATA) / "mech-holes-shark.off", "shark.off");
    const Outcome r = s.run({"shark.off", "-o", "out", "--json", "r.json"});
    ASSERT_EQ(0, r.status) << r.err;
    const Json report = readReport(s, "r.json");
    EXPECT_EQ("Trimend", report.at("program"));
    EXPECT_FALSE(report.at("version").get<std::string>().empty());

    // Guards the [] lookups below: on a const JSON value, [] doesn't check that the key or index
    // exists, while at() throws.
    ASSERT_EQ(1u, report.at("inputs").size());
    const Json& input = report["inputs"][0];
    EXPECT_EQ("shark.off", input.at("file"));
    EXPECT_EQ("off", input.at("format"));
    const Json& loaded = input.at("loaded");
    // The figures after loading can equal the plain counts of the file only because loading cut,
    // duplicated and welded nothing, which the loop over the three keys below confirms.
    const MeshCheck in = checkMeshFile(s.file("shark.off"));
    EXPECT_EQ(loaded.at("vertices").get<int>(), in.vertices);
    EXPECT_EQ(loaded.at("triangles").get<int>(), in.faces);
    EXPECT_EQ(loaded.at("shells").get<int>(), in.components);
    EXPECT_FALSE(in.closed);
    const int loops = loaded.at("boundary_loops").get<int>();
    EXPECT_GT(loops, 0);
    for (const char* key : {"non_manifold_edges_cut", "non_manifold_vertices_duplicated", "vertices_welded"})
        EXPECT_EQ(0, loaded.at(key).get<int>()) << key;

    const Json& holes = stepNamed(report, "fill_holes");
    // One filled hole for each boundary loop found at loading, so the two parts of the report must
    // agree with each other.
    EXPECT_EQ(loops, holes.at("holes_filled").get<int>());
    EXPECT_GT(holes.at("triangles_added").get<int>(), 0);
    EXPECT_EQ(0, stepNamed(report, "remove_shells").at("shells_removed").get<int>());
    const Json& clean = stepNamed(report, "clean");
    EXPECT_TRUE(clean.at("passed").get<bool>());
    EXPECT_EQ(clean.at("rounds_used").get<std::size_t>(), clean.at("rounds").size());
    EXPECT_GE(clean.at("rounds_used").get<int>(), 1);
    // The steps run one after another within the run, so their times together can't exceed the
    // total.
    double seconds = 0;
    for (const Json& step : report.at("steps")) {
        EXPECT_GE(step.at("seconds").get<double>(), 0) << step.at("step");
        seconds += step.at("seconds").get<double>();
    }
    EXPECT_LE(seconds, report.at("seconds").get<double>());

    const Json& out = report.at("output");
    EXPECT_EQ("out.off", out.at("file"));
    EXPECT_EQ("off", out.at("format"));
    const Json& final = report.at("final");
    EXPECT_TRUE(final.at("checks_passed").get<bool>());
    EXPECT_EQ(0, final.at("boundary_loops").get<int>());
    EXPECT_EQ(0, final.at("handles").get<int>());
    EXPECT_TRUE(checkMeshFile(s.file("out.off"), 1).clean());
    // The final figures describe the mesh in memory; this holds them against what was really
    // written to disk.
    expectCountsOf(final, s.file("out.off"));
}

TEST(Report, FiguresOfAFailedRunAgreeWithTheFiles) {
    Scratch s;
    s.write("fail.off", kFailingMesh);
    const Outcome r = s.run({"fail.off", "-q", "-o", "out", "--json", "r.json"});
    ASSERT_EQ(kCleaningFailed, r.status) << r.err;
    const Json report = readReport(s, "r.json");
    EXPECT_FALSE(report.at("success").get<bool>());
    EXPECT_FALSE(report.at("final").at("checks_passed").get<bool>());
    const Json& clean = stepNamed(report, "clean");
    EXPECT_FALSE(clean.at("passed").get<bool>());
    // every round was used, and the first one found the degenerate triangles
    EXPECT_EQ(12, clean.at("rounds_used").get<int>());
    // Stops the test before rounds[0] is read from an array that may be empty.
    ASSERT_EQ(12u, clean.at("rounds").size());
    EXPECT_GT(clean.at("rounds")[0].at("degenerate_triangles_removed").get<int>(), 0);
    EXPECT_TRUE(clean.at("restored_mesh_before_cleaning").get<bool>());
    // The cleaning was undone, so the final figures must match the restored mesh in out.off, not
    // what the last round left.
    expectCountsOf(report.at("final"), s.file("out.off"));
}

TEST(Report, RemovedShellsWithTheirShareOfTrianglesAndArea) {
    Scratch s;
    s.write("two.off", kTwoShells);
    const Outcome r = s.run({"two.off", "-o", "out", "--json", "r.json"});
    ASSERT_EQ(0, r.status) << r.err;
    const Json report = readReport(s, "r.json");
    // Counted at loading, before the smaller shell is dropped, hence 2 here although only one is
    // saved.
    EXPECT_EQ(2, report["inputs"][0]["loaded"].at("shells").get<int>());
    const Json& shells = stepNamed(report, "remove_shells");
    EXPECT_EQ(1, shells.at("shells_removed").get<int>());
    EXPECT_EQ(2, shells.at("of_shells").get<int>());
    EXPECT_EQ(4, shells.at("triangles_removed").get<int>());
    // 4 of the 8 triangles go, and 4 / 8 is exact in binary. The fraction by area differs: three
    // times the size means nine times the area, so the removed shell holds 1 / (1 + 9) = 0.1 of
    // it.
    EXPECT_DOUBLE_EQ(0.5, shells.at("triangle_fraction").get<double>());
    // the kept tetrahedron is saved as it was: the rest of the area went with the other
    const double kept = meshFileArea(s.file("out.off")) / meshFileArea(s.file("two.off"));
    EXPECT_NEAR(1 - kept, shells.at("area_fraction").get<double>(), 1e-6);
    EXPECT_NEAR(0.1, shells.at("area_fraction").get<double>(), 1e-6);  // a ninth of the other's area
    expectCountsOf(report.at("final"), s.file("out.off"));
}

// Polygons are counted one by one, whichever reader split them.
TEST(Report, CountsThePolygonsSplit) {
    struct Case {
        const char* file;
        std::string text;
        int polygons;
    };
    // Corners 0 to 3 lie at z = 0 and 4 to 7 at z = 1. mixed.off gives the bottom as two triangles
    // already, so 5 of its 7 faces need splitting; quads.stl puts four vertices in one facet.
    const std::string cubeCorners = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n1 1 1\n0 1 1\n";
    const Case cases[] = {
        {"quads.off",
         "OFF\n8 6 0\n" + cubeCorners + "4 0 3 2 1\n4 4 5 6 7\n4 0 1 5 4\n4 2 3 7 6\n4 1 2 6 5\n4 0 4 7 3\n", 6},
        {"mixed.off",
         "OFF\n8 7 0\n" + cubeCorners + "3 0 3 2\n3 0 2 1\n4 4 5 6 7\n4 0 1 5 4\n4 2 3 7 6\n4 1 2 6 5\n4 0 4 7 3\n", 5},
        {"quads.stl",
         "solid s\nfacet normal 0 0 -1\nouter loop\nvertex 0 0 0\nvertex 0 1 0\nvertex 1 1 0\nvertex 1 0 0\n"
         "endloop\nendfacet\nendsolid s\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Scratch s;
        s.write(c.file, c.text);
        const Outcome r = s.run({c.file, "--no-clean", "-o", "out", "--json", "r.json"});
        ASSERT_EQ(0, r.status) << r.err;
        const Json report = readReport(s, "r.json");
        // The count is of polygons, not of the triangles made from them: six quads give 6, though
        // they become 12 triangles.
        EXPECT_EQ(c.polygons, report["inputs"][0]["loaded"].at("polygons_split").get<int>());
    }
}

// Triangles whose orientation loading changed, counted one by one.
TEST(Report, CountsTheTrianglesReversed) {
    struct Case {
        const char* file;
        int reversed;
    };
    // tetrahedron.off faces inwards; in cube-shuffled.off 5 of 12 faces run
    // against the outward orientation (counted by comparing the files)
    const Case cases[] = {{"tetrahedron.off", 4}, {"cube-shuffled.off", 5}, {"bunny.off", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Scratch s;
        s.copyIn(fs::path(TRIMEND_TEST_DATA) / c.file, c.file);
        const Outcome r = s.run({c.file, "--no-clean", "-o", "out", "--json", "r.json"});
        ASSERT_EQ(0, r.status) << r.err;
        const Json report = readReport(s, "r.json");
        // Taken from the loading figures, and --no-clean keeps the cleaning out of the run.
        EXPECT_EQ(c.reversed, report["inputs"][0]["loaded"].at("triangles_reversed").get<int>());
    }
}

TEST(Report, OnStandardOutputItIsAllThereIs) {
    Scratch s;
    s.copyIn(fs::path(TRIMEND_TEST_DATA) / "mech-holes-shark.off", "shark.off");
    const Outcome plain = s.run({"shark.off", "-o", "plain"});
    ASSERT_EQ(0, plain.status);
    EXPECT_THAT(plain.out, HasSubstr("Saving output mesh"));

    // With "-" as the report file, the report takes over standard output and the usual messages
    // move to standard error, so the output can be piped straight into a JSON reader.
    const Outcome r = s.run({"shark.off", "-o", "out", "--json", "-"});
    ASSERT_EQ(0, r.status) << r.err;
    const Json report = Json::parse(r.out);  // throws on anything but one JSON text
    EXPECT_TRUE(report.at("success").get<bool>());
    EXPECT_THAT(r.err, HasSubstr("Saving output mesh to 'out.off'"));
    EXPECT_THAT(r.out, Not(HasSubstr("Saving")));
    // the same mesh as without the report
    EXPECT_EQ(readWholeFile(s / "plain.off"), readWholeFile(s / "out.off"));
}

// The mesh is already saved when the report fails, so status 255 doesn't mean that there is no
// output file.
TEST(Report, ThatCannotBeWrittenIsFatal) {
    Scratch s;
    s.copyIn(fs::path(TRIMEND_TEST_DATA) / "tetrahedron.off", "t.off");
    const Outcome r = s.run({"t.off", "-o", "out", "--json", "no/such/dir/r.json"});
    EXPECT_EQ(kFatal, r.status);
    EXPECT_THAT(r.err, HasSubstr("Couldn't write 'no/such/dir/r.json'"));
    EXPECT_TRUE(fs::exists(s / "out.off"));
}

}  // namespace
}  // namespace trimend::test
