// The cleaning loop's local steps against their whole-mesh counterparts, and
// the whole-mesh steps on one thread against several.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "connectivity_check.h"
#include "mesh_builders.h"
#include "repair/cleaning.h"
#include "repair/cleaning_steps.h"
#include "repair/degeneracies.h"
#include "repair/orientation.h"
#include "repair/parallel.h"
#include "repair/self_intersections.h"
#include "repair/shells.h"

namespace trimend::test {
namespace {

/// The mesh as text: coordinates in V order, triangles as vertex numbers in
/// T order, and the selection.
std::string signature(const Triangulation& tin) {
    std::unordered_map<const Vertex*, int> number;
    std::ostringstream out;
    out.precision(17);
    for (const Vertex* v : elementsOf<Vertex>(tin.V)) {
        const int k = int(number.size());
        number[v] = k;
        out << v->x << ' ' << v->y << ' ' << v->z << '\n';
    }
    for (const Triangle* t : elementsOf<Triangle>(tin.T))
        out << number[t->v1()] << ' ' << number[t->v2()] << ' ' << number[t->v3()] << ' ' << t->isMarked(0) << '\n';
    return out.str();
}

void selectEvery(Triangulation& tin, int step, int offset) {
    int k = 0;
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        if (k % step == offset) t->mark(0);
        else t->unmark(0);
        ++k;
    }
}

/// Moves every vertex by up to `amount` in each coordinate.
void jitter(Triangulation& tin, double amount, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-amount, amount);
    for (Vertex* v : elementsOf<Vertex>(tin.V)) *v += Point(d(gen), d(gen), d(gen));
}

/// A sphere of 20·4^level triangles whose vertices are moved by `amount`
/// (0.1 folds triangles at level 3; smaller amounts at higher levels).
void buildDefectiveSphere(Triangulation& tin, int level, double amount, unsigned seed) {
    buildIcosphere(tin, level);
    jitter(tin, amount, seed);
}

/// Selects the triangles whose centroid lies within r of c.
void selectBall(Triangulation& tin, const Point& c, double r) {
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        if (t->centroid().distance(c) < r) t->mark(0);
        else t->unmark(0);
    }
}

struct MeshCase {
    const char* what;
    const char* file;  // in tests/data, or null for a generated mesh
    int level;
    double amount;
};

const MeshCase kMeshes[] = {
    {"bunny", "bunny.off", 0, 0},
    {"cow", "cow.off", 0, 0},
    {"shark with holes", "mech-holes-shark.off", 0, 0},
    {"three shells", "blobby_3cc.off", 0, 0},
    {"double torus", "double-torus-example.off", 0, 0},
    {"folded sphere", nullptr, 3, 0.12},
    {"jittered fine sphere", nullptr, 5, 0.01},
};

bool loadCase(Triangulation& tin, const MeshCase& c) {
    QuietScope silence(true);
    if (!c.file) {
        buildDefectiveSphere(tin, c.level, c.amount, 7);
        return true;
    }
    return load(tin, (std::string(TRIMEND_TEST_DATA) + "/" + c.file).c_str()) == 0;
}

/// Runs `step` on two copies of each mesh, once with the local steps and once
/// with their whole-mesh counterparts, and expects the same mesh.
template <class Prepare, class Step>
void expectSameBothWays(Prepare prepare, Step step) {
    for (const MeshCase& c : kMeshes) {
        SCOPED_TRACE(c.what);
        std::string result[2];
        for (int whole = 0; whole < 2; ++whole) {
            Triangulation tin;
            ASSERT_TRUE(loadCase(tin, c));
            prepare(tin);
            setWholeMeshSteps(whole == 1);
            step(tin);
            setWholeMeshSteps(false);
            expectConsistent(tin, false);
            result[whole] = signature(tin);
        }
        EXPECT_EQ(result[1], result[0]);
    }
}

TEST(CleaningSteps, WideningAroundTheSelectionSelectsWhatWideningTheMeshDoes) {
    for (int times : {1, 2, 3}) {
        SCOPED_TRACE(times);
        expectSameBothWays([](Triangulation& tin) { selectEvery(tin, 61, 5); },
                           [times](Triangulation& tin) {
                               std::vector<Triangle*> s = selectedTriangles(tin);
                               widenAround(tin, s, times);
                               // the list it keeps is the selection
                               EXPECT_EQ(selectedTriangles(tin).size(), s.size());
                           });
    }
}

TEST(CleaningSteps, BoundarySelectionAndHoleTestAgreeWithTheCounts) {
    expectSameBothWays(
        [](Triangulation& tin) {
            // open some holes, one of them next to a selected triangle
            selectBall(tin, *static_cast<Vertex*>(tin.V.head->data), 1e-9);
            tin.removeSelectedTriangles();
            selectEvery(tin, 400, 3);
        },
        [](Triangulation& tin) {
            Triangulation probe(tin, false);
            probe.updateCounts();
            EXPECT_EQ(probe.n_boundaries > 0, hasBoundary(tin));
            selectAtBoundary(tin);
        });
}

// A closed mesh found so by hasBoundary keeps its boundary count; the
// report then counts only the rest and gives what a full count gives.
TEST(CleaningSteps, ClosedMeshKeepsItsBoundaryCountForTheReport) {
    Triangulation tin;
    buildTorus(tin);
    Triangulation second;
    buildIcosphere(second, 2, Point(5, 0, 0));
    tin.appendMesh(second);
    Triangulation probe(tin, false);
    probe.updateCounts();
    ASSERT_TRUE(tin.d_boundaries);
    EXPECT_FALSE(hasBoundary(tin));
    EXPECT_FALSE(tin.d_boundaries);
    EXPECT_EQ(0, tin.n_boundaries);
    EXPECT_TRUE(tin.d_shells && tin.d_handles);
    ::testing::internal::CaptureStdout();
    tin.printReport();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Boundary: 0 components.\nINFO- Handles: 1.\nINFO- Shells: 2.\n")) << out;
    EXPECT_EQ(probe.n_handles, tin.n_handles);
    EXPECT_EQ(probe.n_shells, tin.n_shells);
    EXPECT_FALSE(tin.d_boundaries || tin.d_handles || tin.d_shells);
    // an open mesh is still walked
    Triangulation grid;
    buildGrid(grid, 3, 3);
    EXPECT_TRUE(hasBoundary(grid));
    EXPECT_TRUE(grid.d_boundaries);
}

TEST(CleaningSteps, RemovalChecksShellsLocallyWithTheSameResult) {
    // Removed patches: single scattered triangles (nothing cut off), a band
    // through the middle (two halves: the smaller is deleted), and all
    // triangles around one triangle's corners but that one (it becomes a
    // shell of its own).
    struct Removal {
        const char* what;
        void (*select)(Triangulation&);
    };
    const Removal kRemovals[] = {
        {"scattered", [](Triangulation& tin) { selectEvery(tin, 97, 11); }},
        {"band",
         [](Triangulation& tin) {
             Point lo, hi;
             tin.boundingBox(lo, hi);
             const double mid = 0.5 * (lo.x + hi.x), width = 0.03 * (hi.x - lo.x);
             for (Triangle* t : elementsOf<Triangle>(tin.T)) {
                 if (std::fabs(t->centroid().x - mid) < width) t->mark(0);
                 else t->unmark(0);
             }
         }},
        {"isolated triangle",
         [](Triangulation& tin) {
             tin.clearTriangleBit(0);
             Triangle* keep = static_cast<Triangle*>(tin.T.head->next->data);
             keep->mark(0);
             tin.widenSelection();
             keep->unmark(0);
         }},
    };
    for (const Removal& r : kRemovals) {
        SCOPED_TRACE(r.what);
        int shells = 1;
        expectSameBothWays(
            [&](Triangulation& tin) {
                QuietScope silence(true);
                tin.updateCounts();
                shells = tin.n_shells;
                r.select(tin);
            },
            [&](Triangulation& tin) {
                QuietScope silence(true);
                bool few = true;  // the mesh has no more shells than it is asked to keep
                removeAndKeepShells(tin, shells, few);
                EXPECT_TRUE(few);
                Triangulation probe(tin, false);
                probe.updateCounts();
                EXPECT_LE(probe.n_shells, shells);
            });
    }
}

TEST(CleaningSteps, CleaningGivesTheSameMeshAsWithWholeMeshSteps) {
    expectSameBothWays([](Triangulation&) {},
                       [](Triangulation& tin) {
                           QuietScope silence(true);
                           cleanMesh(tin, 0.0, 12, 1);
                       });
}

/// Runs `step` on a copy of the mesh with each thread count and expects the
/// same signature and result every time.
template <class Step>
void expectSameOnAnyThreads(const Triangulation& tin, Step step) {
    std::string first;
    long firstResult = 0;
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        Triangulation copy(tin, false);
        setRepairThreads(threads);
        const long result = step(copy);
        setRepairThreads(0);
        const std::string s = signature(copy);
        if (threads == 1) {
            first = s;
            firstResult = result;
            continue;
        }
        EXPECT_EQ(firstResult, result);
        EXPECT_EQ(first, s);
    }
}

TEST(ParallelSteps, SearchSelectsTheSameOnAnyNumberOfThreads) {
    // level 6: about 80 000 triangles, enough for every parallel loop to split
    Triangulation tin;
    buildDefectiveSphere(tin, 6, 0.012, 3);
    QuietScope silence(true);
    for (int maxPerCell : {10, 100}) {
        SCOPED_TRACE(maxPerCell);
        expectSameOnAnyThreads(tin, [&](Triangulation& m) {
            const int found = markIntersectingTriangles(m, std::uint16_t(maxPerCell));
            EXPECT_GT(found, 0);
            return long(found);
        });
        // in selection mode
        expectSameOnAnyThreads(tin, [&](Triangulation& m) {
            selectEvery(m, 3, 1);
            return long(markIntersectingTriangles(m, std::uint16_t(maxPerCell)));
        });
    }
}

TEST(ParallelSteps, ChecksAndShellsGiveTheSameOnAnyNumberOfThreads) {
    Triangulation tin;
    buildDefectiveSphere(tin, 6, 0.012, 5);
    Triangulation second;
    buildIcosphere(second, 2, Point(3, 0, 0), 0.5);
    tin.appendMesh(second);
    QuietScope silence(true);
    expectSameOnAnyThreads(tin, [](Triangulation& m) { return long(markDegenerateTriangles(m, 0.0)); });
    expectSameOnAnyThreads(tin, [](Triangulation& m) { return long(removeFoldedPairs(m)); });
    expectSameOnAnyThreads(tin, [](Triangulation& m) { return long(hasNoDegenerateTriangles(m, 0.0)); });
    expectSameOnAnyThreads(tin, [](Triangulation& m) {
        // position of the reported vertex in V, or -1
        const Vertex* v = checkGeometry(m, true);
        long at = 0;
        for (const Vertex* w : elementsOf<Vertex>(m.V)) {
            if (w == v) return at;
            ++at;
        }
        return -1L;
    });
    expectSameOnAnyThreads(tin, [](Triangulation& m) { return long(keepLargestShells(m, 1)); });

    // one closed shell inside out, with its count fresh: oriented without the shell walk
    Triangulation inverted;
    buildIcosphere(inverted, 5);
    inverted.flipNormals(static_cast<Triangle*>(inverted.T.head->data));
    expectSameOnAnyThreads(inverted, [](Triangulation& m) {
        m.updateCounts();
        return long(orientClosedShellsOutward(m));
    });
    // the geometry check finds coincident vertices on any number of threads
    Triangulation twice;
    buildIcosphere(twice, 5);
    Triangulation copy;
    buildIcosphere(copy, 5);
    twice.appendMesh(copy);
    expectSameOnAnyThreads(twice, [](Triangulation& m) { return long(checkGeometry(m, true) != nullptr); });
}

TEST(ParallelSteps, CleaningGivesTheSameMeshOnAnyNumberOfThreads) {
    // 20 000 triangles: the loops over them take up to five threads
    Triangulation tin;
    buildDefectiveSphere(tin, 5, 0.025, 9);
    QuietScope silence(true);
    expectSameOnAnyThreads(tin, [](Triangulation& m) { return long(cleanMesh(m, 0.0, 12, 1)); });
}

TEST(ParallelSteps, WholeMeshSearchInSinglePrecisionFindsWhatTheSelectionSearchFinds) {
    // With nothing selected and every coordinate a float (as the cleaning
    // loop rounds them), the cells keep their boxes in single precision;
    // with everything selected, in double. Same candidates, same root box.
    for (const MeshCase& c : kMeshes) {
        SCOPED_TRACE(c.what);
        Triangulation tin;
        ASSERT_TRUE(loadCase(tin, c));
        roundCoordinatesToFloat(tin);
        QuietScope silence(true);
        for (int maxPerCell : {10, 100}) {
            tin.clearTriangleBit(0);
            const int whole = markIntersectingTriangles(tin, std::uint16_t(maxPerCell));
            const std::string found = signature(tin);
            tin.setTriangleBit(0);
            EXPECT_EQ(whole, markIntersectingTriangles(tin, std::uint16_t(maxPerCell)));
            EXPECT_EQ(found, signature(tin));
        }
    }
}

// A small mesh is repaired on the calling thread alone: starting a team costs
// more than the work (a few milliseconds a run, most of a small file's
// repair). Run in a child so that threads of other tests do not count.
TEST(ParallelSteps, SmallMeshesStartNoThreads) {
    for (const char* file : {"corpus/soup_sphere.off", "corpus/sheets_cube.off", "double-torus-example.off"}) {
        SCOPED_TRACE(file);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            QuietScope silence(true);
            Triangulation tin;
            if (load(tin, (std::string(TRIMEND_TEST_DATA) + "/" + file).c_str()) != 0) _exit(2);
            cleanMesh(tin, 0.0, 12, 1);
            int tasks = 0;
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
                (void)entry;
                ++tasks;
            }
            _exit(tasks == 1 ? 0 : 10 + std::min(tasks, 100));
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << "exit 10 + n: n threads after the cleaning";
    }
}

}  // namespace
}  // namespace trimend::test
