// PLY reader: ASCII, binary little-endian and binary big-endian files. The
// vertex element gives x, y, z (any scalar type), the face element a list of
// vertex indices (any integer types); every other element and property is
// skipped.

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/io_util.h"
#include "MESH_STRUCTURE/io/text_scanner.h"

namespace trimend {
namespace {

enum class PlyMode { Ascii, BinaryLE, BinaryBE };

enum class Type { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

int sizeOf(Type t) {
    switch (t) {
        case Type::Int8:
        case Type::UInt8: return 1;
        case Type::Int16:
        case Type::UInt16: return 2;
        case Type::Int32:
        case Type::UInt32:
        case Type::Float32: return 4;
        case Type::Float64: return 8;
    }
    return 0;
}

bool isInteger(Type t) { return t != Type::Float32 && t != Type::Float64; }

/// Both the classic names and the sized ones.
bool parseType(const std::string& s, Type& t) {
    static const struct {
        const char* name;
        Type type;
    } kTypes[] = {
        {"char", Type::Int8},     {"int8", Type::Int8},       {"uchar", Type::UInt8},    {"uint8", Type::UInt8},
        {"short", Type::Int16},   {"int16", Type::Int16},     {"ushort", Type::UInt16},  {"uint16", Type::UInt16},
        {"int", Type::Int32},     {"int32", Type::Int32},     {"uint", Type::UInt32},    {"uint32", Type::UInt32},
        {"float", Type::Float32}, {"float32", Type::Float32}, {"double", Type::Float64}, {"float64", Type::Float64},
    };
    for (const auto& k : kTypes)
        if (s == k.name) {
            t = k.type;
            return true;
        }
    return false;
}

struct Property {
    std::string name;
    bool list = false;
    Type type = Type::Float32;     ///< value type (the item type of a list)
    Type countType = Type::UInt8;  ///< lists only
};

struct Element {
    std::string name;
    long long count = 0;
    long long line = 0;  ///< of its "element" line
    std::vector<Property> props;

    int find(const char* n) const {
        for (std::size_t i = 0; i < props.size(); i++)
            if (props[i].name == n) return int(i);
        return -1;
    }
    /// Bytes per record in a binary file; -1 when a list makes it vary.
    long long fixedSize() const {
        long long s = 0;
        for (const Property& p : props) {
            if (p.list) return -1;
            s += sizeOf(p.type);
        }
        return s;
    }
};

std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && io::isSpace(static_cast<unsigned char>(line[i]))) i++;
        std::size_t j = i;
        while (j < line.size() && !io::isSpace(static_cast<unsigned char>(line[j]))) j++;
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

/// A value of type t stored at b in the file's byte order.
double decode(const unsigned char* b, Type t, bool bigEndian) {
    const int n = sizeOf(t);
    std::uint64_t u = 0;
    for (int k = 0; k < n; k++) u |= std::uint64_t(b[bigEndian ? k : n - 1 - k]) << (8 * (n - 1 - k));
    switch (t) {
        case Type::Int8: return double(std::int8_t(std::uint8_t(u)));
        case Type::UInt8: return double(std::uint8_t(u));
        case Type::Int16: return double(std::int16_t(std::uint16_t(u)));
        case Type::UInt16: return double(std::uint16_t(u));
        case Type::Int32: return double(std::int32_t(std::uint32_t(u)));
        case Type::UInt32: return double(std::uint32_t(u));
        case Type::Float32: {
            std::uint32_t v = std::uint32_t(u);
            float f;
            std::memcpy(&f, &v, sizeof f);
            return f;
        }
        case Type::Float64: {
            double d;
            std::memcpy(&d, &u, sizeof d);
            return d;
        }
    }
    return 0;
}

/// Integer values (counts and indices) need no rounding: every one of these
/// types fits a double exactly.
long long decodeInteger(const unsigned char* b, Type t, bool bigEndian) {
    // The common types without the detour through double (same values).
    switch (t) {
        case Type::Int8: return std::int8_t(b[0]);
        case Type::UInt8: return b[0];
        case Type::Int32: return std::int32_t(io::decode32(b, bigEndian));
        case Type::UInt32: return io::decode32(b, bigEndian);
        default: return static_cast<long long>(decode(b, t, bigEndian));
    }
}

/// The data after the header, read through one buffer: no library call per
/// value.
class PlyData {
public:
    PlyData(io::Scanner& in, PlyMode mode) : in_(in), mode_(mode) {}

    bool binary() const { return mode_ != PlyMode::Ascii; }
    bool bigEndian() const { return mode_ == PlyMode::BinaryBE; }

    /// The records of an element that is not needed (none to read when it
    /// has no properties, whatever its count).
    void skipElement(const Element& e) {
        if (e.props.empty()) return;
        for (long long r = 0; r < e.count; r++)
            for (const Property& p : e.props) skipProperty(p);
    }

    void skipProperty(const Property& p) {
        if (!p.list) {
            skipValue(p.type);
            return;
        }
        long long n = 0;
        if (!readCount(p.countType, n)) error("Unexpected end of file!\n");
        for (long long i = 0; i < n; i++) skipValue(p.type);
    }

    void skipValue(Type t) {
        if (binary()) {
            unsigned char b[8];
            if (in_.readBytes(b, std::size_t(sizeOf(t))) != std::size_t(sizeOf(t))) error("Unexpected end of file!\n");
        } else if (!in_.skipWord()) {
            error("Unexpected token or end of file!\n");
        }
    }

    /// A list length or an index; false when none can be read.
    bool readCount(Type t, long long& v) {
        if (!binary()) return in_.readInt(v);
        unsigned char b[8];
        if (in_.readBytes(b, std::size_t(sizeOf(t))) != std::size_t(sizeOf(t))) return false;
        v = decodeInteger(b, t, bigEndian());
        return true;
    }

    /// A coordinate: single precision, as every text reader keeps them.
    bool readCoordinate(Type t, float& v) {
        if (!binary()) return in_.readFloat(v);
        unsigned char b[8];
        if (in_.readBytes(b, std::size_t(sizeOf(t))) != std::size_t(sizeOf(t))) error("Unexpected end of file!\n");
        v = t == Type::Float32 ? io::decodeFloat(b, bigEndian()) : toFloat(decode(b, t, bigEndian()));
        return true;
    }

    /// Rounds to float as a conversion does, with an infinity for what lies
    /// beyond the float range (such a conversion would be undefined).
    static float toFloat(double d) {
        constexpr double kHalfUlpAboveMax = 0x1.ffffffp127;
        if (d >= kHalfUlpAboveMax) return HUGE_VALF;
        if (d <= -kHalfUlpAboveMax) return -HUGE_VALF;
        return static_cast<float>(d);
    }

    io::Scanner& scanner() { return in_; }

private:
    io::Scanner& in_;
    PlyMode mode_;
};

constexpr std::size_t kTriangleRecord = 13;  // a uchar 3 and three 32-bit indices
constexpr std::size_t kWindow = 4096;        // records a window
constexpr std::size_t kAhead = 16;           // faces the lookups are fetched ahead

/// The records at the scanner's position that are plain triangles with
/// valid indices, at most `left` and kWindow of them, decoded into `out`
/// (not consumed). Stops before the first other record.
std::size_t readPlainTriangles(io::Scanner& in, bool bigEndian, int nv, int left,
                               std::vector<std::array<int, 3>>& out) {
    std::size_t got = 0;
    const std::size_t want = std::min<std::size_t>(kWindow, std::size_t(left));
    const unsigned char* b = in.window(want * kTriangleRecord, got);
    const std::size_t records = got / kTriangleRecord;
    out.resize(records);
    std::size_t k = 0;
    for (; k < records; ++k, b += kTriangleRecord) {
        if (b[0] != 3) break;
        // A uint32 above INT_MAX is a negative int32 here: both are invalid.
        const std::int32_t v0 = std::int32_t(io::decode32(b + 1, bigEndian));
        const std::int32_t v1 = std::int32_t(io::decode32(b + 5, bigEndian));
        const std::int32_t v2 = std::int32_t(io::decode32(b + 9, bigEndian));
        if (v0 < 0 || v0 >= nv || v1 < 0 || v1 >= nv || v2 < 0 || v2 >= nv) break;
        out[k] = {v0, v1, v2};
    }
    return k;
}

/// Fetches what building face f will read: `distance` faces ahead, the
/// entries of ext; nearer, the loader vertices and their edges.
void fetchAhead(ExtVertex* const* ext, const std::array<int, 3>& f, std::size_t distance) {
    for (int c : f) {
        if (distance == kAhead) {
            __builtin_prefetch(&ext[c]);
            continue;
        }
        const ExtVertex* x = ext[c];
        if (distance == kAhead / 2) {
            __builtin_prefetch(x);
            __builtin_prefetch(reinterpret_cast<const char*>(x) + 64);
            __builtin_prefetch(x->v);
            continue;
        }
        for (int k = 0, n = std::min(x->n, ExtVertex::kFew); k < n; ++k) __builtin_prefetch(x->few[k]);
    }
}

/// Counts beyond the mesh's int range (or below 0) cannot be loaded.
int checkedCount(const Element& e) {
    if (e.count < 0 || e.count > INT_MAX) error("\nloadPLY: count out of range at line %lld!\n", e.line);
    if (e.count == 0) error("Unexpected empty element list!\n");
    return int(e.count);
}

}  // namespace

int loadPLY(Triangulation& tin, const char* fileName) {
    std::FILE* in = std::fopen(fileName, "rb");
    if (in == nullptr) error("Can't open input ply file\n");
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};
    return loadPLY(tin, in);
}

int loadPLY(Triangulation& tin, std::FILE* file) {
    io::LoadGuard guard(tin, nullptr);
    io::Scanner in(file);
    std::string line;
    long long lineNo = 1;
    if (!in.readFullLine(line) || line != "ply") error("Input doesn't seem a valid ply file.\n");

    // Header lines of any length; comments and obj_info anywhere.
    PlyMode mode = PlyMode::Ascii;
    bool haveFormat = false;
    std::vector<Element> elements;
    for (;;) {
        if (!in.readFullLine(line)) error("Unexpected token or end of file!\n");
        ++lineNo;
        std::vector<std::string> w = splitWords(line);
        if (w.empty() || w[0] == "comment" || w[0] == "obj_info") continue;
        if (w[0] == "end_header") break;
        if (!haveFormat) {
            if (w.size() < 3) error("Unexpected token or end of file!\n");
            if (w[0] != "format") error("format definition expected!\n");
            if (w[1] == "ascii") mode = PlyMode::Ascii;
            else if (w[1] == "binary_little_endian") mode = PlyMode::BinaryLE;
            else if (w[1] == "binary_big_endian") mode = PlyMode::BinaryBE;
            else error("Unrecognized format '%s'\n", w[1].c_str());
            haveFormat = true;
        } else if (w[0] == "element") {
            if (w.size() < 3) error("Unexpected token or end of file!\n");
            Element e;
            e.name = w[1];
            e.line = lineNo;
            io::Scanner count(w[2].data(), w[2].size());
            if (!count.readInt(e.count) || count.peek() != EOF)
                error("\nloadPLY: Unreadable element count at line %lld!\n", lineNo);
            if (e.count < 0 || e.count >= (1LL << 40)) error("\nloadPLY: count out of range at line %lld!\n", lineNo);
            elements.push_back(e);
        } else if (w[0] == "property") {
            if (elements.empty()) error("element definition expected!\n");
            Property p;
            if (w.size() >= 2 && w[1] == "list") {
                if (w.size() < 5) error("Unexpected token or end of file!\n");
                if (!parseType(w[2], p.countType) || !parseType(w[3], p.type)) error("Unrecognized property type!\n");
                if (!isInteger(p.countType)) error("uchar property expected!\n");
                p.list = true;
                p.name = w[4];
            } else {
                if (w.size() < 3) error("Unexpected token or end of file!\n");
                if (!parseType(w[1], p.type)) error("Unrecognized property type!\n");
                p.name = w[2];
            }
            elements.back().props.push_back(p);
        } else {
            error("\nloadPLY: Unexpected '%s' in the header at line %lld!\n", w[0].c_str(), lineNo);
        }
    }

    int vertexElement = -1, faceElement = -1;
    for (std::size_t i = 0; i < elements.size(); i++) {
        if (elements[i].name == "vertex" && vertexElement < 0) vertexElement = int(i);
        if (elements[i].name == "face" && faceElement < 0) faceElement = int(i);
    }
    if (vertexElement < 0) error("\nloadPLY: No vertex element!\n");
    if (faceElement < 0) error("\nloadPLY: No face element!\n");
    if (faceElement < vertexElement) error("\nloadPLY: Sorry. Faces before vertices are not supported!\n");
    const Element& ve = elements[std::size_t(vertexElement)];
    const Element& fe = elements[std::size_t(faceElement)];
    const int coord[3] = {ve.find("x"), ve.find("y"), ve.find("z")};
    for (int k = 0; k < 3; k++)
        if (coord[k] < 0 || ve.props[std::size_t(coord[k])].list) error("'%c' property expected!\n", "xyz"[k]);
    int indexList = fe.find("vertex_indices");
    if (indexList < 0) indexList = fe.find("vertex_index");
    if (indexList < 0 || !fe.props[std::size_t(indexList)].list) error("vertex_indices property expected!\n");
    const Property& listProp = fe.props[std::size_t(indexList)];
    if (!isInteger(listProp.type)) error("int property expected!\n");
    const int nv = checkedCount(ve);
    const int nf = checkedCount(fe);

    PlyData data(in, mode);
    for (int e = 0; e < vertexElement; e++) data.skipElement(elements[std::size_t(e)]);

    {
        // The shortest records: a value of one digit and a space for each
        // text property, the bytes of each binary one, three indices a face.
        auto leastBytes = [&](const Element& e, const Property* indices) {
            unsigned b = 0;
            for (const Property& p : e.props) {
                if (!data.binary()) b += 2;
                else b += unsigned(sizeOf(p.list ? p.countType : p.type));
                if (&p == indices) b += data.binary() ? 3u * unsigned(sizeOf(p.type)) : 6u;
            }
            return b > 0 ? b : 1u;
        };
        long long vertices = nv, faces = nf;
        io::countsThatFit(in.bytesLeft(), leastBytes(ve, nullptr), leastBytes(fe, &listProp), vertices, faces);
        tin.prepareLoad(long(vertices), long(faces));
    }
    // Which coordinate each vertex property is, or -1.
    std::vector<int> role(ve.props.size(), -1);
    for (int k = 0; k < 3; k++) role[std::size_t(coord[k])] = k;
    // Binary vertices of three floats only are decoded in windows from the
    // buffer while they are finite; any other goes through readVertex.
    const bool plainVertices = data.binary() && ve.props.size() == 3 && ve.props[0].type == Type::Float32 &&
                               ve.props[1].type == Type::Float32 && ve.props[2].type == Type::Float32;
    auto readVertex = [&](int i) {
        float c[3] = {0, 0, 0};
        for (std::size_t p = 0; p < ve.props.size(); p++) {
            if (role[p] < 0) {
                data.skipProperty(ve.props[p]);
            } else if (!data.readCoordinate(ve.props[p].type, c[role[p]])) {
                error("Unexpected token or end of file!\n");
            }
        }
        if (!io::finite3(c[0], c[1], c[2])) error("\nloadPLY: non-finite coordinate at vertex %d!\n", i);
        tin.newVertex(c[0], c[1], c[2]);
    };
    for (int i = 0; i < nv;) {
        std::size_t plain = 0;
        if (plainVertices) {
            constexpr std::size_t kVertexRecord = 12;
            std::size_t got = 0;
            const std::size_t want = std::min<std::size_t>(kWindow, std::size_t(nv - i));
            const unsigned char* b = data.scanner().window(want * kVertexRecord, got);
            for (const std::size_t records = got / kVertexRecord; plain < records; ++plain, b += kVertexRecord) {
                float c[3];
                for (int k = 0; k < 3; ++k) c[role[std::size_t(k)]] = io::decodeFloat(b + 4 * k, data.bigEndian());
                if (!io::finite3(c[0], c[1], c[2])) break;
                tin.newVertex(c[0], c[1], c[2]);
            }
            data.scanner().skipBytes(plain * kVertexRecord);
            i += int(plain);
        }
        if (i < nv && plain < kWindow) readVertex(i++);
    }

    for (int e = vertexElement + 1; e < faceElement; e++) data.skipElement(elements[std::size_t(e)]);

    ExtVertex** ext = guard.makeExt();
    bool polygonsSplit = false;
    const io::FaceMessages messages = {"\nloadPLY: Coincident indexes at triangle %d! Skipping.\n",
                                       "\nloadPLY: This shouldn't happen!!! Skipping triangle.\n",
                                       "\nloadPLY: Face %d is not a simple polygon: split as a fan.\n"};
    std::vector<int> corners;
    std::vector<std::array<int, 3>> tris;
    endProgress(false);
    // Binary faces that are only a list of 32-bit indices are read in
    // windows straight from the buffer while they are plain triangles, and
    // the build's lookups for the faces ahead are fetched early: the build
    // waits on memory. Any other record goes through readFace.
    const bool fixedTriangles = data.binary() && fe.props.size() == 1 && listProp.countType == Type::UInt8 &&
                                (listProp.type == Type::Int32 || listProp.type == Type::UInt32);
    std::vector<std::array<int, 3>> window;
    int i = 0;
    auto readFace = [&]() {
        for (int p = 0; p < indexList; p++) data.skipProperty(fe.props[std::size_t(p)]);
        long long n = 0;
        if (!data.readCount(listProp.countType, n)) {
            if (data.binary()) error("fread %s:%d failed.", "ply", 4);
            error("fscanf %s:%d failed.", "ply", 3);
        }
        if (i % 1000 == 0) progress("Loading ..%d%%", static_cast<int>((100LL * i) / (2LL * nv)));
        if (n < 3) error("\nloadPLY: Invalid index at face %d!\n", i);
        corners.clear();
        for (long long k = 0; k < n; k++) {
            long long v = 0;
            if (!data.readCount(listProp.type, v)) {
                if (k < 3) {
                    if (data.binary()) error("fread %s:%d failed.", "ply", 4);
                    error("fscanf %s:%d failed.", "ply", 3);
                }
                if (data.binary()) error("Unexpected end of file!\n");
                error("\nloadPLY: Couldn't read indexes for face # %d\n", i);
            }
            if (v < 0 || v >= nv) error("\nloadPLY: Invalid index at face %d!\n", i);
            corners.push_back(int(v));
        }
        if (n > 3) polygonsSplit = true;
        io::addFace(tin, ext, corners.data(), corners.size(), i, messages, tris);
        for (std::size_t p = std::size_t(indexList) + 1; p < fe.props.size(); p++) data.skipProperty(fe.props[p]);
    };
    while (i < nf) {
        std::size_t plain = 0;
        if (fixedTriangles) plain = readPlainTriangles(data.scanner(), data.bigEndian(), nv, nf - i, window);
        for (std::size_t j = 0; j < plain; ++j, ++i) {
            if (j + kAhead < plain) fetchAhead(ext, window[j + kAhead], kAhead);
            if (j + kAhead / 2 < plain) fetchAhead(ext, window[j + kAhead / 2], kAhead / 2);
            if (j + kAhead / 4 < plain) fetchAhead(ext, window[j + kAhead / 4], kAhead / 4);
            if (i % 1000 == 0) progress("Loading ..%d%%", static_cast<int>((100LL * i) / (2LL * nv)));
            const std::array<int, 3>& f = window[j];
            io::addFace(tin, ext, f.data(), 3, i, messages, tris);
        }
        if (plain > 0) data.scanner().skipBytes(plain * kTriangleRecord);
        if (i < nf && plain < kWindow) {
            readFace();
            ++i;
        }
    }
    endProgress(true);
    // Elements after the faces are not needed.
    guard.finish(nf, polygonsSplit);
    return 0;
}

}  // namespace trimend
