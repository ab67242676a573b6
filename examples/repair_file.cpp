// The default repair as a library call: load a mesh, keep its largest shell,
// fill its holes, clean away intersections and degeneracies, orient it
// outwards and save it as OFF.
//
//   repair_file <input> <output.off>

#include <cstdio>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "repair/cleaning.h"
#include "repair/holes.h"
#include "repair/orientation.h"
#include "repair/repair_mesh.h"
#include "repair/shells.h"

int main(int argc, char** argv) {
    using namespace trimend;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <input> <output.off>\n", argv[0]);
        return 2;
    }
    initKernel(0.0001);

    RepairMesh mesh;
    if (load(mesh, argv[1]) != kLoaded) {
        std::fprintf(stderr, "%s: cannot read '%s'\n", argv[0], argv[1]);
        return 1;
    }
    keepLargestShells(mesh, 1);
    fillHoles(mesh, mesh.E.numels, true, true);
    const bool clean = cleanMesh(mesh, 12, 1);
    orientClosedShellsOutward(mesh);
    if (saveOFF(mesh, argv[2]) != 0) {
        std::fprintf(stderr, "%s: cannot write '%s'\n", argv[0], argv[2]);
        return 1;
    }
    std::printf("%s: %d vertices, %d triangles%s\n", argv[2], mesh.V.numels, mesh.T.numels,
                clean ? "" : " (some problems are left)");
    return 0;
}
