#include "cli/pipeline.h"

#include <cstdio>
#include <string>

#include "MESH_STRUCTURE/io/formats.h"

namespace trimend {

int runPipeline(RepairMesh& mesh, const RunSettings& settings) {
    // The repair steps (largest shells, hole filling, the optional steps,
    // cleaning) and the intersection test go here. Until they exist their
    // options are scanned and validated only, and the loaded mesh is written
    // as it is.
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
