#include "MESH_STRUCTURE/io/formats.h"

#include <cctype>
#include <cstring>

#include "MESH_STRUCTURE/messages.h"

namespace trimend {

namespace {

constexpr std::size_t kLineSize = 1024;
constexpr std::size_t kWordSize = 256;
char lineBuffer[kLineSize];
char wordBuffer[kWordSize];

bool startsWith(const unsigned char* head, std::size_t n, const char* magic) {
    std::size_t len = std::strlen(magic);
    return n >= len && std::memcmp(head, magic, len) == 0;
}

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

/// True when the first line that is neither blank nor a '#' comment starts
/// with "OFF": OFF files written by other tools often begin with comments.
/// Looks at the first megabyte only.
bool isOffAfterComments(const char* fileName) {
    std::FILE* in = std::fopen(fileName, "rb");
    if (!in) return false;
    bool atLineStart = true, inComment = false, found = false;
    char magic[3];
    int matched = 0;
    for (long k = 0; k < (1L << 20); k++) {
        int c = std::getc(in);
        if (c == EOF) break;
        if (c == '\n' || c == '\r') {
            atLineStart = true;
            inComment = false;
            matched = 0;
            continue;
        }
        if (inComment) continue;
        if (atLineStart && matched == 0 && isBlank(c)) continue;
        if (atLineStart && matched == 0 && c == '#') {
            inComment = true;
            continue;
        }
        magic[matched++] = char(c);
        if (std::memcmp(magic, "OFF", std::size_t(matched)) != 0) break;
        if (matched == 3) {
            found = true;
            break;
        }
    }
    std::fclose(in);
    return found;
}

}  // namespace

int load(Triangulation& tin, const char* fileName, bool doUpdate, const LoadOptions& options) {
    (void)options;  // format hint and welding: wired in by the readers and the loader
    std::FILE* in = std::fopen(fileName, "rb");
    if (!in) return kCannotOpen;
    unsigned char head[256];
    std::size_t n = std::fread(head, 1, sizeof head, in);
    std::fclose(in);

    int (*reader)(Triangulation&, const char*) = nullptr;
    if (startsWith(head, n, "#VRML V1.0 ascii")) reader = loadVRML1;
    else if (startsWith(head, n, "#VRML V2.0 utf8")) reader = loadVRML2;
    else if (startsWith(head, n, "OFF")) reader = loadOFF;
    else if (startsWith(head, n, "ply")) reader = loadPLY;
    else if (startsWith(head, n, "#Inventor V2.1 ascii")) reader = loadVRML1;
    else if (n > 0 && head[0] == '#' && isOffAfterComments(fileName)) reader = loadOFF;
    else {
        std::size_t len = std::strlen(fileName);
        const char* ext = len >= 4 ? fileName + len - 4 : nullptr;
        if (ext && sameString(ext, ".obj")) reader = loadOBJ;
        else if (ext && sameString(ext, ".tri")) reader = loadVerTri;
        else if (ext && sameString(ext, ".stl")) reader = loadSTL;
        else return kNotRecognised;
    }

    const LoadWeldScope weld(tin, options.weld, options.weldTolerance);
    int result = reader(tin, fileName);
    // The STL reader zips equal corners itself; the tolerance form is added here.
    if (result == kLoaded && reader == loadSTL && options.weld && options.weldTolerance > 0)
        tin.weldLoadedMesh(options.weldTolerance);
    if (result == kLoaded && doUpdate) tin.updateCounts();
    return result;
}

char* readLineFromFile(std::FILE* in, bool exitOnEnd) {
    std::size_t len = 0;
    bool readAny = false;
    int c;
    while ((c = std::getc(in)) != EOF) {
        readAny = true;
        if (c == '\n') break;
        if (c == '\r') continue;
        if (len == kLineSize - 1) {
            // Only text beyond the limit truncates: a newline there still
            // ends the line in full.
            std::ungetc(c, in);
            warning("readLineFromFile: Line is too long. Truncated !\n");
            break;
        }
        lineBuffer[len++] = char(c);
    }
    if (!readAny) {
        if (exitOnEnd) error("\nUnexpected end of file!\n");
        return nullptr;
    }
    lineBuffer[len] = '\0';
    return lineBuffer;
}

bool skipToKeyword(std::FILE* in, const char* keyword) {
    for (;;) {
        int got = std::fscanf(in, "%255s", wordBuffer);
        if (got == EOF) {
            if (std::ferror(in)) error("fscanf %s:%d failed.", "formats", 1);
            return false;
        }
        if (got != 1) error("fscanf %s:%d failed.", "formats", 2);
        if (std::strcmp(wordBuffer, keyword) == 0) return true;
    }
}

void skipCommentLines(std::FILE* in) {
    for (;;) {
        long start = std::ftell(in);
        int c = std::getc(in);
        while (c == '\r') c = std::getc(in);
        if (c == EOF) error("\nUnexpected end of file!\n");
        // A comment is skipped whole, however long, so its tail is never
        // taken for data.
        bool skip = true;
        bool comment = c == '#';
        for (; c != EOF && c != '\n'; c = std::getc(in)) {
            if (!comment && !isBlank(c) && c != '\r') skip = false;
        }
        if (!skip) {
            if (start < 0 || std::fseek(in, start, SEEK_SET) != 0)
                error("fseek %s:%d failed.", "formats", 3);
            return;
        }
        if (c == EOF) error("\nUnexpected end of file!\n");
    }
}

bool sameString(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int ca = std::tolower(static_cast<unsigned char>(*a));
        int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

void writeFileHeader(std::FILE* out) {
    if (appName) {
        std::fprintf(out, "# File created by %s", appName);
        if (appVersion) {
            std::fprintf(out, " v%s", appVersion);
            if (appYear) std::fprintf(out, " (%s)", appYear);
        }
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "\n");
}

}  // namespace trimend
