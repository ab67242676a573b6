// trimend: repairs the mesh of its first argument and saves the result.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "cli/options.h"
#include "cli/pipeline.h"
#include "repair/repair_mesh.h"

using namespace trimend;

namespace {

// Any allocation that fails ends the run like every other fatal problem. The
// message itself allocates; should that fail too, it goes out unformatted.
void outOfMemory() {
    static bool reported = false;
    if (reported) {
        std::fputs("\nERROR- Not enough memory\n", stderr);
        std::_Exit(255);
    }
    reported = true;
    error("Not enough memory\n");
}

/// Why loading the file named `name` gave `result`, ending the run.
[[noreturn]] void loadFailed(const std::string& name, int result) {
    const char* n = name.c_str();
    switch (result) {
        case kIsDirectory: error("'%s' is a directory.\n", n);
        case kEmptyFile: error("'%s': empty file.\n", n);
        case kNotRecognised:
            if (name == "-") error("Standard input is not a mesh file in a known format (try --format).\n");
            error("'%s' is not a mesh file in a known format.\n", n);
        case kBadStructure: error("'%s': the header or structure of the file can't be read.\n", n);
        default: error("Can't open file '%s'.\n", n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::set_new_handler(outOfMemory);
    initKernel(0.0001);
    appName = "Trimend";
    appVersion = "1.2-alpha";
    appYear = "2011";
    appAuthors = "the Trimend developers";
    RepairMesh mesh;

    if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) usage();
    const RunSettings settings = scanOptions(argc, argv);
    mesh.epsilonAngle = settings.epsilonAngle;

    LoadOptions loading;
    loading.format = settings.inputFormat;
    loading.weld = settings.weld;
    loading.weldTolerance = settings.weldTolerance;

    std::printf("trimend %s\n", settings.inputName.c_str());
    int result = load(mesh, settings.inputName.c_str(), true, loading);
    if (result != kLoaded) loadFailed(settings.inputName, result);

    // A second mesh goes behind the first, so the first file's shells come
    // first, as the two-surface operations expect.
    if (!settings.secondInputName.empty()) {
        RepairMesh second;
        result = load(second, settings.secondInputName.c_str(), true, loading);
        if (result != kLoaded) loadFailed(settings.secondInputName, result);
        mesh.appendMesh(second);
    }

    return runPipeline(mesh, settings);
}
