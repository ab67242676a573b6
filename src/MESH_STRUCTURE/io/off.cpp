#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/io_util.h"
#include "MESH_STRUCTURE/io/text_scanner.h"
#include "MESH_STRUCTURE/messages.h"

namespace trimend {

namespace {

using io::Scanner;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool inRange(long long v, long long lo, long long hi) { return v >= lo && v <= hi; }

// Releases the ExtVertex array if loading is abandoned by a fatal handler that
// unwinds (the program's own handler exits instead).
struct ExtRelease {
    Triangulation& tin;
    ExtVertex** ext;
    ~ExtRelease() {
        if (ext) tin.finishLoading(nullptr, 0, ext, false);
    }
};

}  // namespace

int loadOFF(Triangulation& tin, const char* fileName) {
    FilePtr file(std::fopen(fileName, "rb"));
    if (!file) return kCannotOpen;
    Scanner in(file.get());

    // Comment lines may come before the header word (other tools write them).
    if (in.peek() == '#') in.skipCommentLines();
    std::string word;
    if (!in.readWord(word)) {
        if (std::ferror(file.get())) error("fscanf %s:%d failed.", "off", 1);
        return kBadStructure;
    }
    if (word != "OFF" || in.peek() == EOF) return kBadStructure;

    in.skipCommentLines();
    std::string countsLine = in.readLine();
    Scanner counts(countsLine.data(), countsLine.size());
    long long nv = 0, nf = 0, ne = 0;
    if (!counts.readInt(nv) || !counts.readInt(nf) || !counts.readInt(ne)) return kBadStructure;
    // Counts beyond int cannot be stored; such a header is not acceptable.
    if (!inRange(nv, INT_MIN, INT_MAX) || !inRange(nf, INT_MIN, INT_MAX)) return kBadStructure;

    if (nv < 3) error("\nloadOFF: Sorry. Can't load objects with less than 3 vertices.\n");
    if (nf < 1) error("\nloadOFF: Sorry. Can't load objects with no faces.\n");

    // Vertices are created as they are read: a lying count ends in an error
    // at the first missing vertex, not in a huge allocation.
    in.skipCommentLines();
    for (int i = 0; i < nv; ++i) {
        float x, y, z;
        if (!in.readFloat(x) || !in.readFloat(y) || !in.readFloat(z))
            error("\nloadOFF: Couldn't read coordinates for vertex # %d\n", i);
        tin.newVertex(x, y, z);
    }

    ExtVertex** ext = tin.makeExtVertices();
    ExtRelease release{tin, ext};
    in.skipCommentLines();
    endProgress(false);

    bool polygonsSplit = false;
    const long long maxIndex = nv - 1;
    const io::FaceMessages messages = {"\nloadOFF: Coincident indexes at triangle %d! Skipping.\n",
                                       "\nloadOFF: This shouldn't happen!!! Skipping triangle.\n",
                                       "\nloadOFF: Face %d is not a simple polygon: split as a fan.\n"};
    std::vector<int> corners;
    std::vector<std::array<int, 3>> tris;
    for (int i = 0; i < nf; ++i) {
        if (i % 1000 == 0) progress("Loading ..%d%%", int((100LL * i) / (2LL * nv)));
        long long n, a, b, c;
        if (!in.readInt(n) || !in.readInt(a) || !in.readInt(b) || !in.readInt(c))
            error("\nloadOFF: Couldn't read indexes for face # %d\n", i);
        if (!inRange(a, 0, maxIndex) || !inRange(b, 0, maxIndex) || !inRange(c, 0, maxIndex) ||
            n < 3)
            error("\nloadOFF: Invalid index at face %d!\n", i);
        corners.assign({int(a), int(b), int(c)});
        for (long long used = 3; used < n; ++used) {
            if (!in.readInt(c)) error("\nloadOFF: Couldn't read indexes for face # %d\n", i);
            polygonsSplit = true;
            if (!inRange(c, 0, maxIndex)) error("\nloadOFF: Invalid index at face %d!\n", i);
            corners.push_back(int(c));
        }
        io::addFace(tin, ext, corners.data(), corners.size(), i, messages, tris);
    }

    endProgress(true);
    release.ext = nullptr;
    tin.finishLoading(file.release(), int(nf), ext, polygonsSplit);
    return kLoaded;
}

int saveOFF(const Triangulation& tin, const char* fileName) {
    std::vector<char> buffer(std::size_t(1) << 16);  // outlives the stream
    FilePtr out(std::fopen(fileName, "w"));
    if (!out) {
        warning("Can't open '%s' for output !\n", fileName);
        return 1;
    }
    std::setvbuf(out.get(), buffer.data(), _IOFBF, buffer.size());

    std::fprintf(out.get(), "OFF\n%d %d 0\n", tin.V.numels, tin.T.numels);
    // Positions go in a side table so the vertices themselves stay untouched.
    std::unordered_map<const Vertex*, int> position;
    position.reserve(std::size_t(tin.V.numels));
    int k = 0;
    for (const Vertex* v : elementsOf<Vertex>(tin.V)) {
        std::fprintf(out.get(), "%f %f %f\n", v->x, v->y, v->z);
        position.emplace(v, k++);
    }
    for (const Triangle* t : elementsOf<Triangle>(tin.T))
        std::fprintf(out.get(), "3 %d %d %d\n", position[t->v2()], position[t->v3()],
                     position[t->v1()]);

    // A full disk must not pass for a written mesh.
    bool failed = std::ferror(out.get()) != 0;
    failed = std::fclose(out.release()) != 0 || failed;
    if (failed) {
        warning("Couldn't write '%s' completely !\n", fileName);
        return 1;
    }
    return 0;
}

}  // namespace trimend
