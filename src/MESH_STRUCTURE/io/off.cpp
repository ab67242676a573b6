#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"

namespace trimend {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool isSpace(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Buffered reader with the semantics of the stdio calls the format is defined
// by (whitespace-skipping "%d" and "%f", line reads), but without a library
// call per number. The buffer grows only for a token longer than itself, so
// memory follows the data actually present, never the counts a header claims.
class Scanner {
public:
    explicit Scanner(std::FILE* f) : f_(f), buf_(kChunk + 1) {}
    /// Scans a piece of text already in memory.
    Scanner(const char* text, std::size_t n) : buf_(n + 1), end_(n), eof_(true) {
        std::memcpy(buf_.data(), text, n);
        buf_[n] = '\0';
    }

    /// Next byte, or EOF.
    int peek() {
        if (pos_ == end_ && !refill()) return EOF;
        return static_cast<unsigned char>(buf_[pos_]);
    }

    void skipSpace() {
        for (;;) {
            while (pos_ < end_ && isSpace(static_cast<unsigned char>(buf_[pos_]))) ++pos_;
            if (pos_ < end_ || !refill()) return;
        }
    }

    /// scanf "%255s": false when the input ends before a word starts.
    bool readWord(std::string& word) {
        skipSpace();
        word.clear();
        for (int c = peek(); c != EOF && !isSpace(c) && word.size() < 255; c = peek()) {
            word += char(c);
            ++pos_;
        }
        return !word.empty();
    }

    /// readLineFromFile (exitOnEnd) over the buffer.
    std::string readLine() {
        std::string line;
        bool readAny = false;
        for (int c = peek(); c != EOF; c = peek()) {
            readAny = true;
            if (c == '\n') { ++pos_; break; }
            if (c == '\r') { ++pos_; continue; }
            if (line.size() == 1023) {
                warning("readLineFromFile: Line is too long. Truncated !\n");
                break;
            }
            line += char(c);
            ++pos_;
        }
        if (!readAny) error("\nUnexpected end of file!\n");
        return line;
    }

    /// skipCommentLines over the buffer: stops at the start of the next line
    /// that is not empty, not blank and does not start with '#'; fatal at end.
    /// A comment is skipped whole, however long, so its tail is never taken
    /// for data.
    void skipCommentLines() {
        for (;;) {
            int c = peek();
            while (c == '\r') { ++pos_; c = peek(); }
            if (c == EOF) error("\nUnexpected end of file!\n");
            bool comment = c == '#';
            for (; c != EOF && c != '\n'; c = peek()) {
                // Stopping after a blank prefix instead of at the line start
                // is the same to every caller: they skip blanks themselves.
                if (!comment && !isBlank(c) && c != '\r') return;
                ++pos_;
            }
            if (c == EOF) error("\nUnexpected end of file!\n");
            ++pos_;
        }
    }

    /// scanf "%d": optional sign and digits after whitespace. Values beyond
    /// the int range saturate (the callers' range checks reject them).
    bool readInt(long long& value) {
        skipSpace();
        int c = peek();
        bool negative = false;
        if (c == '-' || c == '+') {
            negative = c == '-';
            ++pos_;
            c = peek();
        }
        if (!isDigit(c)) return false;
        long long v = 0;
        constexpr long long kSaturated = 1LL << 40;
        for (;;) {
            while (pos_ < end_ && isDigit(static_cast<unsigned char>(buf_[pos_]))) {
                if (v < kSaturated) v = v * 10 + (buf_[pos_] - '0');
                ++pos_;
            }
            if (pos_ < end_ || !refill()) break;
        }
        value = negative ? -v : v;
        return true;
    }

    /// scanf "%f": the longest prefix strtof accepts, rounded to float.
    bool readFloat(float& value) {
        skipSpace();
        std::size_t want = 64;
        for (;;) {
            ensure(want);
            const char* first = buf_.data() + pos_;
            const char* last = buf_.data() + end_;
            const char* p = first;
            if (p < last && *p == '+' && p + 1 < last && p[1] != '-' && p[1] != '+') ++p;
            const char* q = (p < last && *p == '-') ? p + 1 : p;
            bool hex = last - q >= 2 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X');
            float v = 0;
            std::from_chars_result r{p, std::errc()};
            if (!hex) r = std::from_chars(p, last, v);
            if (r.ptr == last && !eof_) {  // the token may go on past the buffer
                want = 2 * (end_ - pos_) + 64;
                continue;
            }
            if (!hex && r.ec == std::errc()) {
                value = v;
                pos_ += std::size_t(r.ptr - first);
                return true;
            }
            if (!hex && r.ec == std::errc::invalid_argument) return false;
            // Hexadecimal, overflow and underflow: strtof decides; the
            // sentinel after the data stops it.
            char* stop = nullptr;
            value = std::strtof(first, &stop);
            if (stop == first) return false;
            pos_ += std::size_t(stop - first);
            return true;
        }
    }

private:
    static constexpr std::size_t kChunk = std::size_t(1) << 20;

    /// Makes at least n bytes available after pos_ unless the input ends first.
    void ensure(std::size_t n) {
        while (end_ - pos_ < n && refill()) {
        }
    }

    /// Reads more input behind the unread text; false at end of input.
    bool refill() {
        if (eof_ || !f_) return false;
        std::size_t unread = end_ - pos_;
        if (pos_ > 0) std::memmove(buf_.data(), buf_.data() + pos_, unread);
        pos_ = 0;
        end_ = unread;
        if (buf_.size() - 1 - end_ < kChunk / 2) buf_.resize(2 * buf_.size());
        std::size_t got = std::fread(buf_.data() + end_, 1, buf_.size() - 1 - end_, f_);
        end_ += got;
        buf_[end_] = '\0';
        if (got == 0) eof_ = true;
        return got > 0;
    }

    std::FILE* f_ = nullptr;
    std::vector<char> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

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
    for (int i = 0; i < nf; ++i) {
        if (i % 1000 == 0) progress("Loading ..%d%%", int((100LL * i) / (2LL * nv)));
        long long n, a, b, c;
        if (!in.readInt(n) || !in.readInt(a) || !in.readInt(b) || !in.readInt(c))
            error("\nloadOFF: Couldn't read indexes for face # %d\n", i);
        if (!inRange(a, 0, maxIndex) || !inRange(b, 0, maxIndex) || !inRange(c, 0, maxIndex) ||
            n < 3)
            error("\nloadOFF: Invalid index at face %d!\n", i);
        for (long long used = 3;; ++used) {
            if (a == b || b == c || a == c) {
                warning("\nloadOFF: Coincident indexes at triangle %d! Skipping.\n", i);
            } else if (!tin.createIndexedTriangle(ext, int(a), int(b), int(c))) {
                warning("\nloadOFF: This shouldn't happen!!! Skipping triangle.\n");
            }
            if (used >= n) break;
            b = c;
            if (!in.readInt(c)) error("\nloadOFF: Couldn't read indexes for face # %d\n", i);
            polygonsSplit = true;
            if (!inRange(c, 0, maxIndex)) error("\nloadOFF: Invalid index at face %d!\n", i);
        }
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
