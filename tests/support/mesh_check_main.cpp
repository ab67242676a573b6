// mesh_check <file> [expected shells]: prints the checker's verdict; exit
// status 0 when the mesh is clean.

#include <cstdio>
#include <cstdlib>

#include "mesh_checker.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mesh_check <file> [expected shells]\n");
        return 2;
    }
    const int shells = argc > 2 ? std::atoi(argv[2]) : -1;
    const trimend::test::MeshCheck c = trimend::test::checkMeshFile(argv[1], shells);
    std::printf("%s: %s: %s\n", argv[1], c.clean() ? "clean" : "DEFECTIVE", c.summary().c_str());
    return c.clean() ? 0 : 1;
}
