// The copy of the mesh the repair keeps before cleaning: what a failed
// cleaning gives back, and when the copy is taken at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "MESH_STRUCTURE/messages.h"
#include "api/repair_run.h"
#include "mesh_builders.h"
#include "trimend/trimend.h"

namespace trimend {
namespace {

Reporting silent() {
    Reporting r;
    r.onMessage = [](MessageKind, const std::string&) {};
    return r;
}

/// The triangles, each turned to start at its least corner, in sorted order:
/// the rebuilt mesh lists them the other way round, as it always has.
std::vector<std::array<int, 3>> triangleSet(std::vector<std::array<int, 3>> ts) {
    for (auto& t : ts) std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
    std::sort(ts.begin(), ts.end());
    return ts;
}

// With -a 1 the thin sides of the box count as needles, the cleaning cuts
// everything away and fails: the result is then the mesh as it was before
// cleaning, what a run without cleaning gives (the same vertices in the same
// order, the same triangles), whether the coordinates were floats (as read
// from a file) or not (the library's).
TEST(RepairRun, FailedCleaningGivesBackTheMeshAsItWasBeforeCleaning) {
    for (const bool floats : {true, false}) {
        SCOPED_TRACE(floats ? "float coordinates" : "double coordinates");
        Mesh box = load(std::string(TRIMEND_TEST_DATA) + "/long-box.off", {}, silent());
        if (!floats)
            for (auto& v : box.vertices)
                for (double& c : v) c += 1e-9 * (1 + std::fabs(c));
        RepairOptions options;
        options.epsilonAngle = 1;
        const RepairResult cleaned = repair(box, options, silent());
        ASSERT_FALSE(cleaned.cleaned);
        EXPECT_NE(std::string::npos, cleaned.report.find("\"restored_mesh_before_cleaning\": true"));
        options.clean = false;
        const RepairResult kept = repair(box, options, silent());
        EXPECT_EQ(kept.mesh.vertices, cleaned.mesh.vertices);
        EXPECT_EQ(triangleSet(kept.mesh.triangles), triangleSet(cleaned.mesh.triangles));
    }
}

// A cleaning whose only edit is the rounding of coordinates (a clean sphere of
// doubles) takes no copy of the mesh, nor one that changes nothing; one that
// cuts something out takes one.
TEST(RepairRun, TheCopyBeforeCleaningIsTakenOnlyWhenTheCleaningChangesTheMesh) {
    struct Case {
        const char* name;
        double jitter;
        long copies;
    };
    for (const Case& c : {Case{"clean sphere", 0, 0}, Case{"folded sphere", 0.12, 1}}) {
        SCOPED_TRACE(c.name);
        RepairMesh mesh;
        test::buildIcosphere(mesh, 3);
        unsigned k = 0;
        for (Vertex* v : elementsOf<Vertex>(mesh.V)) {
            const double d = c.jitter * std::sin(double(++k) * 12.9898);
            *v += Point(d, -d, 0.5 * d);
        }
        const long before = cleaningSnapshotsTaken();
        bool cleaned = false;
        {
            QuietScope silence(true);
            runRepair(mesh, RepairOptions{}, nullptr, &cleaned);
        }
        EXPECT_TRUE(cleaned);
        EXPECT_EQ(c.copies, cleaningSnapshotsTaken() - before);
    }
}

}  // namespace
}  // namespace trimend
