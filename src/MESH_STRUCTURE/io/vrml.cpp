// VRML 1.0 / Inventor 2.1 and VRML 2.0 readers, VRML 1.0 writer.
//
// The readers do not parse the scene graph: they take the first list after
// "point [" as coordinates and the first list after "coordIndex [" as faces.

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/io_util.h"

namespace trimend {
namespace {

struct VrmlMessages {
    const char* invalid;  ///< first three indices out of range
    bool invalidWithIndices;
    const char* coincident;
    const char* failed;
    const char* eof;
};

const VrmlMessages kVrml1 = {
    "\nloadVRML1: Invalid indices %d %d %d!\n", true,
    "\nloadVRML1: Coincident indexes at face %d! Skipping.\n",
    "\nloadVRML1: This shouldn't happen!!! Skipping triangle.\n",
    "loadVRML1: Unexpected end of file at face %d!\n"};

const VrmlMessages kVrml2 = {
    "\nloadVRML2: Invalid index at face %d!\n", false,
    "\nloadVRML2: Coincident indexes at triangle %d! Skipping.\n",
    "\nloadVRML2: This shouldn't happen!!! Skipping triangle.\n",
    "loadVRML2: Unexpected end of file at triangle %d!\n"};

void readCoordinates(Triangulation& tin, std::FILE* in) {
    float x, y, z;
    while (std::fscanf(in, "%f %f %f,", &x, &y, &z) == 3) {
        // A non-finite coordinate ends the list like any unreadable triple.
        if (!io::finite3(x, y, z)) break;
        tin.newVertex(x, y, z);
    }
}

int loadVRML(Triangulation& tin, const char* fileName, const VrmlMessages& msg, bool isVrml1) {
    io::LoadGuard guard(tin, std::fopen(fileName, "r"));
    std::FILE* in = guard.file();
    if (in == nullptr) return kCannotOpen;
    if (!skipToKeyword(in, "point") || !skipToKeyword(in, "[")) {
        if (isVrml1) tin.setDirty();
        return kBadStructure;
    }
    readCoordinates(tin, in);
    if (!skipToKeyword(in, "coordIndex") || !skipToKeyword(in, "[")) {
        if (isVrml1) guard.finish(0, false);
        return kBadStructure;
    }

    const int nv = tin.V.numels;
    auto outOfRange = [nv](int i) { return i < 0 || i >= nv; };
    ExtVertex** ext = guard.makeExt();
    endProgress(false);
    bool polygonsSplit = false;
    int f = 0;
    int a, b, c;
    while (std::fscanf(in, "%d, %d, %d,", &a, &b, &c) == 3) {
        if (f % 1000 == 0) progress("Loading ..%d%%", static_cast<int>((100LL * (f + 1)) / (2LL * (nv > 0 ? nv : 1))));
        f++;
        if (outOfRange(a) || outOfRange(b) || outOfRange(c)) {
            if (msg.invalidWithIndices) error(msg.invalid, a, b, c);
            error(msg.invalid, f);
        }
        for (;;) {
            io::addFanTriangle(tin, ext, a, b, c, f, msg.coincident, msg.failed);
            int next;
            if (std::fscanf(in, "%d,", &next) != 1) error(msg.eof, f);
            if (next == -1) break;
            b = c;
            c = next;
            if (outOfRange(c)) {
                if (msg.invalidWithIndices) error(msg.invalid, a, b, c);
                error(msg.invalid, f);
            }
            polygonsSplit = true;
        }
    }
    endProgress(true);
    guard.finish(f, polygonsSplit);
    return kLoaded;
}

}  // namespace

int loadVRML1(Triangulation& tin, const char* fileName) {
    return loadVRML(tin, fileName, kVrml1, true);
}

int loadVRML2(Triangulation& tin, const char* fileName) {
    return loadVRML(tin, fileName, kVrml2, false);
}

int saveVRML1(const Triangulation& tin, const char* fileName) {
    io::OutputFile out(fileName);
    if (!io::openForOutput(out, fileName)) return 1;
    out.put("#VRML V1.0 ascii\n\n");
    out.put(io::fileHeaderText().c_str());
    out.put("Separator {\n Coordinate3 {\n  point [\n");
    for (Vertex* v : elementsOf<Vertex>(tin.V)) io::putPoint(out, "   ", *v, ",\n");
    out.put("  ]\n }\n");
    out.put("Material {\n diffuseColor 0.6 0.6 0.6\n}\n");
    out.put(" IndexedFaceSet {\n  coordIndex [\n");
    io::VertexNumbering numbers(tin);
    for (Triangle* t : elementsOf<Triangle>(tin.T))
        out.print("   %d, %d, %d, -1,\n", io::VertexNumbering::of(t->v2()),
                  io::VertexNumbering::of(t->v3()), io::VertexNumbering::of(t->v1()));
    out.put("  ]\n }\n}\n");
    return io::finishOutput(out, fileName);
}

}  // namespace trimend
