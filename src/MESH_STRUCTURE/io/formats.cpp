#include "MESH_STRUCTURE/io/formats.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "MESH_STRUCTURE/io/format_table.h"
#include "MESH_STRUCTURE/io/io_util.h"
#include "MESH_STRUCTURE/messages.h"

namespace trimend {

namespace {

constexpr std::size_t kLineSize = 1024;
constexpr std::size_t kWordSize = 256;
thread_local char lineBuffer[kLineSize];  // per thread: loads may run on several
thread_local char wordBuffer[kWordSize];

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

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

    tin.loadCounts = Triangulation::LoadCounts();
    const LoadWeldScope weld(tin, options.weld, options.weldTolerance);
    const io::MeshFormat* format = io::chooseReader(head, n, input.size(), in, fileName, options.format);
    if (!format) return kNotRecognised;
    tin.loadFigures.format = format->name;
    int result = format->read ? format->read(tin, in) : format->readNamed(tin, fileName);
    // The STL reader zips equal corners itself; the tolerance form is added here.
    if (result == kLoaded && format->read == io::StreamReader(loadSTL) && options.weld && options.weldTolerance > 0)
        tin.weldLoadedMesh(options.weldTolerance);
    if (result == kLoaded && doUpdate) tin.updateCountsAfterLoad();
    tin.loadCounts = Triangulation::LoadCounts();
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
            if (start < 0 || std::fseek(in, start, SEEK_SET) != 0) error("fseek %s:%d failed.", "formats", 3);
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
