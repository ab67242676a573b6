// VRML 1.0 / Inventor 2.1 and VRML 2.0 readers, VRML 1.0 writer.
//
// The readers do not parse the scene graph: they take the first list after
// "point [" as coordinates and the first list after "coordIndex [" as faces.

#include <array>
#include <vector>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/io_util.h"

namespace trimend {
namespace {

// The message set is what differs in wording between the two VRML versions, and invalidWithIndices
// says which arguments the invalid text takes. When true it must hold three %lld for the indices;
// when false, one %d for the face number. Text and flag have to change together, since a mismatch
// passes the wrong argument types to the formatter.
struct VrmlMessages {
    const char* invalid;  ///< first three indices out of range
    bool invalidWithIndices;
    io::FaceMessages faces;
    const char* eof;
};

const VrmlMessages kVrml1 = {"\nloadVRML1: Invalid indices %lld %lld %lld!\n",
                             true,
                             {"\nloadVRML1: Coincident indexes at face %d! Skipping.\n",
                              "\nloadVRML1: This shouldn't happen!!! Skipping triangle.\n",
                              "\nloadVRML1: Face %d is not a simple polygon: split as a fan.\n"},
                             "loadVRML1: Unexpected end of file at face %d!\n"};

const VrmlMessages kVrml2 = {"\nloadVRML2: Invalid index at face %d!\n",
                             false,
                             {"\nloadVRML2: Coincident indexes at triangle %d! Skipping.\n",
                              "\nloadVRML2: This shouldn't happen!!! Skipping triangle.\n",
                              "\nloadVRML2: Face %d is not a simple polygon: split as a fan.\n"},
                             "loadVRML2: Unexpected end of file at triangle %d!\n"};

// Reads triples until one does not parse, which is normally the closing bracket. The comma after
// the third number is optional, because scanf counts only the conversions. The vertex number in
// the message is the 0-based count of vertices before this one.
void readCoordinates(Triangulation& tin, std::FILE* in, const char* reader) {
    float x, y, z;
    while (std::fscanf(in, "%f %f %f,", &x, &y, &z) == 3) {
        if (!io::finite3(x, y, z)) error("\n%s: non-finite coordinate at vertex %d!\n", reader, tin.V.numels);
        tin.newVertex(x, y, z);
    }
}

// Both versions share this pass: coordinates first, then faces, strictly forward through the
// stream, so a coordIndex list placed before the points is not found.
int loadVRML(Triangulation& tin, std::FILE* in, const VrmlMessages& msg, bool isVrml1) {
    io::LoadGuard guard(tin, nullptr);
    if (!skipToKeyword(in, "point") || !skipToKeyword(in, "[")) {
        // Only the VRML 1 route marks the mesh dirty when no point list is found; VRML 2 returns
        // with no such call.
        if (isVrml1) tin.setDirty();
        return kBadStructure;
    }
    readCoordinates(tin, in, isVrml1 ? "loadVRML1" : "loadVRML2");
    if (!skipToKeyword(in, "coordIndex") || !skipToKeyword(in, "[")) {
        if (isVrml1) guard.finish(0, false);
        return kBadStructure;
    }

    // Taken once all coordinates are in, so the range test below covers the whole list and
    // narrowing an accepted index to int loses nothing.
    const int nv = tin.V.numels;
    // Indices in 64 bits (scanf saturates there): nothing wraps into range.
    auto outOfRange = [nv](long long i) { return i < 0 || i >= nv; };
    ExtVertex** ext = guard.makeExt();
    endProgress(false);
    bool polygonsSplit = false;
    int f = 0;
    long long a, b, c;
    std::vector<int> corners;
    std::vector<std::array<int, 3>> tris;
    // Each face is at least three corners, more if present, then -1. For "0, 1, 2, 3, -1," this
    // call takes 0, 1, 2 and the inner loop adds 3 and stops at -1. A face with fewer than three
    // corners puts its -1 among a, b, c and is rejected as out of range.
    while (std::fscanf(in, "%lld, %lld, %lld,", &a, &b, &c) == 3) {
        // Assumes about two triangles per vertex: with 5000 vertices, f = 1000 shows 100 * 1001 /
        // 10000 = 10%. This runs before the index check, so a file without vertices needs the
        // guard against dividing by zero.
        if (f % 1000 == 0) progress("Loading ..%d%%", static_cast<int>((100LL * (f + 1)) / (2LL * (nv > 0 ? nv : 1))));
        f++;
        if (outOfRange(a) || outOfRange(b) || outOfRange(c)) {
            // Relies on error() not returning; otherwise the next line would format the same text
            // with f alone.
            if (msg.invalidWithIndices) error(msg.invalid, a, b, c);
            error(msg.invalid, f);
        }
        corners.assign({int(a), int(b), int(c)});
        for (;;) {
            long long next;
            if (std::fscanf(in, "%lld,", &next) != 1) error(msg.eof, f);
            // Tested before the range check, which would reject the terminator as a negative
            // index.
            if (next == -1) break;
            if (outOfRange(next)) {
                const int n = int(corners.size());
                // Names the first corner, the last accepted one and the bad one: with 8 vertices,
                // "0, 1, 2, 99" reports 0 2 99.
                if (msg.invalidWithIndices) error(msg.invalid, a, (long long)corners[n - 1], next);
                error(msg.invalid, f);
            }
            corners.push_back(int(next));
            polygonsSplit = true;
        }
        io::addFace(tin, ext, corners.data(), corners.size(), f, msg.faces, tris);
    }
    endProgress(true);
    guard.finish(f, polygonsSplit);
    return kLoaded;
}

int loadVRML(Triangulation& tin, const char* fileName, const VrmlMessages& msg, bool isVrml1) {
    return io::readFile(fileName, [&](std::FILE* in) { return loadVRML(tin, in, msg, isVrml1); });
}

}  // namespace

int loadVRML1(Triangulation& tin, const char* fileName) { return loadVRML(tin, fileName, kVrml1, true); }
int loadVRML2(Triangulation& tin, const char* fileName) { return loadVRML(tin, fileName, kVrml2, false); }
int loadVRML1(Triangulation& tin, std::FILE* in) { return loadVRML(tin, in, kVrml1, true); }
int loadVRML2(Triangulation& tin, std::FILE* in) { return loadVRML(tin, in, kVrml2, false); }

int saveVRML1(const Triangulation& tin, const char* fileName) {
    io::OutputFile out(fileName);
    if (!io::openForOutput(out, fileName)) return 1;
    out.put("#VRML V1.0 ascii\n\n");
    out.put(io::fileHeaderText().c_str());
    out.put("Separator {\n Coordinate3 {\n  point [\n");
    // The extra 5 bytes are the three leading spaces and the ",\n". Room is reserved by this
    // bound, so longer decoration needs a larger one.
    io::writeElements<Vertex>(out, tin.V, io::kPointTextSize + 5, [](const Vertex* v, char* p) {
        return io::putText(io::putPoint(io::putText(p, "   "), *v), ",\n");
    });
    out.put("  ]\n }\n");
    out.put("Material {\n diffuseColor 0.6 0.6 0.6\n}\n");
    out.put(" IndexedFaceSet {\n  coordIndex [\n");
    // A named object, so that it lives through the triangle section below; a temporary would be
    // gone after this statement.
    io::VertexNumbering numbers(tin);
    io::writeElements<Triangle>(out, tin.T, io::kTriangleTextSize, [](const Triangle* t, char* p) {
        // The innermost call runs first, each returning the end of its text for the next to
        // continue from. The trailing -1 closes the face as the reader expects.
        return io::putText(io::putTriangle(io::putText(p, "   "), t, 0, ", "), ", -1,\n");
    });
    out.put("  ]\n }\n}\n");
    return io::finishOutput(out, fileName);
}

}  // namespace trimend
