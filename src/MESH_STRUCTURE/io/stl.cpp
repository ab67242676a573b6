// STL reader (ASCII and binary) and ASCII STL writer.
//
// STL stores every facet with its own corners. The reader collects the
// facets, oriented by their stored normals, and builds the mesh directly as
// an indexed mesh when the facets weld into a clean surface; otherwise it
// builds a triangle soup and zips it along coincident edges (stl_internal.h).

#include <algorithm>
#include <cstring>

#include <sys/stat.h>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/io_util.h"
#include "MESH_STRUCTURE/io/stl_internal.h"
#include "MESH_STRUCTURE/io/text_scanner.h"

namespace trimend {
namespace stl {

void Facets::add(const float* c, const Point& n) {
    xyz.insert(xyz.end(), c, c + 9);
    const Point p(c[0], c[1], c[2]), q(c[3], c[4], c[5]), r(c[6], c[7], c[8]);
    const Point normal = ((q - p) & (r - p));
    flip.push_back(normal * n < 0 ? 1 : 0);
}

namespace {

Vertex* newHeadVertex(Triangulation& tin, const float* c) {
    Vertex* v = new Vertex(c[0], c[1], c[2]);
    tin.V.appendHead(v);
    return v;
}

void readBinarySTL(Facets& facets, std::FILE* in) {
    if (std::fseek(in, 80, SEEK_SET) != 0) error("fseek %s:%d failed.", "stl", 1);
    unsigned char header[4];
    if (std::fread(header, 1, 4, in) != 4) error("fread %s:%d failed.", "stl", 2);
    // An unsigned count: a lying header only makes the loop meet the end of file.
    const std::uint32_t count = io::decode32(header, false);
    // Room for the facets the file can hold, whatever its header claims.
    struct stat st;
    const std::size_t fit =
        fstat(fileno(in), &st) == 0 && st.st_size > 84 ? std::size_t(st.st_size - 84) / 50 : 0;
    const std::size_t expect = std::min<std::size_t>(count, fit);
    facets.xyz.reserve(9 * expect);
    facets.flip.reserve(expect);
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
        facets.add(f + 3, Point(f[0], f[1], f[2]));
    }
}

void readAsciiSTL(Facets& facets, std::FILE* in) {
    Point n(0, 0, 0);
    float corners[9];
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
            corners[3 * npending] = x;
            corners[3 * npending + 1] = y;
            corners[3 * npending + 2] = z;
            if (++npending == 3) {
                facets.add(corners, n);
                npending = 0;
            }
        }
    }
    // Corners of an unfinished last facet are dropped with it.
}

}  // namespace

void buildSoup(Triangulation& tin, const Facets& facets) {
    for (std::size_t f = 0; f < facets.size(); ++f) {
        const float* c = &facets.xyz[9 * f];
        Vertex* p = newHeadVertex(tin, c);
        Vertex* q = newHeadVertex(tin, c + 3);
        Vertex* r = newHeadVertex(tin, c + 6);
        Edge* a = tin.createEdge(p, q);
        Edge* b = tin.createEdge(q, r);
        Edge* e = tin.createEdge(r, p);
        if (facets.flip[f])
            tin.createTriangle(a, e, b);
        else
            tin.createTriangle(a, b, e);
    }
}

int loadSTL(Triangulation& tin, const char* fileName, Route route, bool* welded) {
    if (welded) *welded = false;
    io::LoadGuard guard(tin, std::fopen(fileName, "rb"));
    std::FILE* in = guard.file();
    if (in == nullptr) return kCannotOpen;
    char first[6];
    if (std::fscanf(in, "%5s", first) != 1) error("fscanf %s:%d failed.", "stl", 3);
    endProgress(false);
    Facets facets;
    if (!std::strcmp(first, "solid"))
        readAsciiSTL(facets, in);
    else
        readBinarySTL(facets, in);
    endProgress(true);
    guard.close();

    // Welding is only known to give the zipped mesh when nothing else is in tin.
    const bool empty = tin.V.empty() && tin.E.empty() && tin.T.empty();
    if (route == Route::Automatic && empty && buildWelded(tin, facets)) {
        if (welded) *welded = true;
        tin.setDirty();
        info("Loaded %d vertices and %d faces.\n", int(3 * facets.size()), int(facets.size()));
        return kLoaded;
    }
    buildSoup(tin, facets);
    facets = Facets();  // the corners are in the soup now
    tin.setDirty();
    info("Loaded %d vertices and %d faces.\n", tin.V.numels, tin.T.numels);

    tin.mergeCoincidentEdges();
    int n = tin.duplicateNonManifoldVertices();
    if (n > 0) warning("%d non-manifold vertices have been duplicated.\n", n);
    n = tin.splitDoubleTriangles();
    if (n > 0) warning("%d vertices have been added to split double-triangles.\n", n);
    return kLoaded;
}

}  // namespace stl

int loadSTL(Triangulation& tin, const char* fileName) {
    return stl::loadSTL(tin, fileName, stl::Route::Automatic);
}

int saveSTL(const Triangulation& tin, const char* fileName) {
    io::OutputFile out(fileName);
    if (!io::openForOutput(out, fileName)) return 1;
    out.put("solid VIMBRA_STL\n");
    for (Triangle* t : elementsOf<Triangle>(tin.T)) {
        // a unit normal needs no more than six decimals
        const Point n = t->normal();
        char text[3 * io::kNumberTextSize + 2];
        char* q = io::formatFixed6(text, n.x);
        *q++ = ' ';
        q = io::formatFixed6(q, n.y);
        *q++ = ' ';
        q = io::formatFixed6(q, n.z);
        out.put(" facet normal ");
        out.write(text, std::size_t(q - text));
        out.put("\n  outer loop\n");
        for (const Vertex* v : {t->v2(), t->v3(), t->v1()}) io::putPoint(out, "   vertex ", *v, "\n");
        out.put("  endloop\n endfacet\n");
    }
    out.put("endsolid VIMBRA_STL\n");
    return io::finishOutput(out, fileName);
}

}  // namespace trimend
