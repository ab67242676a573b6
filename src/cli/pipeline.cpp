#include "cli/pipeline.h"

#include <cstdio>
#include <string>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "repair/cleaning.h"
#include "repair/holes.h"
#include "repair/joining.h"
#include "repair/self_intersections.h"
#include "repair/shells.h"
#include "repair/smoothing.h"

namespace trimend {

namespace {

constexpr int kCleaningIterations = 12;
constexpr const char* kFailLog = "trimend_fail_log.txt";

void refreshCounts(Triangulation& tin) {
    if (tin.d_shells) tin.updateCounts();
}

/// The two joining steps; returns the shells-to-keep value that holds after them.
int runJoining(RepairMesh& mesh, const RunSettings& settings, int shellsToKeep) {
    if (settings.joinOverlapping) {
        keepLargestShells(mesh, 2);
        if (joinOverlappingComponents(mesh)) shellsToKeep = 1;
        else if (!joinClosestComponents(mesh, false)) warning("Joining didn't succeed.\n");
    }
    if (settings.joinClosest) {
        std::printf("\nJoining input components ...\n");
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

void logFailure(const std::string& inputName) {
    std::fprintf(stderr, "Trimend failed!\n");
    std::fprintf(stderr, "The output still has defects; try other options or repair the input first.\n");
    if (std::FILE* log = std::fopen(kFailLog, "a")) {
        std::fprintf(log, "Trimend failed on %s\n", inputName.c_str());
        std::fclose(log);
    }
}

/// Exit status of the intersection test: 0 when intersections were found.
int testIntersections(RepairMesh& mesh, const RunSettings& settings) {
    std::printf("Testing for intersections ...\n");
    mesh.clearTriangleBit(0);
    const int found = markIntersectingTriangles(mesh, 100);
    if (settings.outputNameGiven) saveMSH(mesh, settings.outputName.c_str());
    return found > 0 ? 0 : 1;
}

}  // namespace

int runPipeline(RepairMesh& mesh, const RunSettings& settings) {
    int shellsToKeep = int(settings.shellsToKeep);
    keepLargestShells(mesh, shellsToKeep);
    fillHoles(mesh, mesh.E.numels, true, true);

    // Optional steps, in their fixed order.
    shellsToKeep = runJoining(mesh, settings, shellsToKeep);
    int shellsForCleaning = shellsToKeep;
    // Handle removal (--remove-handles) goes here.
    // Dilation (--dilate) goes here.
    // Cutting the first surface outside / inside the second (--cut-outer, --cut-inner) goes here.
    // Decoupling (--decouple-*) goes here; when it runs, shellsForCleaning becomes 1.
    // Fine-tuning (--fineTuneIn, --fineTuneOut) goes here.
    // Uniform remeshing (-u, with --vertices) goes here.
    if (settings.smoothingSteps != 0) {
        std::printf("Smoothing %d steps.\n", settings.smoothingSteps);
        // the hole patches are still selected and would be all that moves
        mesh.clearTriangleBit(0);
        laplacianSmooth(mesh, settings.smoothingSteps, 1.0);
    }

    if (settings.clean) {
        std::printf("Cleaning intersections, degeneracies ...\n");
        if (!cleanMesh(mesh, kCleaningIterations, shellsForCleaning)) logFailure(settings.inputName);
    }

    if (settings.intersectionTest) return testIntersections(mesh, settings);

    const std::string name = outputFileName(settings);
    std::printf("Saving output mesh to '%s'\n", name.c_str());
    // The writer's result is not the run's: a failed write has warned already.
    if (settings.toVRML1) saveVRML1(mesh, name.c_str());
    else if (settings.toSTL) saveSTL(mesh, name.c_str());
    else if (settings.toMsh) saveMSH(mesh, name.c_str());
    else if (settings.toFreeSurfer) saveFSMESH(mesh, name.c_str(), settings.xShift);
    else saveOFF(mesh, name.c_str());
    return 0;
}

}  // namespace trimend
