// Wavefront OBJ reader (positions and face corners; texture coordinates,
// normals, groups and materials are skipped) and the ".ver"/".tri"
// vertex/triangle file pair reader.

#include <array>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/io_util.h"
#include "MESH_STRUCTURE/io/text_scanner.h"

namespace trimend {
namespace {

// Reads two text mesh formats into a Triangulation. The OBJ loader goes through the stream once,
// adding positions to the mesh as they come and storing face corners as plain indices, then builds
// the faces in a second loop. ObjLines finds where a record ends and readCorner takes one corner
// from it; both move the loader's single Scanner, so each starts where the other stopped. The
// vertex/triangle pair loader builds triangles directly, since all its vertices are read first
// from their own file. In both, io::LoadGuard cleans up when loading stops early.
const io::FaceMessages kObjMessages = {"\nloadOBJ: Coincident indexes at triangle %d! Skipping.\n",
                                       "\nloadOBJ: This shouldn't happen!!! Skipping triangle.\n",
                                       "\nloadOBJ: Face %d is not a simple polygon: split as a fan.\n"};

/// OBJ records are lines; a backslash at the end of a line joins the next.
class ObjLines {
public:
    explicit ObjLines(io::Scanner& in) : in_(in) {}

    /// Skips blanks and line continuations; true while the record goes on.
    bool goesOn() {
        for (;;) {
            if (!in_.atLineEnd()) {
                if (in_.peek() != '\\') return true;
                // Only a backslash right before "\n", "\r\n" or the end of input continues the
                // line. Before anything else it belongs to the record and stays unread for the
                // caller.
                int next = in_.peekAhead(1);
                if (next == '\r') next = in_.peekAhead(2);
                if (next != '\n' && next != EOF) return true;
                in_.skipRestOfLine();  // the backslash and its line end
                continue;
            }
            return false;
        }
    }

    /// Drops the rest of the record, continuations included.
    void skipRecord() {
        // The last character before the line end, with '\r' left out so that "\\\r\n" also joins.
        // It is reset after a join; otherwise an empty line after a continuation would be joined
        // too.
        int last = 0;
        for (int c = in_.peek(); c != EOF; c = in_.peek()) {
            in_.advance();
            if (c == '\n') {
                if (last != '\\') return;
                last = 0;
            } else if (c != '\r') {
                last = c;
            }
        }
    }

private:
    io::Scanner& in_;
};

/// One face corner "v", "v/vt", "v//vn" or "v/vt/vn"; only v is kept.
bool readCorner(io::Scanner& in, long long& v) {
    if (!in.readInt(v)) return false;
    long long ignored;
    if (in.peek() == '/') {
        in.advance();
        // In "7//3" the second slash follows at once, so there is no texture index to read.
        if (in.peek() != '/' && !in.readInt(ignored)) return false;
        if (in.peek() == '/') {
            in.advance();
            if (!in.readInt(ignored)) return false;
        }
    }
    // The corner has to end here: "1/2/3/4" is refused instead of being taken as two corners. A
    // backslash may follow directly, as goesOn deals with it.
    int c = in.peek();
    return c == EOF || io::isSpace(c) || c == '\\';
}

}  // namespace

int loadOBJ(Triangulation& tin, const char* fileName) {
    return io::readFile(fileName, [&](std::FILE* in) { return loadOBJ(tin, in); });
}

int loadOBJ(Triangulation& tin, std::FILE* file) {
    io::LoadGuard guard(tin, nullptr);
    io::Scanner in(file);
    ObjLines lines(in);
    // Only byte offsets are kept while reading; the line number is worked out when an error
    // message needs it.
    auto lineOf = [file](unsigned long long offset) { return io::lineAtOffset(file, offset); };

    // Faces are kept as 0-based corner lists until every vertex is known:
    // vertices may follow faces (one object after another), and relative
    // indices count back from the vertices read so far.
    std::vector<int> corners;
    // Face f owns corners[faceStart[f]] up to faceStart[f + 1]. A triangle followed by a quad
    // gives 0, 3 and, from the end mark added after reading, 7.
    std::vector<std::size_t> faceStart;
    std::vector<unsigned long long> faceAt;
    long long nv = 0;
    std::string word;
    for (;;) {
        if (!lines.goesOn()) {
            // goesOn also returns false at the end of input, so that is told apart here from an
            // empty line, whose line end must be consumed for the loop to move on.
            if (in.peek() == EOF) break;
            in.skipRestOfLine();
            continue;
        }
        const unsigned long long at = in.offset();
        in.readWord(word);
        if (word == "v") {
            float c[3];
            for (float& x : c)
                if (!lines.goesOn() || !in.readFloat(x))
                    error("\nloadOBJ: Couldn't read coordinates for vertex # %lld\n", nv);
            if (!io::finite3(c[0], c[1], c[2]))
                error("\nloadOBJ: non-finite coordinate at vertex %lld (line %lld)!\n", nv, lineOf(at));
            // Keeps nv, and with it every valid index, within int.
            if (nv == INT_MAX) error("\nloadOBJ: count out of range at line %lld!\n", lineOf(at));
            tin.newVertex(c[0], c[1], c[2]);
            nv++;
            lines.skipRecord();  // a weight or colour values may follow
        } else if (word == "f") {
            const long long f = static_cast<long long>(faceStart.size());
            if (f == INT_MAX) error("\nloadOBJ: count out of range at line %lld!\n", lineOf(at));
            faceStart.push_back(corners.size());
            faceAt.push_back(at);
            long long k = 0;
            for (; lines.goesOn() && in.peek() != '#'; k++) {  // a comment may end the line
                long long v;
                if (!readCorner(in, v)) error("\nloadOBJ: Couldn't read indexes for face # %lld\n", f);
                // 1-based, or counted back from the last vertex read.
                long long i = v > 0 ? v - 1 : nv + v;
                // With 5 vertices read, 1 becomes 0, -1 becomes 4 and -6 becomes -1, which is
                // refused. Zero needs its own test because it would give nv, an index a later
                // vertex could make valid. The check against the final vertex count has to wait
                // for the second loop.
                if (v == 0 || i < 0 || i >= INT_MAX) error("\nloadOBJ: Invalid index at face %lld!\n", f);
                corners.push_back(int(i));
            }
            if (k < 3) error("\nloadOBJ: Couldn't read indexes for face # %lld\n", f);
            lines.skipRecord();
        } else {
            lines.skipRecord();
        }
    }

    const int nf = static_cast<int>(faceStart.size());
    faceStart.push_back(corners.size());
    // Made after the last vertex, because the faces look up their corners in it by vertex index.
    ExtVertex** ext = guard.makeExt();
    endProgress(false);
    bool polygonsSplit = false;
    std::vector<std::array<int, 3>> tris;
    for (int f = 0; f < nf; f++) {
        // Progress assumes about two faces per vertex: face 1000 of a mesh with 1000 vertices
        // shows 50%. The guard on nv avoids a division by zero when a file has faces but no
        // vertices, as the index check comes later.
        if (f % 1000 == 0) progress("Loading ..%d%%", static_cast<int>((100LL * f) / (2LL * (nv > 0 ? nv : 1))));
        const std::size_t n = faceStart[std::size_t(f) + 1] - faceStart[std::size_t(f)];
        const int* idx = corners.data() + faceStart[std::size_t(f)];
        for (std::size_t k = 0; k < n; k++)
            if (idx[k] >= nv)
                error("\nloadOBJ: Invalid index at face %d (line %lld)!\n", f, lineOf(faceAt[std::size_t(f)]));
        if (n > 3) polygonsSplit = true;
        io::addFace(tin, ext, idx, n, f, kObjMessages, tris);
    }
    endProgress(true);
    // The guard holds no file here, so the stream stays open for whoever passed it in.
    guard.finish(nf, polygonsSplit);
    return kLoaded;
}

int loadVerTri(Triangulation& tin, const char* fileName) {
    const std::size_t len = std::strlen(fileName);
    if (len < 4 || !sameString(fileName + len - 4, ".tri")) return kNotRecognised;
    // "part.tri" is paired with "part.ver" in the same directory.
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
    // Counts and indices in 64 bits (scanf saturates there), checked below.
    long long nv = 0, nt = 0;
    // Both counts are read before any vertex is created, so a bad one returns with the mesh
    // untouched.
    if (std::fscanf(ver, "%lld", &nv) != 1 || nv < 3 || std::fscanf(tri, "%lld", &nt) != 1 || nt < 1)
        return kBadStructure;
    if (nv > INT_MAX) error("\nloadVerTri: count out of range at line 1 of '%s'!\n", verName.c_str());
    if (nt > INT_MAX) error("\nloadVerTri: count out of range at line 1 of '%s'!\n", fileName);
    for (int i = 1; i <= nv; i++) {
        float x, y, z;
        if (std::fscanf(ver, "%f %f %f", &x, &y, &z) != 3) error("Couldn't read %d'th vertex!\n", i);
        // "%f" also accepts "nan" and "inf", so a successful read is not enough.
        if (!io::finite3(x, y, z)) error("\nloadVerTri: non-finite coordinate at vertex %d!\n", i);
        tin.newVertex(x, y, z);
    }
    verGuard.close();
    ExtVertex** ext = guard.makeExt();
    endProgress(false);
    // Lets the final count cover only triangles added by this call, without the skipped ones.
    const int before = tin.T.numels;
    for (int j = 0; j < nt; j++) {
        long long a, b, c, i4, i5, i6;
        // Six integers make a record; the last three are read only to get past them.
        if (std::fscanf(tri, "%lld %lld %lld %lld %lld %lld", &a, &b, &c, &i4, &i5, &i6) != 6)
            error("loadVerTri: Couldn't read %dth triangle !\n", j + 1);
        if (j % 1000 == 0) progress("Loading ..%d%%", static_cast<int>((100LL * j) / nt));
        // Indices are 1-based and are checked in 64 bits, before the subtraction and the narrowing
        // to int.
        if (a < 1 || b < 1 || c < 1) error("\nloadVerTri: Illegal index at triangle %d!\n", j);
        if (a > nv || b > nv || c > nv) error("\nloadVerTri: Index out of bounds at triangle %d!\n", j);
        io::addFanTriangle(tin, ext, int(a - 1), int(b - 1), int(c - 1), j,
                           "\nloadVerTri: Coincident indexes at triangle %d! Skipping.\n",
                           "\nloadVerTri: This shouldn't happen!!! Skipping triangle.\n");
    }
    endProgress(true);
    guard.finish(tin.T.numels - before, false);
    return kLoaded;
}

}  // namespace trimend
