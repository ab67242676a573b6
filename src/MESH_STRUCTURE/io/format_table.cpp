/*
 * Recognises mesh files and maps names and options to formats by walking one constant array of
 * rows. On input, chooseReader takes the opening bytes, goes through several passes over the rows
 * from strongest evidence to weakest, and returns the row whose reader load() then runs. On
 * output, a row is found by program option or by file extension, and its writer has been wrapped
 * to a common signature. Lookups that return a format point into that array, so nothing needs
 * freeing, and the first matching row wins.
 */
#include "MESH_STRUCTURE/io/format_table.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "MESH_STRUCTURE/io/formats.h"

namespace trimend {
namespace io {
namespace {

// The length test comes first, so a head shorter than the magic is refused without reading past
// it.
bool startsWith(const unsigned char* head, std::size_t n, const char* magic) {
    std::size_t len = std::strlen(magic);
    return n >= len && std::memcmp(head, magic, len) == 0;
}

// Line ends are left out on purpose: signatureAfterComments must see them to reset its state.
bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

/// Length of an OFF header word at p: "OFF" with the optional prefixes
/// ST, C, N, 4 and n in that order (COFF, NOFF, STCNOFF, 4OFF, nOFF...);
/// 0 when p does not start with one.
std::size_t offWordLength(const unsigned char* p, std::size_t n) {
    std::size_t k = 0;
    // Advances k only when the whole prefix fits, so k never exceeds n and n - k cannot wrap
    // around.
    auto take = [&](const char* s) {
        std::size_t len = std::strlen(s);
        if (n - k >= len && std::memcmp(p + k, s, len) == 0) k += len;
    };
    // Each prefix is tried once, in this order. "STCNOFF" moves k to 2, 3 and 4, then "OFF" gives
    // 7; "CSTOFF" stops at k = 1 before "STOFF" and gives 0.
    take("ST");
    take("C");
    take("N");
    take("4");
    take("n");
    if (n - k < 3 || std::memcmp(p + k, "OFF", 3) != 0) return 0;
    return k + 3;
}

bool isOff(const unsigned char* head, std::size_t n, unsigned long long) {
    return startsWith(head, n, "OFF") || offWordLength(head, n) > 0;
}
bool isPly(const unsigned char* head, std::size_t n, unsigned long long) { return startsWith(head, n, "ply"); }
// These signatures start with '#', so they work only on the raw head; signatureAfterComments would
// skip such a line as a comment.
bool isVrml1(const unsigned char* head, std::size_t n, unsigned long long) {
    return startsWith(head, n, "#VRML V1.0 ascii") || startsWith(head, n, "#Inventor V2.1 ascii");
}
bool isVrml2(const unsigned char* head, std::size_t n, unsigned long long) {
    return startsWith(head, n, "#VRML V2.0 utf8");
}

/// STL says what it is only through its layout: a binary file by its size
/// (84 bytes and 50 per facet announced), an ASCII one by its first words.
bool looksLikeStl(const unsigned char* head, std::size_t n, unsigned long long size) {
    if (n >= 84) {
        // The facet count is a little-endian 32-bit number at bytes 80 to 83. Each byte is widened
        // before shifting so that the top one cannot reach a sign bit.
        unsigned long long count = std::uint32_t(head[80]) | (std::uint32_t(head[81]) << 8) |
                                   (std::uint32_t(head[82]) << 16) | (std::uint32_t(head[83]) << 24);
        // Two facets need exactly 84 + 50 * 2 = 184 bytes. This is tested before the "solid"
        // check, so a binary file whose header text begins with that word is still accepted. The
        // 64-bit product cannot overflow.
        if (count > 0 && size == 84 + 50 * count) return true;
    }
    if (!startsWith(head, n, "solid")) return false;
    // Index 6 is the earliest place for "facet" after "solid" and one separator, as in "solid
    // facet". Requiring white space before it rejects "endfacet", and i + 5 <= n keeps the
    // comparison inside the head.
    for (std::size_t i = 6; i + 5 <= n; i++)
        if (std::memcmp(head + i, "facet", 5) == 0 && std::isspace(head[i - 1])) return true;
    return false;
}

/// True when the first line that is neither blank nor a '#' comment starts
/// with the signature (its first 8 bytes are looked at): files written by
/// other tools often begin with comments. Looks at the first megabyte only;
/// leaves `in` at its start.
bool signatureAfterComments(std::FILE* in, Signature signature, unsigned long long size) {
    bool atLineStart = true, inComment = false, found = false;
    unsigned char word[8];
    std::size_t matched = 0;
    for (long k = 0; k < (1L << 20); k++) {
        int c = std::getc(in);
        if (c == EOF) break;
        // Carriage returns count as line ends too, so CRLF and CR-only files both work. If bytes
        // were already collected, the first content line has ended without a match and the search
        // is over.
        if (c == '\n' || c == '\r') {
            if (matched) break;
            atLineStart = true;
            inComment = false;
            continue;
        }
        if (inComment) continue;
        // Indentation is dropped only before the first collected byte; a blank later on becomes
        // part of the word.
        if (atLineStart && matched == 0 && isBlank(c)) continue;
        if (atLineStart && matched == 0 && c == '#') {
            inComment = true;
            continue;
        }
        word[matched++] = static_cast<unsigned char>(c);
        // The signature is asked again after each added byte, so it must cope with very short
        // input: "COFF" is refused as "C", "CO" and "COF" and accepted at the fourth byte.
        if (signature(word, matched, size)) {
            found = true;
            break;
        }
        if (matched == sizeof word) break;
    }
    // Needed on success and failure alike, because the next format's scan or the chosen reader
    // starts from the beginning.
    std::rewind(in);
    return found;
}

// The save functions differ in their parameters, so these wrappers give them the one Writer type
// the table stores. Only the FreeSurfer and PLY ones pass on an option.
int writeOFF(Triangulation& tin, const char* name, const WriteOptions&) { return saveOFF(tin, name); }
int writeSTL(Triangulation& tin, const char* name, const WriteOptions&) { return saveSTL(tin, name); }
int writeVRML1(Triangulation& tin, const char* name, const WriteOptions&) { return saveVRML1(tin, name); }
int writeFSMESH(Triangulation& tin, const char* name, const WriteOptions& o) { return saveFSMESH(tin, name, o.xShift); }
int writeMSH(Triangulation& tin, const char* name, const WriteOptions&) { return saveMSH(tin, name); }
int writePLY(Triangulation& tin, const char* name, const WriteOptions& o) { return savePLY(tin, name, o.ascii); }
int writeOBJ(Triangulation& tin, const char* name, const WriteOptions&) { return saveOBJ(tin, name); }

// clang-format off
const MeshFormat kFormats[] = {
    // name, --format, signature, after comments, name ending, layout,
    // stream reader, named reader, writer, extension, options, option help, precedence
    {"off", true, isOff, true, nullptr, nullptr,
     loadOFF, nullptr, writeOFF, ".off", {nullptr, nullptr}, nullptr, 4},
    {"ply", true, isPly, false, nullptr, nullptr,
     loadPLY, nullptr, writePLY, ".ply", {"--ply", nullptr},
     " --ply               Result is saved in PLY     format instead of OFF (binary little-endian).\n"
     " --ascii             PLY output as text instead of binary.\n", 5},
    {"stl", true, nullptr, false, ".stl", looksLikeStl,
     loadSTL, nullptr, writeSTL, ".stl", {"-s", "--stl"},
     " -s, --stl           Result is saved in STL     format instead of OFF.\n", 1},
    {"obj", true, nullptr, false, ".obj", nullptr,
     loadOBJ, nullptr, writeOBJ, ".obj", {"--obj", nullptr},
     " --obj               Result is saved in OBJ     format instead of OFF.\n", 6},
    // VRML 1.0 and Open Inventor 2.1
    {"wrl", true, isVrml1, false, nullptr, nullptr,
     loadVRML1, nullptr, writeVRML1, ".wrl", {"-w", "--wrl"},
     " -w, --wrl           Result is saved in VRML1.0 format instead of OFF.\n", 0},
    {"vrml2", false, isVrml2, false, nullptr, nullptr,
     loadVRML2, nullptr, nullptr, nullptr, {nullptr, nullptr}, nullptr, 0},
    // a ".ver" file of vertices beside the ".tri" file of triangles
    {"tri", false, nullptr, false, ".tri", nullptr,
     nullptr, loadVerTri, nullptr, nullptr, {nullptr, nullptr}, nullptr, 0},
    {"fsmesh", false, nullptr, false, nullptr, nullptr,
     nullptr, nullptr, writeFSMESH, ".fsmesh", {"--fsmesh", nullptr},
     " --fsmesh            Result is saved in FreeSurfer format instead of OFF.\n"
     " --xshift <d>        Shift x-coordinates of vertices by d when saving output.\n"
     "                     Only works with --fsmesh; used to deal with small FreeSurfer glitch\n", 3},
    {"msh", false, nullptr, false, nullptr, nullptr,
     nullptr, nullptr, writeMSH, ".msh", {"--msh", nullptr},
     " --msh               Result is saved in gmsh format for debugging (including vertex and triangle masks)\n", 2},
};
// clang-format on

}  // namespace

const MeshFormat* formatsBegin() { return kFormats; }
// The row count comes from the array's size, so adding a row needs no change here.
const MeshFormat* formatsEnd() { return kFormats + sizeof kFormats / sizeof kFormats[0]; }

const MeshFormat* findFormat(const std::string& name) {
    for (const MeshFormat& f : meshFormats())
        if (name == f.name) return &f;
    return nullptr;
}

const MeshFormat* selectableFormat(const std::string& name) {
    const MeshFormat* f = findFormat(name);
    // A known name is not enough: "vrml2" has a row but is not selectable, so it gives null just
    // like an unknown name.
    return f && f->selectable && f->read ? f : nullptr;
}

std::string selectableFormatNames() {
    std::string names;
    for (const MeshFormat& f : meshFormats()) {
        if (!f.selectable) continue;
        if (!names.empty()) names += ", ";
        names += f.name;
    }
    return names;
}

// Dereferenced without a check, so the table must keep a row named "off".
const MeshFormat& defaultOutputFormat() { return *findFormat("off"); }

const MeshFormat* outputFormatOfOption(const char* option) {
    // Unused option slots are null and must be skipped before strcmp. One option is resolved at a
    // time; precedence is not applied here.
    for (const MeshFormat& f : meshFormats())
        for (const char* o : f.options)
            if (o && std::strcmp(o, option) == 0) return &f;
    return nullptr;
}

namespace {
bool endsWithIgnoringCase(const std::string& name, const std::string& ending) {
    // The strict comparison means a file called just ".off" has no extension, while "a.OFF"
    // matches from index 1.
    return name.size() > ending.size() && sameString(name.c_str() + name.size() - ending.size(), ending.c_str());
}
}  // namespace

const MeshFormat* outputFormatOfName(const std::string& fileName) {
    for (const MeshFormat& f : meshFormats())
        if (f.write && f.extension && endsWithIgnoringCase(fileName, f.extension)) return &f;
    return nullptr;
}

const MeshFormat* readOnlyFormatOfName(const std::string& fileName) {
    for (const MeshFormat& f : meshFormats()) {
        // Passes over writable formats and any row without a reader of either kind.
        if (f.write || !(f.read || f.readNamed)) continue;
        // The name is tried as well because a row may have no nameEnding: "vrml2" has none, so
        // "x.vrml2" matches through "." and its name.
        if ((f.nameEnding && endsWithIgnoringCase(fileName, f.nameEnding)) ||
            endsWithIgnoringCase(fileName, std::string(".") + f.name))
            return &f;
    }
    return nullptr;
}

const MeshFormat* chooseReader(const unsigned char* head, std::size_t n, unsigned long long size, std::FILE* in,
                               const char* fileName, const std::string& format) {
    // Content outranks the caller's choice: a file starting with "ply" is read as PLY even when
    // format says "obj".
    for (const MeshFormat& f : meshFormats())
        if (f.signature && f.signature(head, n, size)) return &f;
    // The scan reads from the stream, so it is tried only when the file opens with a comment; n >
    // 0 guards head[0]. A row that sets signatureAfterComments must also have a signature, since
    // it is called unchecked.
    if (n > 0 && head[0] == '#') {
        for (const MeshFormat& f : meshFormats())
            if (f.signatureAfterComments && signatureAfterComments(in, f.signature, size)) return &f;
    }
    // A given format settles the matter: if it is not selectable the result is null, with no
    // fallback to name or layout.
    if (!format.empty()) return selectableFormat(format);
    const std::size_t len = std::strlen(fileName);
    for (const MeshFormat& f : meshFormats()) {
        if (!f.nameEnding) continue;
        const std::size_t k = std::strlen(f.nameEnding);
        // The length test protects the pointer arithmetic for short names; "-" is shorter than
        // ".stl" and goes on to the layout test.
        if (len >= k && sameString(fileName + len - k, f.nameEnding)) return &f;
    }
    for (const MeshFormat& f : meshFormats())
        if (f.layout && f.layout(head, n, size)) return &f;
    return nullptr;
}

}  // namespace io
}  // namespace trimend
