// The default repair as a library call: load a mesh, repair it as the
// program does (largest shell, holes, cleaning, outward orientation) and
// save it as OFF.
//
//   repair_file <input> <output.off>

#include <cstdio>

#include <trimend/trimend.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <input> <output.off>\n", argv[0]);
        return 2;
    }
    try {
        trimend::Reporting quiet;
        quiet.quiet = true;
        const trimend::RepairResult r = trimend::repair(trimend::load(argv[1], {}, quiet), {}, quiet);
        trimend::save(argv[2], r.mesh, "off", quiet);
        std::printf("%s: %zu vertices, %zu triangles%s\n", argv[2], r.mesh.vertices.size(), r.mesh.triangles.size(),
                    r.cleaned ? "" : " (some problems are left)");
    } catch (const trimend::Error& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
