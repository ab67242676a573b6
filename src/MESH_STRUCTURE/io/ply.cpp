// PLY reader: ASCII, binary little-endian and binary big-endian files with
// float x, y, z vertices and a uchar/int vertex_indices face list.

#include <climits>
#include <cstring>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/io_util.h"
#include "MESH_STRUCTURE/io/text_scanner.h"

namespace trimend {
namespace {

enum class PlyMode { Ascii, BinaryLE, BinaryBE };

struct Words {
    char w[5][256];
    int n = 0;
};

/// Splits a line into at most five words of at most 255 characters.
Words splitLine(const char* line) {
    Words r;
    r.n = std::sscanf(line, "%255s %255s %255s %255s %255s", r.w[0], r.w[1], r.w[2], r.w[3],
                      r.w[4]);
    if (r.n < 0) r.n = 0;
    return r;
}

/// Size of a scalar property: bytes in binary files, one value in ASCII ones.
int propertySize(const char* type, PlyMode mode) {
    int bytes = 0;
    if (!std::strcmp(type, "char") || !std::strcmp(type, "uchar"))
        bytes = 1;
    else if (!std::strcmp(type, "short") || !std::strcmp(type, "ushort"))
        bytes = 2;
    else if (!std::strcmp(type, "int") || !std::strcmp(type, "uint") ||
             !std::strcmp(type, "float") || !std::strcmp(type, "float32"))
        bytes = 4;
    else if (!std::strcmp(type, "double"))
        bytes = 8;
    else if (!std::strcmp(type, "list"))
        error("list properties other than face indices are not supported!\n");
    else
        error("Unrecognized property type!\n");
    return mode == PlyMode::Ascii ? 1 : bytes;
}

enum class StopAt { NameX, ListType, NonProperty };

/// Adds up the properties until the stop line, which is left unread.
int sumProperties(std::FILE* in, PlyMode mode, StopAt stop) {
    int total = 0;
    for (;;) {
        long pos = std::ftell(in);
        Words w = splitLine(readLineFromFile(in, true));
        bool isProperty = w.n >= 1 && !std::strcmp(w.w[0], "property");
        bool atStop = !isProperty || (stop == StopAt::NameX && w.n >= 3 && !std::strcmp(w.w[2], "x")) ||
                      (stop == StopAt::ListType && w.n >= 2 && !std::strcmp(w.w[1], "list"));
        if (atStop) {
            if (std::fseek(in, pos, SEEK_SET) != 0) error("fseek %s:%d failed.", "ply", 1);
            return total;
        }
        if (w.n < 2) error("Unexpected token or end of file!\n");
        total += propertySize(w.w[1], mode);
    }
}

/// "element <kind> <count>", after any comment and obj_info lines.
int readElement(std::FILE* in, const char* kind) {
    char word[256];
    for (;;) {
        if (std::fscanf(in, "%255s", word) != 1) error("Unexpected token or end of file!\n");
        if (std::strcmp(word, "comment") && std::strcmp(word, "obj_info")) break;
        readLineFromFile(in, true);
    }
    if (std::strcmp(word, "element")) error("element definition expected!\n");
    if (std::fscanf(in, "%255s", word) != 1) error("Unexpected token or end of file!\n");
    if (std::strcmp(word, kind)) error("Sorry. Element type '%s' is not supported!\n", word);
    int count = 0;
    if (std::fscanf(in, "%d", &count) != 1) error("Unexpected token or end of file!\n");
    if (count <= 0) error("Unexpected empty element list!\n");
    readLineFromFile(in, true);  // rest of the element line
    return count;
}

void readCoordinateProperty(std::FILE* in, const char* name, const char* message) {
    Words w = splitLine(readLineFromFile(in, true));
    if (w.n < 3) error("Unexpected token or end of file!\n");
    if (std::strcmp(w.w[0], "property")) error("property definition expected!\n");
    if (std::strcmp(w.w[1], "float") && std::strcmp(w.w[1], "float32"))
        error("float property expected!\n");
    if (std::strcmp(w.w[2], name)) error("%s", message);
}

/// The data after the header, read through one buffer: no library call per
/// value and no seek per skipped property.
class PlyData {
public:
    PlyData(std::FILE* in, PlyMode mode) : in_(in), mode_(mode) {}

    /// Drops `count` values (ASCII) or bytes (binary).
    void skip(int count) {
        if (count <= 0) return;
        if (mode_ != PlyMode::Ascii) {
            in_.skipBytes(static_cast<std::size_t>(count));
            return;
        }
        for (int i = 0; i < count; i++)
            if (!in_.skipWord()) error("Unexpected token or end of file!\n");
    }

    bool readVertex(float& x, float& y, float& z) {
        if (mode_ == PlyMode::Ascii) return in_.readFloat(x) && in_.readFloat(y) && in_.readFloat(z);
        unsigned char b[12];
        if (in_.readBytes(b, 12) != 12) error("Unexpected end of file!\n");
        bool be = mode_ == PlyMode::BinaryBE;
        x = io::decodeFloat(b, be);
        y = io::decodeFloat(b + 4, be);
        z = io::decodeFloat(b + 8, be);
        return true;
    }

    /// Index count and the first three indices; fatal when they can't be read.
    void readFaceStart(int& n, int& a, int& b, int& c) {
        if (mode_ == PlyMode::Ascii) {
            long long v[4];
            for (long long& x : v)
                if (!in_.readInt(x)) error("fscanf %s:%d failed.", "ply", 3);
            n = clampToInt(v[0]);
            a = clampToInt(v[1]);
            b = clampToInt(v[2]);
            c = clampToInt(v[3]);
            return;
        }
        unsigned char buf[13];
        if (in_.readBytes(buf, 13) != 13) error("fread %s:%d failed.", "ply", 4);
        bool be = mode_ == PlyMode::BinaryBE;
        n = buf[0];
        a = static_cast<int>(io::decode32(buf + 1, be));
        b = static_cast<int>(io::decode32(buf + 5, be));
        c = static_cast<int>(io::decode32(buf + 9, be));
    }

    int readFurtherIndex(int face) {
        if (mode_ == PlyMode::Ascii) {
            long long v;
            if (!in_.readInt(v)) error("\nloadPLY: Couldn't read indexes for face # %d\n", face);
            return clampToInt(v);
        }
        unsigned char b[4];
        if (in_.readBytes(b, 4) != 4) error("Unexpected end of file!\n");
        return static_cast<int>(io::decode32(b, mode_ == PlyMode::BinaryBE));
    }

private:
    /// Text values beyond int stay out of every index range (and below 3
    /// when negative), so the range checks reject them.
    static int clampToInt(long long v) {
        return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
    }

    io::Scanner in_;
    PlyMode mode_;
};

}  // namespace

int loadPLY(Triangulation& tin, const char* fileName) {
    io::LoadGuard guard(tin, std::fopen(fileName, "rb"));
    std::FILE* in = guard.file();
    if (in == nullptr) error("Can't open input ply file\n");

    if (std::strcmp(readLineFromFile(in, true), "ply")) error("Input doesn't seem a valid ply file.\n");
    char keyword[8], format[25], version[11];
    if (std::sscanf(readLineFromFile(in, true), "%7s %24s %10s", keyword, format, version) != 3)
        error("Unexpected token or end of file!\n");
    if (std::strcmp(keyword, "format")) error("format definition expected!\n");
    PlyMode mode;
    if (!std::strcmp(format, "ascii"))
        mode = PlyMode::Ascii;
    else if (!std::strcmp(format, "binary_little_endian"))
        mode = PlyMode::BinaryLE;
    else if (!std::strcmp(format, "binary_big_endian"))
        mode = PlyMode::BinaryBE;
    else
        error("Unrecognized format '%s'\n", format);

    const int nv = readElement(in, "vertex");
    const int vertexLead = sumProperties(in, mode, StopAt::NameX);
    readCoordinateProperty(in, "x", "'x' float property expected!\n");
    readCoordinateProperty(in, "y", "'y' float property expected!\n");
    readCoordinateProperty(in, "z", "'z' float property expected!\n");
    const int vertexTrail = sumProperties(in, mode, StopAt::NonProperty);

    const int nf = readElement(in, "face");
    const int faceLead = sumProperties(in, mode, StopAt::ListType);
    Words list = splitLine(readLineFromFile(in, true));
    if (list.n < 5) error("Unexpected token or end of file!\n");
    if (std::strcmp(list.w[0], "property")) error("property definition expected!\n");
    if (std::strcmp(list.w[1], "list")) error("list property expected!\n");
    if (std::strcmp(list.w[2], "uchar") && std::strcmp(list.w[2], "uint8"))
        error("uchar property expected!\n");
    if (std::strcmp(list.w[3], "int") && std::strcmp(list.w[3], "int32"))
        error("int property expected!\n");
    if (std::strcmp(list.w[4], "vertex_indices")) error("vertex_indices property expected!\n");
    const int faceTrail = sumProperties(in, mode, StopAt::NonProperty);

    for (;;) {
        Words w = splitLine(readLineFromFile(in, true));
        if (w.n < 1) error("Unexpected token or end of file!\n");
        if (!std::strcmp(w.w[0], "end_header")) break;
    }

    PlyData data(in, mode);
    for (int i = 0; i < nv; i++) {
        float x, y, z;
        data.skip(vertexLead);
        if (!data.readVertex(x, y, z) || !io::finite3(x, y, z))
            error("Unexpected token or end of file!\n");
        data.skip(vertexTrail);
        tin.newVertex(x, y, z);
    }

    ExtVertex** ext = guard.makeExt();
    bool polygonsSplit = false;
    const io::FaceMessages messages = {"\nloadPLY: Coincident indexes at triangle %d! Skipping.\n",
                                       "\nloadPLY: This shouldn't happen!!! Skipping triangle.\n",
                                       "\nloadPLY: Face %d is not a simple polygon: split as a fan.\n"};
    std::vector<int> corners;
    std::vector<std::array<int, 3>> tris;
    endProgress(false);
    for (int i = 0; i < nf; i++) {
        data.skip(faceLead);
        int n, a, b, c;
        data.readFaceStart(n, a, b, c);
        if (i % 1000 == 0) progress("Loading ..%d%%", static_cast<int>((100LL * i) / (2LL * nv)));
        if (a < 0 || b < 0 || c < 0 || a >= nv || b >= nv || c >= nv || n < 3)
            error("\nloadPLY: Invalid index at face %d!\n", i);
        corners.assign({a, b, c});
        for (int used = 3; used < n; used++) {
            c = data.readFurtherIndex(i);
            if (c < 0 || c >= nv) error("\nloadPLY: Invalid index at face %d!\n", i);
            polygonsSplit = true;
            corners.push_back(c);
        }
        io::addFace(tin, ext, corners.data(), corners.size(), i, messages, tris);
        data.skip(faceTrail);
    }
    endProgress(true);
    guard.finish(nf, polygonsSplit);
    return 0;
}

}  // namespace trimend
