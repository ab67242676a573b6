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

/// What the header word of an OFF file says about its vertex lines.
struct OffHeader {
    bool variant = false;      ///< any prefix: vertex lines carry more values
    bool homogeneous = false;  ///< "4": a fourth coordinate divides the others
    bool dimension = false;    ///< "n": the dimension follows the word
};

bool parseOffWord(const std::string& w, OffHeader& h) {
    std::size_t k = 0;
    auto take = [&](const char* s) {
        std::size_t len = std::strlen(s);
        if (w.compare(k, len, s) != 0) return false;
        k += len;
        return true;
    };
    take("ST");
    take("C");
    take("N");
    h.homogeneous = take("4");
    h.dimension = take("n");
    h.variant = k > 0;
    return w.size() == k + 3 && w.compare(k, 3, "OFF") == 0;
}

int loadOFF(Triangulation& tin, const char* fileName) {
    FilePtr file(std::fopen(fileName, "rb"));
    if (!file) return kCannotOpen;
    return loadOFF(tin, file.get());
}

int loadOFF(Triangulation& tin, std::FILE* file) {
    Scanner in(file);
    auto lineOf = [file](unsigned long long offset) { return io::lineAtOffset(file, offset); };

    // Comment lines may come before the header word (other tools write them).
    if (in.peek() == '#') in.skipCommentLines();
    std::string word;
    if (!in.readWord(word)) {
        if (std::ferror(file)) error("fscanf %s:%d failed.", "off", 1);
        return kBadStructure;
    }
    OffHeader header;
    if (!parseOffWord(word, header) || in.peek() == EOF) return kBadStructure;

    if (header.dimension) {
        in.skipCommentLines();
        const unsigned long long at = in.offset();
        long long dim = 0;
        if (!in.readInt(dim)) return kBadStructure;
        if (dim != 3)
            error("\nloadOFF: Sorry. Only three-dimensional vertices can be loaded (dimension %lld at line %lld).\n",
                  dim, lineOf(at));
    }

    in.skipCommentLines();
    const unsigned long long countsAt = in.offset();
    std::string countsLine = in.readLine();
    Scanner counts(countsLine.data(), countsLine.size());
    long long nv = 0, nf = 0, ne = 0;
    if (!counts.readInt(nv) || !counts.readInt(nf) || !counts.readInt(ne)) return kBadStructure;
    // The mesh counts in int.
    if (!inRange(nv, INT_MIN, INT_MAX) || !inRange(nf, INT_MIN, INT_MAX))
        error("\nloadOFF: count out of range at line %lld!\n", lineOf(countsAt));

    if (nv < 3) error("\nloadOFF: Sorry. Can't load objects with less than 3 vertices.\n");
    if (nf < 1) error("\nloadOFF: Sorry. Can't load objects with no faces.\n");

    // Vertices are created as they are read: a lying count ends in an error
    // at the first missing vertex, not in a huge allocation.
    in.skipCommentLines();
    // Comment lines between records; blank lines go with the white space.
    auto skipComments = [&in] {
        in.skipSpace();
        if (in.peek() == '#') in.skipCommentLines(false);
    };
    {
        // "0 0 0" and "3 0 1 2", each with a line end, are the shortest records.
        long long vertices = nv, faces = nf;
        io::countsThatFit(in.bytesLeft(), 6, 8, vertices, faces);
        tin.prepareLoad(long(vertices), long(faces));
    }
    for (int i = 0; i < nv; ++i) {
        if (i > 0) skipComments();
        const unsigned long long at = in.offset();
        float x, y, z, w = 1;
        if (!in.readFloat(x) || !in.readFloat(y) || !in.readFloat(z) || (header.homogeneous && !in.readFloat(w)))
            error("\nloadOFF: Couldn't read coordinates for vertex # %d\n", i);
        if (header.homogeneous) {
            x /= w;
            y /= w;
            z /= w;
        }
        if (!io::finite3(x, y, z)) error("\nloadOFF: non-finite coordinate at vertex %d (line %lld)!\n", i, lineOf(at));
        // Normals, colours and texture coordinates of the variants end the
        // line; a plain file may hold several vertices on one line.
        if (header.variant || (!in.atLineEnd() && in.peek() == '#')) in.skipRestOfLine();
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
        if (i > 0) skipComments();
        if (i % 1000 == 0) progress("Loading ..%d%%", int((100LL * i) / (2LL * nv)));
        // A face on a line of its own may be followed by colour values; one
        // that runs over several lines is part of an integer stream.
        bool crossed = false;
        auto readIndex = [&](long long& v) { return in.readInt(v, &crossed); };
        long long n, a, b, c;
        if (!readIndex(n) || !readIndex(a) || !readIndex(b) || !readIndex(c))
            error("\nloadOFF: Couldn't read indexes for face # %d\n", i);
        if (!inRange(a, 0, maxIndex) || !inRange(b, 0, maxIndex) || !inRange(c, 0, maxIndex) || n < 3)
            error("\nloadOFF: Invalid index at face %d!\n", i);
        if (n == 3) {
            if (!crossed) in.skipRestOfLine();
            io::addFanTriangle(tin, ext, int(a), int(b), int(c), i, messages.coincident, messages.failed);
            continue;
        }
        corners.assign({int(a), int(b), int(c)});
        for (long long used = 3; used < n; ++used) {
            if (!readIndex(c)) error("\nloadOFF: Couldn't read indexes for face # %d\n", i);
            polygonsSplit = true;
            if (!inRange(c, 0, maxIndex)) error("\nloadOFF: Invalid index at face %d!\n", i);
            corners.push_back(int(c));
        }
        if (!crossed) in.skipRestOfLine();
        io::addFace(tin, ext, corners.data(), corners.size(), i, messages, tris);
    }

    endProgress(true);
    release.ext = nullptr;
    tin.finishLoading(nullptr, int(nf), ext, polygonsSplit);
    return kLoaded;
}

int saveOFF(const Triangulation& tin, const char* fileName) {
    io::OutputFile out(fileName);
    if (!io::openForOutput(out, fileName)) return 1;

    out.print("OFF\n%d %d 0\n", tin.V.numels, tin.T.numels);
    io::writeElements<Vertex>(out, tin.V, io::kPointTextSize + 1, [](const Vertex* v, char* p) {
        p = io::putPoint(p, *v);
        *p++ = '\n';
        return p;
    });
    io::VertexNumbering numbers(tin);
    io::writeElements<Triangle>(out, tin.T, io::kTriangleTextSize, [](const Triangle* t, char* p) {
        p = io::putTriangle(io::putText(p, "3 "), t, 0, " ");
        *p++ = '\n';
        return p;
    });
    return io::finishOutput(out, fileName);
}

}  // namespace trimend
