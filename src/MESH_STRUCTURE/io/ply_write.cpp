// PLY writer: binary little-endian (exact single-precision coordinates) or
// ASCII text.

#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/io_util.h"

namespace trimend {

namespace {

void putLE32(unsigned char* p, std::uint32_t u) {
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    p[2] = static_cast<unsigned char>(u >> 16);
    p[3] = static_cast<unsigned char>(u >> 24);
}

void putFloatLE(unsigned char* p, double c) {
    // What a single-precision reader gets: beyond the float range an
    // infinity, never an undefined conversion.
    const float f = io::coordinateAsRead(c);
    std::uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    putLE32(p, u);
}

}  // namespace

int savePLY(const Triangulation& tin, const char* fileName, bool ascii) {
    io::OutputFile out(fileName);
    if (!io::openForOutput(out, fileName)) return 1;

    out.print("ply\nformat %s 1.0\n", ascii ? "ascii" : "binary_little_endian");
    out.print("element vertex %d\nproperty float x\nproperty float y\nproperty float z\n", tin.V.numels);
    out.print("element face %d\nproperty list uchar int vertex_indices\nend_header\n", tin.T.numels);

    std::unordered_map<const Vertex*, int> position;
    position.reserve(std::size_t(tin.V.numels));
    int k = 0;
    constexpr int kVertexBytes = 12;
    constexpr int kFaceBytes = 13;
    for (const Vertex* v : elementsOf<Vertex>(tin.V)) {
        if (ascii) {
            io::putPoint(out, "", *v, "\n");
        } else {
            unsigned char b[kVertexBytes];
            putFloatLE(b, v->x);
            putFloatLE(b + 4, v->y);
            putFloatLE(b + 8, v->z);
            out.write(b, sizeof b);
        }
        position.emplace(v, k++);
    }
    // Corners in second, third, first order, as the OFF writer has them.
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) {
        const int a = position[t->v2()], b = position[t->v3()], c = position[t->v1()];
        if (ascii) {
            out.print("3 %d %d %d\n", a, b, c);
        } else {
            unsigned char f[kFaceBytes];
            f[0] = 3;
            putLE32(f + 1, std::uint32_t(a));
            putLE32(f + 5, std::uint32_t(b));
            putLE32(f + 9, std::uint32_t(c));
            out.write(f, sizeof f);
        }
    }
    return io::finishOutput(out, fileName);
}

}  // namespace trimend
