// trimend: repairs the mesh of its first argument and saves the result.

#include <cstdio>
#include <cstring>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "cli/options.h"
#include "cli/pipeline.h"
#include "repair/repair_mesh.h"

using namespace trimend;

int main(int argc, char** argv) {
    initKernel(0.0001);
    appName = "Trimend";
    appVersion = "1.2-alpha";
    appYear = "2011";
    appAuthors = "the Trimend developers";
    RepairMesh mesh;

    if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)
        usage();
    const RunSettings settings = scanOptions(argc, argv);
    mesh.epsilonAngle = settings.epsilonAngle;

    LoadOptions loading;
    loading.format = settings.inputFormat;
    loading.weld = settings.weld;
    loading.weldTolerance = settings.weldTolerance;

    std::printf("trimend %s\n", settings.inputName.c_str());
    if (load(mesh, settings.inputName.c_str(), true, loading) != kLoaded)
        error("Can't open file '%s'.\n", settings.inputName.c_str());

    // A second mesh goes behind the first, so the first file's shells come
    // first, as the two-surface operations expect.
    if (!settings.secondInputName.empty()) {
        RepairMesh second;
        if (load(second, settings.secondInputName.c_str(), true, loading) != kLoaded)
            error("Can't open file '%s'.\n", settings.secondInputName.c_str());
        mesh.appendMesh(second);
    }

    return runPipeline(mesh, settings);
}
