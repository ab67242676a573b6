// FreeSurfer binary triangle surface writer (big-endian on every host).

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/io_util.h"

namespace trimend {
namespace {

void put32(io::OutputFile& out, std::uint32_t u) {
    unsigned char b[4];
    io::encode32BE(b, u);
    out.write(b, 4);
}

char* putFloat(char* p, double d) {
    float f = static_cast<float>(d);
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    io::encode32BE(reinterpret_cast<unsigned char*>(p), u);
    return p + 4;
}

char* put32(char* p, int i) {
    io::encode32BE(reinterpret_cast<unsigned char*>(p), static_cast<std::uint32_t>(i));
    return p + 4;
}

}  // namespace

int saveFSMESH(const Triangulation& mesh, const char* fileName, float shift) {
    // The merge changes connectivity, so it works on a copy; the copy keeps
    // the element order, which the merge and the written numbering follow.
    Triangulation tin(mesh, false);
    tin.mergeCoincidentEdges();
    info("saveFSMESH: Saving %d vertices and %d faces.\n", tin.V.numels, tin.T.numels);
    info("Little_Endian machine\n");
    io::OutputFile out(fileName);
    if (!io::openForOutput(out, fileName)) return 1;

    static const unsigned char kMagic[3] = {0xFF, 0xFF, 0xFE};
    out.write(kMagic, 3);
    out.put("created by Trimend\n\n");
    put32(out, static_cast<std::uint32_t>(tin.V.numels));
    put32(out, static_cast<std::uint32_t>(tin.T.numels));
    const double dx = static_cast<double>(shift);
    io::writeElements<Vertex>(out, tin.V, 12, [dx](const Vertex* v, char* p) {
        return putFloat(putFloat(putFloat(p, v->x + dx), v->y), v->z);
    });
    io::VertexNumbering numbers(tin);
    io::writeElements<Triangle>(out, tin.T, 12, [](const Triangle* t, char* p) {
        p = put32(p, io::VertexNumbering::of(t->v2()));
        p = put32(p, io::VertexNumbering::of(t->v3()));
        return put32(p, io::VertexNumbering::of(t->v1()));
    });
    return io::finishOutput(out, fileName);
}

}  // namespace trimend
