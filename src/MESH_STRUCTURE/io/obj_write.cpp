// Wavefront OBJ writer: "v x y z" lines, then "f a b c" lines (1-based).

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/io_util.h"

namespace trimend {

int saveOBJ(const Triangulation& tin, const char* fileName) {
    io::OutputFile out(fileName);
    if (!io::openForOutput(out, fileName)) return 1;

    io::writeElements<Vertex>(out, tin.V, io::kPointTextSize + 3, [](const Vertex* v, char* p) {
        p = io::putPoint(io::putText(p, "v "), *v);
        *p++ = '\n';
        return p;
    });
    // Corners in second, third, first order, as the OFF writer has them.
    io::VertexNumbering numbers(tin);
    io::writeElements<Triangle>(out, tin.T, io::kTriangleTextSize, [](const Triangle* t, char* p) {
        p = io::putTriangle(io::putText(p, "f "), t, 1, " ");
        *p++ = '\n';
        return p;
    });
    return io::finishOutput(out, fileName);
}

}  // namespace trimend
