/*
 * Exercises the library interface as a calling program sees it: loading, repairing and the
 * separate kernels. The tests check that bad input surfaces as the right exception with its exact
 * text, that messages reach the callbacks, and that a failed call leaves the thread's settings
 * unchanged. Most of them start from a small open tetrahedron, while the threading test uses a
 * larger mesh from the test data. State snapshots taken before and after a call are how leftover
 * settings are found.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "MESH_STRUCTURE/messages.h"
#include "scratch_dir.h"
#include "trimend/trimend.h"

namespace trimend {
namespace {

const std::string kData = TRIMEND_TEST_DATA;

// Three of a tetrahedron's four faces, consistently oriented. The face 0, 3, 2 is absent, which
// leaves one triangular hole, so a repair has exactly one thing to fill.
Mesh openTetrahedron() {
    Mesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    m.triangles = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}};
    return m;
}

// What the kernel's channels of this thread are set to, as one value.
struct State {
    bool quiet, showProgress;
    MessageSink sink;
    FatalHandler fatal;
    double tolerance;
    bool operator==(const State& o) const {
        return quiet == o.quiet && showProgress == o.showProgress && sink == o.sink && fatal == o.fatal &&
               tolerance == o.tolerance;
    }
};
// The tolerance is not part of Channels, so it is read separately; a snapshot without it would
// miss a call that changed the tolerance and did not restore it.
State stateNow() {
    const Channels c = currentChannels();
    return {c.quiet, c.showProgress, c.sink, c.fatal, acosTolerance};
}

TEST(Library, FatalErrorsThrowAndLeaveTheThreadAsItWas) {
    test::ScratchDir dir;
    const std::string broken = (dir.path() / "broken.off").string();
    // The header announces 4 vertices and 2 faces. Face 0 is valid; face 1, counted from zero,
    // names vertex 7 although the last one is 3, hence the face number in the expected message.
    std::ofstream(broken) << "OFF\n4 2 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 1 2\n3 0 1 7\n";
    const State before = stateNow();
    struct Case {
        std::string path, message;
    };
    const Case cases[] = {
        {broken, "loadOFF: Invalid index at face 1!"},
        {(dir.path() / "missing.off").string(), "Can't open file '" + (dir.path() / "missing.off").string() + "'."},
        {dir.path().string(), "'" + dir.path().string() + "' is a directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            Reporting quiet;
            quiet.quiet = true;
            load(c.path, {}, quiet);
            ADD_FAILURE() << "no exception";
        } catch (const InvalidArgument&) {
            // This handler has to stand before the one for Error: handlers are tried in order, and
            // one for a base class placed first would also take the derived exceptions.
            ADD_FAILURE() << "a file problem is no argument problem";
        } catch (const Error& e) {
            EXPECT_EQ(c.message, e.what());
        }
        // Compared after each case and inside its trace, so a setting left behind is reported with
        // the path that caused it.
        EXPECT_TRUE(before == stateNow());
    }
    // and the program's handler is still the one that ends a process
    EXPECT_EXIT(error("after\n"), ::testing::ExitedWithCode(255), "ERROR- after");
}

TEST(Library, ArgumentsOutOfRangeAreRefusedBeforeAnyWork) {
    struct Case {
        const char* what;
        Mesh mesh;
        RepairOptions options;
        const char* message;
    };
    std::vector<Case> cases;
    // Every case starts from the same mesh and default options, and change alters a single value,
    // so the expected message can be put down to that value. The parameter is auto because each
    // lambda has its own type.
    auto add = [&](const char* what, auto change, const char* message) {
        Case c{what, openTetrahedron(), {}, message};
        change(c.mesh, c.options);
        cases.push_back(c);
    };
    add(
        "index past the end", [](Mesh& m, RepairOptions&) { m.triangles[2][1] = 4; },
        "mesh: triangle 2 has index 4, outside 0 .. 3");
    add(
        "negative index", [](Mesh& m, RepairOptions&) { m.triangles[0][0] = -1; },
        "mesh: triangle 0 has index -1, outside 0 .. 3");
    add(
        "NaN", [](Mesh& m, RepairOptions&) { m.vertices[3][2] = std::nan(""); },
        "mesh: vertex 3 has a coordinate that is not finite");
    add(
        "shells", [](Mesh&, RepairOptions& o) { o.shellsToKeep = 0; }, "shellsToKeep must be >= 1");
    add(
        "angle", [](Mesh&, RepairOptions& o) { o.epsilonAngle = -0.5; }, "epsilonAngle must be 0 or in (0, 2] degrees");
    // One above the limit: 100 times the 4 vertices is 400.
    add(
        "vertices", [](Mesh&, RepairOptions& o) { o.targetVertices = 401; },
        "targetVertices must be in 0 .. 400 (100 times the 4 vertices)");
    // Only the distance is set. The substep count keeps its default, which is refused here but
    // accepted in the tests that repair without a distance, so the range matters once fine-tuning
    // is requested.
    add(
        "substeps", [](Mesh&, RepairOptions& o) { o.fineTuneOutDist = 1; }, "fineTuneSubsteps must be in 1 .. 10000");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool called = false;
        Reporting r;
        r.onMessage = [&](MessageKind, const std::string&) { called = true; };
        try {
            repair(c.mesh, c.options, r);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidArgument& e) {
            EXPECT_STREQ(c.message, e.what());
        }
        EXPECT_FALSE(called) << "work started before the check";
    }
}

TEST(Library, RepairReportsAndRoutesItsMessages) {
    std::vector<std::pair<MessageKind, std::string>> got;
    Reporting r;
    r.onMessage = [&](MessageKind k, const std::string& text) { got.emplace_back(k, text); };
    // Both streams are captured around the call, because with a callback installed no text may
    // reach the console as well.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const RepairResult result = repair(openTetrahedron(), {}, r);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(result.cleaned);
    // The three given triangles plus the one that closes the hole.
    EXPECT_EQ(4u, result.mesh.triangles.size());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(MessageKind::Info, got[0].first);
    // The callback receives the text complete with its prefix and line end, not the bare message.
    EXPECT_EQ("INFO- Loaded 4 vertices and 3 faces.\n", got[0].second);
    for (const char* key : {"\"program\": \"Trimend\"", "\"holes_filled\": 1", "\"exit_status\": 0", "\"file\": null"})
        EXPECT_NE(std::string::npos, result.report.find(key)) << key << " in\n" << result.report;
}

// A callback that throws at any point of the run (while building, between
// steps, inside hole filling) ends that call: nothing leaks (the sanitizer
// build checks) and the thread is as before.
TEST(Library, ACallbackThatThrowsEndsOnlyItsCall) {
    const State before = stateNow();
    const char* stops[] = {"Loaded", "Cleaning intersections", "% done"};
    for (const char* stop : stops) {
        SCOPED_TRACE(stop);
        bool stopped = false;
        Reporting r;
        auto check = [&](const std::string& text) {
            if (text.find(stop) != std::string::npos) {
                stopped = true;
                throw std::runtime_error(stop);
            }
        };
        // The same check serves messages and progress, so a stop text is found whichever of the
        // two channels carries it.
        r.onMessage = [&](MessageKind, const std::string& text) { check(text); };
        r.onProgress = check;
        EXPECT_THROW(repair(openTetrahedron(), {}, r), std::runtime_error);
        // Shows that the stop text really appeared, so the exception came from check and not from
        // some other failure of the same type.
        EXPECT_TRUE(stopped);
        EXPECT_TRUE(before == stateNow());
    }
    // A complete repair on the same thread shows that the aborted calls did not spoil later ones.
    Reporting quiet;
    quiet.quiet = true;
    EXPECT_EQ(0, repair(openTetrahedron(), {}, quiet).status);
}

// Repairs with different angle tolerances at once: each sees its own (they
// take turns), and the results are those of serial calls.
TEST(Library, ThreadsWithOtherSettingsGetSerialResults) {
    Reporting quiet;
    quiet.quiet = true;
    const Mesh cow = load(kData + "/cow.off", {}, quiet);
    std::vector<RepairOptions> settings(4);
    settings[1].epsilonAngle = 1;
    settings[2].smoothingSteps = 2;
    settings[3].epsilonAngle = 0.5;
    // The serial results are appended, but threaded gets its full size at once: each thread
    // assigns its own element, and the vector must not reallocate meanwhile.
    std::vector<RepairResult> serial, threaded(settings.size());
    for (const RepairOptions& o : settings) serial.push_back(repair(cow, o, quiet));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < settings.size(); ++i)
        threads.emplace_back([&, i] { threaded[i] = repair(cow, settings[i], quiet); });
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < settings.size(); ++i) {
        SCOPED_TRACE(i);
        // Coordinates are compared exactly, without a tolerance.
        EXPECT_EQ(serial[i].mesh.vertices, threaded[i].mesh.vertices);
        EXPECT_EQ(serial[i].mesh.triangles, threaded[i].mesh.triangles);
    }
    // If both settings gave the same mesh, a thread that picked up another's tolerance would go
    // unnoticed.
    EXPECT_NE(serial[0].mesh.triangles, serial[1].mesh.triangles) << "the settings should make a difference";
}

TEST(Library, KernelsRefuseBadArguments) {
    Mesh m = openTetrahedron();
    m.triangles[0][2] = 7;
    EXPECT_THROW(tricross(m), InvalidArgument);
    EXPECT_THROW(windingSums(openTetrahedron(), {{0, 0, std::nan("")}}), InvalidArgument);
    EXPECT_THROW(sliverMerge(openTetrahedron(), -1), InvalidArgument);
    EXPECT_THROW(strongComponents({}, {}), InvalidArgument);
    // Two nodes whose three targets include 5, while only 0 and 1 exist.
    EXPECT_THROW(strongComponents({0, 1, 3}, {1, 5, 0}), InvalidArgument);
    // Node k owns the targets from offset k up to offset k + 1: node 0 has [0, 1), which holds 1,
    // node 1 has [1, 2), which holds 0, and node 2 has the empty range [2, 2). The labels are only
    // compared with each other, so their numbering stays free.
    const Components c = strongComponents({0, 1, 2, 2}, {1, 0});  // 0 <-> 1, 2 alone
    EXPECT_EQ(2, c.count);
    EXPECT_EQ(c.labels[0], c.labels[1]);
    EXPECT_NE(c.labels[0], c.labels[2]);
}

}  // namespace
}  // namespace trimend
