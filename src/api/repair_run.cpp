#include "api/repair_run.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "MESH_STRUCTURE/messages.h"
#include "api/report.h"
#include "repair/cleaning.h"
#include "repair/corners.h"
#include "repair/degeneracies.h"
#include "repair/handles.h"
#include "repair/holes.h"
#include "repair/joining.h"
#include "repair/orientation.h"
#include "repair/parallel.h"
#include "repair/remeshing.h"
#include "repair/self_intersections.h"
#include "repair/shells.h"
#include "repair/smoothing.h"
#include "twosurface/cut.h"
#include "twosurface/dilate.h"

namespace trimend {

namespace {

constexpr int kCleaningIterations = 12;

std::atomic<long> snapshotsTaken{0};

void refreshCounts(Triangulation& tin) {
    if (tin.d_shells) tin.updateCounts();
}

/// The two joining steps; returns the shells-to-keep value that holds after them.
int runJoining(RepairMesh& mesh, const RepairOptions& settings, int shellsToKeep) {
    if (settings.joinOverlapping) {
        keepLargestShells(mesh, 2);
        if (joinOverlappingComponents(mesh)) shellsToKeep = 1;
        else if (!joinClosestComponents(mesh, false)) warning("Joining didn't succeed.\n");
    }
    if (settings.joinClosest) {
        stepLine("\nJoining input components ...\n");
        endProgress(false);
        while (joinClosestComponents(mesh, true)) {
            refreshCounts(mesh);
            progress("Num. components: %d       ", mesh.n_shells);
        }
        endProgress(true);
        mesh.clearTriangleBit(0);
    }
    return shellsToKeep;
}

void runHandleRemoval(RepairMesh& mesh, const RepairOptions& settings) {
    if (!settings.removeHandles) return;
    stepLine("Removing all handles ...\n");
    refreshCounts(mesh);
    if (mesh.n_shells > 1)
        warning("Remove handles works only on single component meshes. Keeping only biggest shell.\n");
    if (!removeAllHandles(mesh)) warning("Remove handles didn't succeed.\n");
}

/// Runs `step` when the mesh has exactly two shells, else warns with `what`.
template <class Step>
void onTwoShells(RepairMesh& mesh, const char* what, Step step) {
    refreshCounts(mesh);
    if (mesh.n_shells == 2) {
        step();
        return;
    }
    refreshCounts(mesh);
    warning("Incorrect number of components, won't %s. Having %d and should have 2.\n", what, mesh.n_shells);
}

void runCutting(RepairMesh& mesh, const RepairOptions& settings) {
    if (settings.cutOuterDist >= 0) {
        stepLine("Cutting triangles of the first component away, that are outside of the second one; Fill holes.\n");
        onTwoShells(mesh, "cut", [&] { cutComponent(mesh, true, settings.cutOuterDist); });
    }
    if (settings.cutInnerDist >= 0) {
        stepLine("Cutting triangles of the first component away, that are inside of the second one; Fill holes.\n");
        onTwoShells(mesh, "cut", [&] { cutComponent(mesh, false, settings.cutInnerDist); });
    }
}

/// At most one decoupling; returns whether one ran (cleaning then keeps one shell).
bool runDecoupling(RepairMesh& mesh, const RepairOptions& settings) {
    struct Mode {
        double dist;
        bool firstIsOuter, moveOutwards;
        const char* text;
    };
    const Mode modes[] = {
        {settings.decoupleOuterOutDist, true, true,
         "Decoupling first (outer) component from second one (move outwards). Min. distance: %g.\n"},
        {settings.decoupleOuterInDist, true, false,
         "Decoupling first (outer) component from second one (move inwards). Min. distance: %g.\n"},
        {settings.decoupleInnerInDist, false, false,
         "Decoupling first (inner) component from second one (move inwards). Min. distance: %g.\n"},
    };
    for (const Mode& m : modes) {
        if (m.dist < 0) continue;
        if (settings.shellsToKeep == 1) warning("Use --shells 2 for decoupling.\n");
        stepLine(m.text, m.dist);
        onTwoShells(mesh, "decouple", [&] { decoupleComponents(mesh, m.firstIsOuter, m.moveOutwards, m.dist); });
        return true;
    }
    return false;
}

void runFineTuning(RepairMesh& mesh, const RepairOptions& settings) {
    const bool inward = settings.fineTuneInDist >= 0;
    if (!inward && settings.fineTuneOutDist < 0) return;
    stepLine("Fine-tuning for later volume meshing ...\n");
    const double d = inward ? settings.fineTuneInDist : settings.fineTuneOutDist;
    onTwoShells(mesh, "decouple", [&] { fineTune(mesh, settings.fineTuneSubsteps, inward, d); });
}

/// The coordinates of a mesh's vertices in list order: in single precision
/// when every one is a float (as after the cleaning has rounded them), which
/// halves the copy; else as they are.
class SavedCoordinates {
public:
    void take(const Triangulation& mesh) {
        const std::vector<Vertex*> vs = arrayOf<Vertex>(mesh.V);
        const std::ptrdiff_t nv = std::ptrdiff_t(vs.size());
        bool floats = true;
#pragma omp parallel for schedule(static) reduction(&& : floats) num_threads(threadsFor(vs.size()))
        for (std::ptrdiff_t i = 0; i < nv; ++i) {
            const Vertex* v = vs[std::size_t(i)];
            floats = floats && isFloat(v->x) && isFloat(v->y) && isFloat(v->z);
        }
        if (floats) {
            floats_.resize(3 * vs.size());
#pragma omp parallel for schedule(static) num_threads(threadsFor(vs.size()))
            for (std::ptrdiff_t i = 0; i < nv; ++i) {
                const Vertex* v = vs[std::size_t(i)];
                float* f = &floats_[3 * std::size_t(i)];
                f[0] = float(v->x), f[1] = float(v->y), f[2] = float(v->z);
            }
        } else {
            points_.resize(vs.size());
#pragma omp parallel for schedule(static) num_threads(threadsFor(vs.size()))
            for (std::ptrdiff_t i = 0; i < nv; ++i) points_[std::size_t(i)] = *vs[std::size_t(i)];
        }
    }
    std::size_t size() const { return points_.empty() ? floats_.size() / 3 : points_.size(); }
    Point operator[](std::size_t i) const {
        if (!points_.empty()) return points_[i];
        const float* f = &floats_[3 * i];
        return Point(f[0], f[1], f[2]);
    }

private:
    static bool isFloat(double c) {
        const double back = double(float(c));
        return back == c && std::signbit(back) == std::signbit(c);
    }

    std::vector<Point> points_;
    std::vector<float> floats_;  // x, y, z of each vertex when points_ is empty
};

/// A compact copy of a mesh (a few dozen bytes per triangle, not a second
/// pointer-linked mesh): coordinates and corner numbers, and the coordinates
/// that rounding changed before the copy was taken.
struct Snapshot {
    SavedCoordinates points;
    std::vector<std::array<int, 3>> faces;
    std::vector<std::pair<std::size_t, Point>> unrounded;  // by vertex number, ascending
};

/// The vertices, by number in list order, that roundCoordinatesToFloat may
/// move, with their coordinates.
std::vector<std::pair<std::size_t, Point>> unroundedVertices(const Triangulation& mesh) {
    std::vector<std::pair<std::size_t, Point>> moved;
    std::size_t i = 0;
    for (const Vertex* v : elementsOf<Vertex>(mesh.V)) {
        if (!keptByRounding(*v)) moved.emplace_back(i, *v);
        ++i;
    }
    return moved;
}

/// The corners of each triangle as vertex numbers in list order.
std::vector<std::array<int, 3>> cornersOf(Triangulation& mesh) {
    // vertex numbers go into the infos for the corner pass; all passes run on all threads
    const std::vector<Vertex*> vs = arrayOf<Vertex>(mesh.V);
    std::vector<void*> saved(vs.size());
    const std::ptrdiff_t nv = std::ptrdiff_t(vs.size());
#pragma omp parallel for schedule(static) num_threads(threadsFor(vs.size()))
    for (std::ptrdiff_t i = 0; i < nv; ++i) {
        Vertex* v = vs[std::size_t(i)];
        saved[std::size_t(i)] = v->info;
        setIndex(v->info, i);
    }
    const std::vector<Triangle*> ts = arrayOf<Triangle>(mesh.T);
    std::vector<std::array<int, 3>> faces(ts.size());
    const std::ptrdiff_t nt = std::ptrdiff_t(ts.size());
#pragma omp parallel for schedule(static) num_threads(threadsFor(ts.size()))
    for (std::ptrdiff_t i = 0; i < nt; ++i) {
        const Corners k(ts[std::size_t(i)]);
        faces[std::size_t(i)] = {int(indexOf(k.a->info)), int(indexOf(k.b->info)), int(indexOf(k.c->info))};
    }
#pragma omp parallel for schedule(static) num_threads(threadsFor(vs.size()))
    for (std::ptrdiff_t i = 0; i < nv; ++i) vs[std::size_t(i)]->info = saved[std::size_t(i)];
    return faces;
}

/// Replaces the contents of `mesh` by the snapshot, built the way a reader
/// builds a mesh.
void restore(Triangulation& mesh, const Snapshot& s) {
    for (Triangle* t : elementsOf<Triangle>(mesh.T)) mesh.dismantleTriangle(t);
    for (Edge* e : elementsOf<Edge>(mesh.E)) e->v1 = e->v2 = nullptr;
    for (Vertex* v : elementsOf<Vertex>(mesh.V)) v->e0 = nullptr;
    mesh.purgeUnlinkedTriangles();
    mesh.purgeUnlinkedEdges();
    mesh.purgeUnlinkedVertices();
    mesh.prepareLoad(long(s.points.size()), long(s.faces.size()));
    auto unrounded = s.unrounded.begin();
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        if (unrounded != s.unrounded.end() && unrounded->first == i) mesh.newVertex((unrounded++)->second);
        else mesh.newVertex(s.points[i]);
    }
    ExtVertex** ext = mesh.makeExtVertices();
    for (const auto& f : s.faces) mesh.createIndexedTriangle(ext, f[0], f[1], f[2]);
    QuietScope silent(true);
    mesh.finishLoading(nullptr, int(s.faces.size()), ext, false);
}

Json shellFigures(const ShellRemoval& r) {
    Json j = {{"shells_removed", r.shells}, {"triangles_removed", r.triangles}};
    // out of what there was when something was removed
    if (r.shells > 0) {
        j["of_shells"] = r.ofShells;
        j["of_triangles"] = r.ofTriangles;
    }
    j["triangle_fraction"] = r.ofTriangles > 0 ? double(r.triangles) / r.ofTriangles : 0.0;
    j["area_fraction"] = r.ofArea > 0 ? r.area / r.ofArea : 0.0;
    return j;
}

Json cleaningFigures(const std::vector<CleaningRound>& rounds, bool passed, bool restored) {
    Json list = Json::array();
    int degenerate = 0, intersecting = 0;
    for (const CleaningRound& r : rounds) {
        list.push_back({{"degenerate_triangles_removed", r.degenerateTriangles},
                        {"intersecting_triangles_removed", r.intersectingTriangles}});
        degenerate += r.degenerateTriangles;
        intersecting += r.intersectingTriangles;
    }
    return {
        {"rounds_used", rounds.size()},
        {"rounds", std::move(list)},
        {"degenerate_triangles_removed", degenerate},
        {"intersecting_triangles_removed", intersecting},
        {"passed", passed},
        {"restored_mesh_before_cleaning", restored},
    };
}

}  // namespace

long cleaningSnapshotsTaken() { return snapshotsTaken.load(std::memory_order_relaxed); }

int runRepair(RepairMesh& mesh, const RepairOptions& settings, RunReport* report, bool* cleanedOut,
              const std::function<void()>& cleaningFailed) {
    setRepairThreads(settings.threads);
    // Adds a step to the report; the figures are only built for one.
    const auto step = [&](const char* name, auto figures) {
        if (report) report->addStep(name, figures());
    };
    const auto noFigures = [] { return Json::object(); };

    int shellsToKeep = int(settings.shellsToKeep);
    ShellRemoval removed;
    keepLargestShells(mesh, shellsToKeep, &removed);
    step("remove_shells", [&] { return shellFigures(removed); });
    const int trianglesBeforeFilling = mesh.T.numels;
    const int holes = fillHoles(mesh, mesh.E.numels, true, true);
    step("fill_holes", [&] {
        return Json{{"holes_filled", holes}, {"triangles_added", mesh.T.numels - trianglesBeforeFilling}};
    });

    // Optional steps, in their fixed order.
    shellsToKeep = runJoining(mesh, settings, shellsToKeep);
    int shellsForCleaning = shellsToKeep;
    if (settings.joinOverlapping || settings.joinClosest) step("join", noFigures);
    runHandleRemoval(mesh, settings);
    if (settings.removeHandles) step("remove_handles", noFigures);
    if (settings.dilateDist != 0) {
        stepLine("Dilating by %g.\n", settings.dilateDist);
        dilate(mesh, settings.dilateDist);
        step("dilate", noFigures);
    }
    runCutting(mesh, settings);
    if (settings.cutOuterDist >= 0 || settings.cutInnerDist >= 0) step("cut", noFigures);
    if (runDecoupling(mesh, settings)) {
        shellsForCleaning = 1;
        step("decouple", noFigures);
    }
    runFineTuning(mesh, settings);
    if (settings.fineTuneInDist >= 0 || settings.fineTuneOutDist >= 0) step("fine_tune", noFigures);
    if (settings.remeshSteps != 0) {
        stepLine("Uniform remeshing ...\n");
        resampleUniformly(mesh, settings.remeshSteps, mesh.E.numels, settings.targetVertices);
        step("remesh", noFigures);
    } else if (settings.targetVertices != 0) {
        warning("--vertices works only together with -u.");
    }
    if (settings.smoothingSteps != 0) {
        stepLine("Smoothing %d steps.\n", settings.smoothingSteps);
        // the hole patches are still selected and would be all that moves
        mesh.clearTriangleBit(0);
        laplacianSmooth(mesh, settings.smoothingSteps, 1.0);
        step("smooth", noFigures);
    }

    bool cleaned = true;
    if (settings.clean) {
        stepLine("Cleaning intersections, degeneracies ...\n");
        // A failed cleaning may have cut the whole mesh away; the user then
        // gets the mesh as it was before cleaning rather than an empty file.
        // The copy is taken only when the cleaning is about to change more
        // than the rounding of coordinates, before which only the vertices
        // that rounding moves are kept: a cleaning that changes nothing else
        // (a clean mesh whose filled holes made vertices of doubles) holds
        // no copy of the mesh beside the scratch of its searches.
        Snapshot before;
        BeforeFirstChange takeSnapshot([&](bool anything) {
            if (!anything) {
                // only rounding to floats follows until anything else changes
                before.unrounded = unroundedVertices(mesh);
                return;
            }
            before.points.take(mesh);
            before.faces = cornersOf(mesh);
            snapshotsTaken.fetch_add(1, std::memory_order_relaxed);
        });
        std::vector<CleaningRound> rounds;
        bool restored = false;
        cleaned = cleanMesh(mesh, kCleaningIterations, shellsForCleaning, &rounds, &takeSnapshot);
        if (!cleaned) {
            if (cleaningFailed) cleaningFailed();
            if (mesh.T.numels == 0 && !before.faces.empty()) {
                warning("Cleaning removed every triangle: the mesh is saved as it was before cleaning.\n");
                restore(mesh, before);
                restored = true;
            }
        }
        step("clean", [&] { return cleaningFigures(rounds, cleaned, restored); });
    }
    if (cleanedOut) *cleanedOut = cleaned;
    orientClosedShellsOutward(mesh);
    step("orient", noFigures);

    if (settings.intersectionTest) {
        stepLine("Testing for intersections ...\n");
        mesh.clearTriangleBit(0);
        const int found = markIntersectingTriangles(mesh, 100);
        return found > 0 ? 0 : 1;
    }
    return 0;
}

}  // namespace trimend
