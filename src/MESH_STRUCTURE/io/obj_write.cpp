// Wavefront OBJ writer: "v x y z" lines, then "f a b c" lines (1-based).

#include <unordered_map>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/io_util.h"

namespace trimend {

int saveOBJ(const Triangulation& tin, const char* fileName) {
    io::OutputFile out(fileName);
    if (!io::openForOutput(out, fileName)) return 1;

    std::unordered_map<const Vertex*, int> position;
    position.reserve(std::size_t(tin.V.numels));
    int k = 0;
    for (const Vertex* v : elementsOf<Vertex>(tin.V)) {
        io::putPoint(out, "v ", *v, "\n");
        position.emplace(v, ++k);
    }
    // Corners in second, third, first order, as the OFF writer has them.
    for (const Triangle* t : elementsOf<Triangle>(tin.T))
        out.print("f %d %d %d\n", position[t->v2()], position[t->v3()], position[t->v1()]);
    return io::finishOutput(out, fileName);
}

}  // namespace trimend
