// STL reader (ASCII and binary) and ASCII STL writer.
//
// STL stores every facet with its own corners. The reader collects the
// facets, oriented by their stored normals, and builds the mesh directly as
// an indexed mesh when the facets weld into a clean surface; otherwise it
// builds a triangle soup and zips it along coincident edges (stl_internal.h).

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

#include <sys/types.h>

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

/// Bytes in a stream that can seek; leaves it at its start.
unsigned long long streamSize(std::FILE* in) {
    unsigned long long size = 0;
    if (fseeko(in, 0, SEEK_END) == 0) {
        off_t end = ftello(in);
        if (end > 0) size = static_cast<unsigned long long>(end);
    }
    std::rewind(in);
    return size;
}

void readBinarySTL(Facets& facets, std::FILE* in, unsigned long long size) {
    if (std::fseek(in, 80, SEEK_SET) != 0) error("fseek %s:%d failed.", "stl", 1);
    unsigned char header[4];
    if (std::fread(header, 1, 4, in) != 4) error("fread %s:%d failed.", "stl", 2);
    // An unsigned count: a lying header only makes the loop meet the end of file.
    const std::uint32_t count = io::decode32(header, false);
    // Room for the facets the file can hold, whatever its header claims.
    const std::size_t fit = size > 84 ? std::size_t((size - 84) / 50) : 0;
    const std::size_t expect = std::min<std::size_t>(count, fit);
    // Three vertices per facet must fit the mesh's int counts; a header
    // that lies about a short file ends at its end instead.
    if (expect > std::size_t(INT_MAX / 3)) error("loadSTL: count out of range at byte 80!\n");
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
            if (!io::finite3(f[k], f[k + 1], f[k + 2])) error("loadSTL: Invalid coordinates at facet %u!\n", i);
        facets.add(f + 3, Point(f[0], f[1], f[2]));
    }
}

/// The facets of one ASCII facet with more than three corners, split like
/// any polygon; returns false when it could only be fanned.
bool addPolygonFacet(Facets& facets, const std::vector<float>& c, const Point& n) {
    const std::size_t count = c.size() / 3;
    std::deque<Vertex> corners;
    std::deque<ExtVertex> ext;
    std::vector<ExtVertex*> extp;
    std::vector<int> idx;
    for (std::size_t k = 0; k < count; k++) {
        corners.emplace_back(c[3 * k], c[3 * k + 1], c[3 * k + 2]);
        ext.emplace_back(&corners.back());
        extp.push_back(&ext.back());
        idx.push_back(int(k));
    }
    std::vector<std::array<int, 3>> tris;
    const bool simple = io::splitPolygon(extp.data(), idx.data(), count, tris) != io::PolygonSplit::kFanNotSimple;
    for (const auto& t : tris) {
        float f[9];
        for (int k = 0; k < 3; k++)
            for (int j = 0; j < 3; j++) f[3 * k + j] = c[3 * std::size_t(t[std::size_t(k)]) + std::size_t(j)];
        facets.add(f, n);
    }
    return simple;
}

/// Corners are grouped by their facet; vertex lines outside any facet by
/// three, as they come. Returns whether a polygon was split.
/// Returns how many facets had more than three corners.
int readAsciiSTL(Facets& facets, std::FILE* in) {
    Point n(0, 0, 0);
    std::vector<float> corners;
    bool inFacet = false;
    int polygons = 0;
    long facetLine = 0;
    long lineNo = 0;  // the rest of the "solid" line is line 1
    auto endFacet = [&](bool atEnd) {
        const std::size_t count = corners.size() / 3;
        if (count == 3) {
            facets.add(corners.data(), n);
        } else if (count > 3) {
            ++polygons;
            if (!addPolygonFacet(facets, corners, n))
                warning("\nloadSTL: Facet at line %ld is not a simple polygon: split as a fan.\n", facetLine);
        } else if (!atEnd) {
            // An unfinished last facet is dropped with its corners.
            error("loadSTL: Facet with %d vertices at line %ld!\n", int(count), facetLine);
        }
        corners.clear();
    };
    char* line;
    while ((line = readLineFromFile(in, false)) != nullptr) {
        if (++lineNo % 10000 == 0) progress(nullptr);
        char word[16];
        int used = 0;
        if (std::sscanf(line, " %15s%n", word, &used) != 1) continue;
        const char* rest = line + used;
        float x, y, z;
        if (!std::strcmp(word, "facet")) {
            if (inFacet) endFacet(false);
            inFacet = true;
            facetLine = lineNo;
            if (std::sscanf(rest, " %*s %f %f %f", &x, &y, &z) == 3 && io::finite3(x, y, z)) n.setValue(x, y, z);
            else n.setValue(0, 0, 0);  // unusable normal: keep the corner order
        } else if (!std::strcmp(word, "vertex")) {
            if (std::sscanf(rest, "%f %f %f", &x, &y, &z) != 3)
                error("loadSTL: Couldn't read the vertex at line %ld!\n", lineNo);
            if (!io::finite3(x, y, z)) error("loadSTL: non-finite coordinate at line %ld!\n", lineNo);
            corners.insert(corners.end(), {x, y, z});
            if (!inFacet && corners.size() == 9) {
                facets.add(corners.data(), n);
                corners.clear();
            }
        } else if (!std::strcmp(word, "endfacet")) {
            if (inFacet) endFacet(false);
            inFacet = false;
        }
    }
    if (inFacet) endFacet(true);
    return polygons;
}

}  // namespace

void buildSoup(Triangulation& tin, const Facets& facets) {
    tin.prepareLoad(3 * long(facets.size()), long(facets.size()));
    for (std::size_t f = 0; f < facets.size(); ++f) {
        const float* c = &facets.xyz[9 * f];
        Vertex* p = newHeadVertex(tin, c);
        Vertex* q = newHeadVertex(tin, c + 3);
        Vertex* r = newHeadVertex(tin, c + 6);
        Edge* a = tin.createEdge(p, q);
        Edge* b = tin.createEdge(q, r);
        Edge* e = tin.createEdge(r, p);
        if (facets.flip[f]) tin.createTriangle(a, e, b);
        else tin.createTriangle(a, b, e);
    }
}

int loadSTL(Triangulation& tin, const char* fileName, Route route, bool* welded) {
    if (welded) *welded = false;
    return io::readFile(fileName, [&](std::FILE* in) { return loadSTL(tin, in, route, welded); });
}

int loadSTL(Triangulation& tin, std::FILE* in, Route route, bool* welded) {
    if (welded) *welded = false;
    const unsigned long long size = streamSize(in);
    // A binary file is known by its size, whatever its header says (CAD
    // programs often begin it with "solid").
    bool binary = false;
    if (size >= 84) {
        unsigned char head[84];
        if (std::fread(head, 1, 84, in) == 84 && size == 84 + 50ULL * io::decode32(head + 80, false)) binary = true;
        std::rewind(in);
    }
    char first[6];
    if (!binary && std::fscanf(in, "%5s", first) != 1) {
        if (std::ferror(in)) error("fscanf %s:%d failed.", "stl", 3);
        return kEmptyFile;
    }
    if (!binary && std::strcmp(first, "solid") != 0) binary = true;
    endProgress(false);
    Facets facets;
    int polygons = 0;
    if (binary) readBinarySTL(facets, in, size);
    else polygons = readAsciiSTL(facets, in);
    endProgress(true);
    tin.loadFigures.polygonsSplit += polygons;

    // Welding is only known to give the zipped mesh when nothing else is in tin.
    const bool empty = tin.V.empty() && tin.E.empty() && tin.T.empty();
    if (route == Route::Automatic && empty && buildWelded(tin, facets)) {
        if (welded) *welded = true;
        tin.setDirty();
        info("Loaded %d vertices and %d faces.\n", int(3 * facets.size()), int(facets.size()));
        if (polygons) warning("Some polygonal faces needed to be triangulated.\n");
        return kLoaded;
    }
    buildSoup(tin, facets);
    facets = Facets();  // the corners are in the soup now
    tin.setDirty();
    info("Loaded %d vertices and %d faces.\n", tin.V.numels, tin.T.numels);
    if (polygons) warning("Some polygonal faces needed to be triangulated.\n");

    tin.mergeCoincidentEdges();
    int n = tin.duplicateNonManifoldVertices();
    tin.loadFigures.nonManifoldVerticesDuplicated += n;
    if (n > 0) warning("%d non-manifold vertices have been duplicated.\n", n);
    n = tin.splitDoubleTriangles();
    tin.loadFigures.doubleTriangleVerticesAdded += n;
    if (n > 0) warning("%d vertices have been added to split double-triangles.\n", n);
    return kLoaded;
}

}  // namespace stl

int loadSTL(Triangulation& tin, const char* fileName) { return stl::loadSTL(tin, fileName, stl::Route::Automatic); }

int loadSTL(Triangulation& tin, std::FILE* in) { return stl::loadSTL(tin, in, stl::Route::Automatic); }

int saveSTL(const Triangulation& tin, const char* fileName) {
    io::OutputFile out(fileName);
    if (!io::openForOutput(out, fileName)) return 1;
    out.put("solid VIMBRA_STL\n");
    constexpr std::size_t kFacetTextSize = 4 * io::kPointTextSize + 128;
    io::writeElements<Triangle>(out, tin.T, kFacetTextSize, [](const Triangle* t, char* q) {
        // a unit normal needs no more than six decimals
        const Point n = t->normal();
        q = io::putText(q, " facet normal ");
        q = io::formatFixed6(q, n.x);
        *q++ = ' ';
        q = io::formatFixed6(q, n.y);
        *q++ = ' ';
        q = io::formatFixed6(q, n.z);
        q = io::putText(q, "\n  outer loop\n");
        for (const Vertex* v : {t->v2(), t->v3(), t->v1()}) {
            q = io::putPoint(io::putText(q, "   vertex "), *v);
            *q++ = '\n';
        }
        return io::putText(q, "  endloop\n endfacet\n");
    });
    out.put("endsolid VIMBRA_STL\n");
    return io::finishOutput(out, fileName);
}

}  // namespace trimend
