#pragma once
// Helpers shared by the readers and writers (not part of the public API).

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MESH_STRUCTURE/io/coordinate_text.h"
#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/polygon_split.h"
#include "MESH_STRUCTURE/io/safe_file.h"
#include "MESH_STRUCTURE/io/text_blocks.h"
#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {
namespace io {

/// Opens `fileName` for binary reading and runs `read` on the stream, which
/// is closed afterwards (also when a fatal error unwinds); kCannotOpen when
/// the file cannot be opened.
template <class Read>
int readFile(const char* fileName, Read read) {
    std::FILE* in = std::fopen(fileName, "rb");
    if (in == nullptr) return kCannotOpen;
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};
    return read(in);
}

/// One triangle of a polygon fan: skipped with `coincidentFmt` (given faceNo)
/// when two indices repeat, and with `failFmt` when the mesh refuses it.
inline void addFanTriangle(Triangulation& tin, ExtVertex** ext, int a, int b, int c, int faceNo,
                           const char* coincidentFmt, const char* failFmt) {
    if (a == b || b == c || c == a) warning(coincidentFmt, faceNo);
    else if (!tin.createIndexedTriangle(ext, a, b, c)) warning("%s", failFmt);
}

/// A reader's warnings for the faces it builds; each takes the face number.
struct FaceMessages {
    const char* coincident;  ///< a triangle with a repeated index, skipped
    const char* failed;      ///< a triangle the mesh refuses (no face number)
    const char* notSimple;   ///< a polygon that could only be split as a fan
};

/// Builds one face with corners idx[0..n) (valid indices, n >= 3): a
/// triangle as it is, a polygon through splitPolygon. `tris` is scratch
/// space kept by the caller across faces.
inline void addFace(Triangulation& tin, ExtVertex** ext, const int* idx, std::size_t n, int faceNo,
                    const FaceMessages& msg, std::vector<std::array<int, 3>>& tris) {
    if (n == 3) {
        addFanTriangle(tin, ext, idx[0], idx[1], idx[2], faceNo, msg.coincident, msg.failed);
        return;
    }
    ++tin.loadFigures.polygonsSplit;
    tris.clear();
    if (splitPolygon(ext, idx, n, tris) == PolygonSplit::kFanNotSimple) warning(msg.notSimple, faceNo);
    for (const auto& t : tris) addFanTriangle(tin, ext, t[0], t[1], t[2], faceNo, msg.coincident, msg.failed);
}

inline bool finite3(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

/// Reads a 32-bit value stored little- or big-endian, whatever the host.
inline std::uint32_t decode32(const unsigned char* b, bool bigEndian) {
    if (bigEndian)
        return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
               std::uint32_t(b[3]);
    return (std::uint32_t(b[3]) << 24) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[1]) << 8) | std::uint32_t(b[0]);
}

inline float decodeFloat(const unsigned char* b, bool bigEndian) {
    std::uint32_t u = decode32(b, bigEndian);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

inline void encode32BE(unsigned char* b, std::uint32_t u) {
    b[0] = static_cast<unsigned char>(u >> 24);
    b[1] = static_cast<unsigned char>(u >> 16);
    b[2] = static_cast<unsigned char>(u >> 8);
    b[3] = static_cast<unsigned char>(u);
}

/// Numbers the vertices 0, 1, 2, ... in V order through their info pointers
/// for the lifetime of the object, and puts the old pointers back afterwards
/// (the mesh must not be used on another thread meanwhile). Info pointers
/// are copied aside only from the first one that is set.
class VertexNumbering {
public:
    explicit VertexNumbering(const Triangulation& tin) : tin_(tin) {
        std::intptr_t i = 0;
        for (Vertex* v : elementsOf<Vertex>(tin.V)) {
            if (v->info != nullptr && saved_.empty()) {
                saved_.reserve(static_cast<std::size_t>(tin.V.numels));
                saved_.resize(static_cast<std::size_t>(i), nullptr);
                saved_.push_back(v->info);
            } else if (!saved_.empty()) {
                saved_.push_back(v->info);
            }
            setIndex(v->info, i++);
        }
    }
    ~VertexNumbering() {
        std::size_t i = 0;
        for (Vertex* v : elementsOf<Vertex>(tin_.V)) v->info = i < saved_.size() ? saved_[i++] : nullptr;
    }
    VertexNumbering(const VertexNumbering&) = delete;
    VertexNumbering& operator=(const VertexNumbering&) = delete;

    static int of(const Vertex* v) { return static_cast<int>(indexOf(v->info)); }

private:
    const Triangulation& tin_;
    std::vector<void*> saved_;
};

/// Owns a reader's open file and ExtVertex array until finishLoading takes
/// them over, so that a fatal error that unwinds (the handler of a test or a
/// fuzzer throws) leaves nothing open or allocated behind.
class LoadGuard {
public:
    LoadGuard(Triangulation& tin, std::FILE* file) : tin_(tin), file_(file) {}
    ~LoadGuard() {
        if (ext_) tin_.finishLoading(nullptr, 0, ext_, false);
        if (file_) std::fclose(file_);
    }
    LoadGuard(const LoadGuard&) = delete;
    LoadGuard& operator=(const LoadGuard&) = delete;

    std::FILE* file() const { return file_; }
    ExtVertex** makeExt() { return ext_ = tin_.makeExtVertices(); }
    ExtVertex** ext() const { return ext_; }
    /// Hands file and array to finishLoading, which closes and releases them.
    void finish(int faceCount, bool polygonsSplit) {
        ExtVertex** ext = ext_ ? ext_ : tin_.makeExtVertices();
        std::FILE* file = file_;
        ext_ = nullptr;
        file_ = nullptr;
        tin_.finishLoading(file, faceCount, ext, polygonsSplit);
    }
    /// Closes the file now (keeping the array).
    void close() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }

private:
    Triangulation& tin_;
    std::FILE* file_;
    ExtVertex** ext_ = nullptr;
};

/// The text writeFileHeader writes.
std::string fileHeaderText();

/// True when the writer's output is open; else warns as every writer does.
inline bool openForOutput(const OutputFile& out, const char* fileName) {
    if (out.isOpen()) return true;
    warning("Can't open '%s' for output !\n", fileName);
    return false;
}

/// A writer's result: 0 when `out` took the target's place complete, else 1
/// with a warning (the target is then unchanged).
inline int finishOutput(OutputFile& out, const char* fileName) {
    if (out.commit()) return 0;
    warning("Couldn't write '%s' completely !\n", fileName);
    return 1;
}

/// Room for putPoint's text.
constexpr std::size_t kPointTextSize = 3 * kNumberTextSize + 2;

/// The coordinates of p as formatCoordinate prints them, separated by
/// blanks, at q; returns the end.
inline char* putPoint(char* q, const Point& p) {
    q = formatCoordinate(q, p.x);
    *q++ = ' ';
    q = formatCoordinate(q, p.y);
    *q++ = ' ';
    return formatCoordinate(q, p.z);
}

/// "%d" of i at q; returns the end.
inline char* putInt(char* q, long long i) { return std::to_chars(q, q + 24, i).ptr; }

/// `text` without its terminator at q; returns the end.
template <std::size_t N>
inline char* putText(char* q, const char (&text)[N]) {
    std::memcpy(q, text, N - 1);
    return q + (N - 1);
}

/// Room for putTriangle's text with a prefix and suffix of up to 16 bytes each.
constexpr std::size_t kTriangleTextSize = 3 * 24 + 2 * 16;

/// The triangle's vertex numbers (from VertexNumbering, plus `base`) in
/// second, third, first order, separated by `between`.
template <std::size_t N>
inline char* putTriangle(char* q, const Triangle* t, int base, const char (&between)[N]) {
    q = putInt(q, VertexNumbering::of(t->v2()) + base);
    q = putText(q, between);
    q = putInt(q, VertexNumbering::of(t->v3()) + base);
    q = putText(q, between);
    return putInt(q, VertexNumbering::of(t->v1()) + base);
}

}  // namespace io
}  // namespace trimend
