// Wavefront OBJ reader (positions and plain face index lists) and the
// ".ver"/".tri" vertex/triangle file pair reader.

#include <array>
#include <cstring>
#include <vector>
#include <string>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/io_util.h"

namespace trimend {
namespace {

const io::FaceMessages kObjMessages = {"\nloadOBJ: Coincident indexes at triangle %d! Skipping.\n",
                                      "\nloadOBJ: This shouldn't happen!!! Skipping triangle.\n",
                                      "\nloadOBJ: Face %d is not a simple polygon: split as a fan.\n"};

void checkObjIndex(int i, int nv, int f) {
    if (i < 0) error("\nloadOBJ: Sorry. Negative vertex references not supported.\n");
    if (i == 0 || i > nv) error("\nloadOBJ: Invalid index at face %d!\n", f);
}

/// Reads the rest of one "f" record; returns whether the polygon had more
/// than three corners.
bool readObjFace(Triangulation& tin, std::FILE* in, ExtVertex** ext, int f) {
    const int nv = tin.V.numels;
    int a, b, c;
    if (std::fscanf(in, "%d %d %d", &a, &b, &c) != 3)
        error("\nloadOBJ: Couldn't read indexes for face # %d\n", f);
    if (f % 1000 == 0) progress("Loading ..%d%%", static_cast<int>((100LL * f) / (2LL * (nv > 0 ? nv : 1))));
    checkObjIndex(a, nv, f);
    checkObjIndex(b, nv, f);
    checkObjIndex(c, nv, f);
    std::vector<int> corners = {a - 1, b - 1, c - 1};
    for (;;) {
        int ch;
        do ch = std::fgetc(in);
        while (ch == ' ' || ch == '\t');
        if (ch == '\n' || ch == '\r') break;
        if (ch == EOF) error("\nloadOBJ: Unexpected end of file!\n");
        std::ungetc(ch, in);
        int next;
        if (std::fscanf(in, "%d", &next) != 1) error("\nloadOBJ: Couldn't read indexes for face # %d\n", f);
        checkObjIndex(next, nv, f);
        corners.push_back(next - 1);
    }
    std::vector<std::array<int, 3>> tris;
    io::addFace(tin, ext, corners.data(), corners.size(), f, kObjMessages, tris);
    return corners.size() > 3;
}

}  // namespace

int loadOBJ(Triangulation& tin, const char* fileName) {
    io::LoadGuard guard(tin, std::fopen(fileName, "r"));
    std::FILE* in = guard.file();
    if (in == nullptr) return kCannotOpen;
    endProgress(false);
    int f = 0;
    bool verticesClosed = false;
    bool polygonsSplit = false;
    char word[3];
    while (std::fscanf(in, "%2s", word) == 1) {
        if (!std::strcmp(word, "v")) {
            if (verticesClosed) error("\nloadOBJ: Sorry. Couldn't manage disconnected vertex sections.\n");
            float x, y, z;
            if (std::fscanf(in, "%f %f %f", &x, &y, &z) != 3 || !io::finite3(x, y, z))
                error("\nloadOBJ: Couldn't read coordinates for vertex # %d\n", tin.V.numels);
            tin.newVertex(x, y, z);
        } else if (!std::strcmp(word, "f")) {
            if (!verticesClosed) {
                guard.makeExt();
                verticesClosed = true;
            }
            if (readObjFace(tin, in, guard.ext(), f)) polygonsSplit = true;
            f++;
        } else if (readLineFromFile(in, false) == nullptr) {
            break;
        }
    }
    endProgress(true);
    guard.finish(f, polygonsSplit);
    return kLoaded;
}

int loadVerTri(Triangulation& tin, const char* fileName) {
    const std::size_t len = std::strlen(fileName);
    if (len < 4 || !sameString(fileName + len - 4, ".tri")) return kNotRecognised;
    const std::string verName = std::string(fileName, len - 4) + ".ver";

    io::LoadGuard verGuard(tin, std::fopen(verName.c_str(), "r"));
    std::FILE* ver = verGuard.file();
    if (ver == nullptr) {
        std::fprintf(stderr, "Can't open '%s' for input !\n", verName.c_str());
        return 1;
    }
    io::LoadGuard guard(tin, std::fopen(fileName, "r"));
    std::FILE* tri = guard.file();
    if (tri == nullptr) {
        std::fprintf(stderr, "Can't open '%s' for input !\n", fileName);
        return 1;
    }
    int nv = 0, nt = 0;
    if (std::fscanf(ver, "%d", &nv) != 1 || nv < 3 || std::fscanf(tri, "%d", &nt) != 1 || nt < 1)
        return kBadStructure;
    for (int i = 1; i <= nv; i++) {
        float x, y, z;
        if (std::fscanf(ver, "%f %f %f", &x, &y, &z) != 3 || !io::finite3(x, y, z))
            error("Couldn't read %d'th vertex!\n", i);
        tin.newVertex(x, y, z);
    }
    verGuard.close();
    ExtVertex** ext = guard.makeExt();
    endProgress(false);
    const int before = tin.T.numels;
    for (int j = 0; j < nt; j++) {
        int a, b, c, i4, i5, i6;
        if (std::fscanf(tri, "%d %d %d %d %d %d", &a, &b, &c, &i4, &i5, &i6) != 6)
            error("loadVerTri: Couldn't read %dth triangle !\n", j + 1);
        if (j % 1000 == 0) progress("Loading ..%d%%", static_cast<int>((100LL * j) / nt));
        if (a < 1 || b < 1 || c < 1) error("\nloadVerTri: Illegal index at triangle %d!\n", j);
        if (a > nv || b > nv || c > nv) error("\nloadVerTri: Index out of bounds at triangle %d!\n", j);
        io::addFanTriangle(tin, ext, a - 1, b - 1, c - 1, j,
                           "\nloadVerTri: Coincident indexes at triangle %d! Skipping.\n",
                           "\nloadVerTri: This shouldn't happen!!! Skipping triangle.\n");
    }
    endProgress(true);
    guard.finish(tin.T.numels - before, false);
    return kLoaded;
}

}  // namespace trimend
