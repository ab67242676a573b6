// PLY writer: binary little-endian (exact single-precision coordinates) or
// ASCII text.

#include <cstdint>
#include <cstring>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/io_util.h"

namespace trimend {

namespace {

// Shifting picks the bytes by value, so the result is the same whatever the host's byte order: 258
// is stored as 2, 1, 0, 0.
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
    // Copies the bit pattern rather than converting the value, so 1.0 becomes 0x3F800000 and goes
    // out as 00 00 80 3F.
    std::memcpy(&u, &f, sizeof u);
    putLE32(p, u);
}

}  // namespace

int savePLY(const Triangulation& tin, const char* fileName, bool ascii) {
    io::OutputFile out(fileName);
    if (!io::openForOutput(out, fileName)) return 1;

    out.print("ply\nformat %s 1.0\n", ascii ? "ascii" : "binary_little_endian");
    // The header is text in both formats, and its counts tell a reader how many records follow, so
    // they must match what the loops below write.
    out.print("element vertex %d\nproperty float x\nproperty float y\nproperty float z\n", tin.V.numels);
    out.print("element face %d\nproperty list uchar int vertex_indices\nend_header\n", tin.T.numels);

    // Three 4-byte floats per vertex; a face is one count byte plus three 4-byte indices, 13 in
    // all, with no padding. Both must agree with the properties declared in the header.
    constexpr std::size_t kVertexBytes = 12;
    constexpr std::size_t kFaceBytes = 13;
    if (ascii) {
        io::writeElements<Vertex>(out, tin.V, io::kPointTextSize + 1, [](const Vertex* v, char* p) {
            p = io::putPoint(p, *v);
            *p++ = '\n';
            return p;
        });
    } else {
        io::writeElements<Vertex>(out, tin.V, kVertexBytes, [](const Vertex* v, char* p) {
            unsigned char* b = reinterpret_cast<unsigned char*>(p);
            putFloatLE(b, v->x);
            putFloatLE(b + 4, v->y);
            putFloatLE(b + 8, v->z);
            return p + kVertexBytes;
        });
    }
    // Corners in second, third, first order, as the OFF writer has them.
    io::VertexNumbering numbers(tin);
    if (ascii) {
        io::writeElements<Triangle>(out, tin.T, io::kTriangleTextSize, [](const Triangle* t, char* p) {
            p = io::putTriangle(io::putText(p, "3 "), t, 0, " ");
            *p++ = '\n';
            return p;
        });
    } else {
        io::writeElements<Triangle>(out, tin.T, kFaceBytes, [](const Triangle* t, char* p) {
            unsigned char* f = reinterpret_cast<unsigned char*>(p);
            f[0] = 3;
            // The count byte puts the indices at offsets 1, 5 and 9, which are not int-aligned,
            // hence the bytewise store.
            putLE32(f + 1, std::uint32_t(io::VertexNumbering::of(t->v2())));
            putLE32(f + 5, std::uint32_t(io::VertexNumbering::of(t->v3())));
            putLE32(f + 9, std::uint32_t(io::VertexNumbering::of(t->v1())));
            return p + kFaceBytes;
        });
    }
    // Nothing above checks for write errors: once the file has failed, print() and write() drop
    // their data, so the outcome is settled here.
    return io::finishOutput(out, fileName);
}

}  // namespace trimend
