#include "MESH_STRUCTURE/io/formats.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "MESH_STRUCTURE/io/io_util.h"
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

/// Length of an OFF header word at p: "OFF" with the optional prefixes
/// ST, C, N, 4 and n in that order (COFF, NOFF, STCNOFF, 4OFF, nOFF...);
/// 0 when p does not start with one.
std::size_t offWordLength(const unsigned char* p, std::size_t n) {
    std::size_t k = 0;
    auto take = [&](const char* s) {
        std::size_t len = std::strlen(s);
        if (n - k >= len && std::memcmp(p + k, s, len) == 0) k += len;
    };
    take("ST");
    take("C");
    take("N");
    take("4");
    take("n");
    if (n - k < 3 || std::memcmp(p + k, "OFF", 3) != 0) return 0;
    return k + 3;
}

/// True when the first line that is neither blank nor a '#' comment starts
/// with an OFF header word: OFF files written by other tools often begin
/// with comments. Looks at the first megabyte only; leaves `in` at its start.
bool isOffAfterComments(std::FILE* in) {
    bool atLineStart = true, inComment = false, found = false;
    unsigned char word[8];
    std::size_t matched = 0;
    for (long k = 0; k < (1L << 20); k++) {
        int c = std::getc(in);
        if (c == EOF) break;
        if (c == '\n' || c == '\r') {
            if (matched) break;
            atLineStart = true;
            inComment = false;
            continue;
        }
        if (inComment) continue;
        if (atLineStart && matched == 0 && isBlank(c)) continue;
        if (atLineStart && matched == 0 && c == '#') {
            inComment = true;
            continue;
        }
        word[matched++] = static_cast<unsigned char>(c);
        if (offWordLength(word, matched) > 0) {
            found = true;
            break;
        }
        if (matched == sizeof word) break;
    }
    std::rewind(in);
    return found;
}

/// The input of load(), opened once. A regular file read from its start is
/// used as it is; anything else (a pipe, a terminal, a device, standard
/// input) is read into memory first, so every reader gets a stream that can
/// seek and be read again from the start.
class Input {
public:
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() {
        if (memory_) std::fclose(memory_);
        if (file_ && file_ != stdin) std::fclose(file_);
    }

    /// kLoaded, or the code that tells why there is nothing to read.
    int open(const char* fileName) {
        const bool standardInput = std::strcmp(fileName, "-") == 0;
        file_ = standardInput ? stdin : std::fopen(fileName, "rb");
        if (!file_) return errno == EISDIR ? kIsDirectory : kCannotOpen;
        struct stat st;
        if (fstat(fileno(file_), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return kIsDirectory;
            if (S_ISREG(st.st_mode) && st.st_size > 0 && ftello(file_) == 0) {
                size_ = static_cast<unsigned long long>(st.st_size);
                return kLoaded;
            }
        }
        // Not a plain file from its start: keep what can be read.
        std::vector<char> chunk(std::size_t(1) << 16);
        std::size_t got;
        while ((got = std::fread(chunk.data(), 1, chunk.size(), file_)) > 0) bytes_.append(chunk.data(), got);
        if (std::ferror(file_)) return errno == EISDIR ? kIsDirectory : kCannotOpen;
        if (bytes_.empty()) return kEmptyFile;
        memory_ = fmemopen(&bytes_[0], bytes_.size(), "rb");
        if (!memory_) return kCannotOpen;
        size_ = bytes_.size();
        return kLoaded;
    }

    std::FILE* stream() const { return memory_ ? memory_ : file_; }
    unsigned long long size() const { return size_; }

private:
    std::FILE* file_ = nullptr;
    std::FILE* memory_ = nullptr;
    std::string bytes_;
    unsigned long long size_ = 0;
};

using StreamReader = int (*)(Triangulation&, std::FILE*);

StreamReader readerForFormat(const std::string& format) {
    if (format == "off") return loadOFF;
    if (format == "ply") return loadPLY;
    if (format == "stl") return loadSTL;
    if (format == "obj") return loadOBJ;
    if (format == "wrl") return loadVRML1;
    return nullptr;
}

/// STL says what it is only through its layout: a binary file by its size
/// (84 bytes and 50 per facet announced), an ASCII one by its first words.
bool looksLikeStl(const unsigned char* head, std::size_t n, unsigned long long size) {
    if (n >= 84) {
        unsigned long long count = std::uint32_t(head[80]) | (std::uint32_t(head[81]) << 8) |
                                   (std::uint32_t(head[82]) << 16) | (std::uint32_t(head[83]) << 24);
        if (count > 0 && size == 84 + 50 * count) return true;
    }
    if (!startsWith(head, n, "solid")) return false;
    for (std::size_t i = 6; i + 5 <= n; i++)
        if (std::memcmp(head + i, "facet", 5) == 0 && std::isspace(head[i - 1])) return true;
    return false;
}

}  // namespace

int load(Triangulation& tin, const char* fileName, bool doUpdate, const LoadOptions& options) {
    Input input;
    int opened = input.open(fileName);
    if (opened != kLoaded) return opened;
    std::FILE* in = input.stream();
    unsigned char head[1024];
    std::size_t n = std::fread(head, 1, sizeof head, in);
    std::rewind(in);
    if (n == 0) return kEmptyFile;

    const LoadWeldScope weld(tin, options.weld, options.weldTolerance);
    StreamReader reader = nullptr;
    if (startsWith(head, n, "#VRML V1.0 ascii")) reader = loadVRML1;
    else if (startsWith(head, n, "#VRML V2.0 utf8")) reader = loadVRML2;
    else if (startsWith(head, n, "OFF") || offWordLength(head, n) > 0) reader = loadOFF;
    else if (startsWith(head, n, "ply")) reader = loadPLY;
    else if (startsWith(head, n, "#Inventor V2.1 ascii")) reader = loadVRML1;
    else if (head[0] == '#' && isOffAfterComments(in)) reader = loadOFF;
    else if (!options.format.empty()) {
        reader = readerForFormat(options.format);
        if (!reader) return kNotRecognised;
    } else {
        std::size_t len = std::strlen(fileName);
        const char* ext = len >= 4 ? fileName + len - 4 : nullptr;
        if (ext && sameString(ext, ".obj")) {
            reader = loadOBJ;
        } else if (ext && sameString(ext, ".tri")) {
            // The pair is read by its names.
            int result = loadVerTri(tin, fileName);
            if (result == kLoaded && doUpdate) tin.updateCounts();
            return result;
        } else if ((ext && sameString(ext, ".stl")) || looksLikeStl(head, n, input.size())) {
            reader = loadSTL;
        } else {
            return kNotRecognised;
        }
    }

    int result = reader(tin, in);
    // The STL reader zips equal corners itself; the tolerance form is added here.
    if (result == kLoaded && reader == StreamReader(loadSTL) && options.weld &&
        options.weldTolerance > 0)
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
            // ends the line in full. The rest goes with one warning.
            warning("readLineFromFile: Line is too long. Truncated !\n");
            while (c != EOF && c != '\n') c = std::getc(in);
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

namespace io {

std::string fileHeaderText() {
    std::string text;
    if (appName) {
        text = std::string("# File created by ") + appName;
        if (appVersion) {
            text += std::string(" v") + appVersion;
            if (appYear) text += std::string(" (") + appYear + ")";
        }
        text += "\n";
    }
    return text + "\n";
}

}  // namespace io

void writeFileHeader(std::FILE* out) { std::fputs(io::fileHeaderText().c_str(), out); }

}  // namespace trimend
