// STL reader (ASCII and binary) and ASCII STL writer.
//
// STL stores every facet with its own corners, so the reader builds a
// triangle soup oriented by the stored normals and then zips it along
// coincident edges.

#include <cstring>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/io_util.h"
#include "MESH_STRUCTURE/io/text_scanner.h"

namespace trimend {
namespace {

Vertex* newHeadVertex(Triangulation& tin, float x, float y, float z) {
    Vertex* v = new Vertex(x, y, z);
    tin.V.appendHead(v);
    return v;
}

/// Three fresh corners p, q, r made into a triangle that agrees with n.
void makeFacet(Triangulation& tin, Vertex* p, Vertex* q, Vertex* r, const Point& n) {
    Edge* a = tin.createEdge(p, q);
    Edge* b = tin.createEdge(q, r);
    Edge* c = tin.createEdge(r, p);
    Point normal = ((*q - *p) & (*r - *p));
    if (normal * n < 0)
        tin.createTriangle(a, c, b);
    else
        tin.createTriangle(a, b, c);
}

void readBinarySTL(Triangulation& tin, std::FILE* in) {
    if (std::fseek(in, 80, SEEK_SET) != 0) error("fseek %s:%d failed.", "stl", 1);
    unsigned char header[4];
    if (std::fread(header, 1, 4, in) != 4) error("fread %s:%d failed.", "stl", 2);
    // An unsigned count: a lying header only makes the loop meet the end of file.
    const std::uint32_t count = io::decode32(header, false);
    io::Scanner records(in);  // block reads instead of one call per facet
    unsigned char rec[50];
    for (std::uint32_t i = 0; i < count; i++) {
        if (i % 10000 == 0) progress(nullptr);
        if (records.readBytes(rec, 50) != 50) error("loadSTL: Unexpected end of file!\n");
        float f[12];
        for (int k = 0; k < 12; k++) f[k] = io::decodeFloat(rec + 4 * k, false);
        for (int k = 3; k < 12; k += 3)
            if (!io::finite3(f[k], f[k + 1], f[k + 2]))
                error("loadSTL: Invalid coordinates at facet %u!\n", i);
        Point n(f[0], f[1], f[2]);
        Vertex* p = newHeadVertex(tin, f[3], f[4], f[5]);
        Vertex* q = newHeadVertex(tin, f[6], f[7], f[8]);
        Vertex* r = newHeadVertex(tin, f[9], f[10], f[11]);
        makeFacet(tin, p, q, r, n);
    }
}

void readAsciiSTL(Triangulation& tin, std::FILE* in) {
    Point n(0, 0, 0);
    Vertex* pending[2] = {nullptr, nullptr};
    int npending = 0;
    long lineNo = 0;  // the rest of the "solid" line is line 1
    char* line;
    while ((line = readLineFromFile(in, false)) != nullptr) {
        if (++lineNo % 10000 == 0) progress(nullptr);
        char word[16];
        int used = 0;
        if (std::sscanf(line, " %15s%n", word, &used) != 1) continue;
        const char* rest = line + used;
        float x, y, z;
        if (!std::strcmp(word, "facet")) {
            if (std::sscanf(rest, " %*s %f %f %f", &x, &y, &z) == 3 && io::finite3(x, y, z))
                n.setValue(x, y, z);
            else
                n.setValue(0, 0, 0);  // unusable normal: keep the corner order
        } else if (!std::strcmp(word, "vertex")) {
            if (std::sscanf(rest, "%f %f %f", &x, &y, &z) != 3 || !io::finite3(x, y, z))
                error("loadSTL: Couldn't read the vertex at line %ld!\n", lineNo);
            Vertex* v = newHeadVertex(tin, x, y, z);
            if (npending < 2) {
                pending[npending++] = v;
            } else {
                makeFacet(tin, pending[0], pending[1], v, n);
                npending = 0;
            }
        }
    }
    // Corners of an unfinished last facet are dropped with it.
    for (int k = 0; k < npending; k++) {
        tin.V.removeData(pending[k]);
        delete pending[k];
    }
}

}  // namespace

int loadSTL(Triangulation& tin, const char* fileName) {
    io::LoadGuard guard(tin, std::fopen(fileName, "rb"));
    std::FILE* in = guard.file();
    if (in == nullptr) return kCannotOpen;
    char first[6];
    if (std::fscanf(in, "%5s", first) != 1) error("fscanf %s:%d failed.", "stl", 3);
    endProgress(false);
    if (!std::strcmp(first, "solid"))
        readAsciiSTL(tin, in);
    else
        readBinarySTL(tin, in);
    endProgress(true);
    guard.close();
    tin.setDirty();
    info("Loaded %d vertices and %d faces.\n", tin.V.numels, tin.T.numels);

    tin.mergeCoincidentEdges();
    int n = tin.duplicateNonManifoldVertices();
    if (n > 0) warning("%d non-manifold vertices have been duplicated.\n", n);
    n = tin.splitDoubleTriangles();
    if (n > 0) warning("%d vertices have been added to split double-triangles.\n", n);
    return kLoaded;
}

int saveSTL(const Triangulation& tin, const char* fileName) {
    std::FILE* out = io::openForOutput(fileName, "w");
    if (out == nullptr) return 1;
    std::fputs("solid VIMBRA_STL\n", out);
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        Point n = t->normal();
        std::fprintf(out, " facet normal %f %f %f\n", n.x, n.y, n.z);
        std::fputs("  outer loop\n", out);
        for (const Vertex* v : {t->v2(), t->v3(), t->v1()})
            std::fprintf(out, "   vertex %f %f %f\n", v->x, v->y, v->z);
        std::fputs("  endloop\n", out);
        std::fputs(" endfacet\n", out);
    }
    std::fputs("endsolid VIMBRA_STL\n", out);
    std::fclose(out);
    return 0;
}

}  // namespace trimend
