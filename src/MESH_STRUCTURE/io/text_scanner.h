#pragma once
// Buffered input for the readers (not part of the public API).

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "MESH_STRUCTURE/messages.h"

namespace trimend {
namespace io {

inline bool isSpace(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
inline bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
inline bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Bytes that are not zeroed when allocated or grown: a small file would
// otherwise pay for clearing (and faulting in) the whole first chunk.
class ByteBuffer {
public:
    explicit ByteBuffer(std::size_t n) : data_(new char[n]), size_(n) {}
    char* data() { return data_.get(); }
    std::size_t size() const { return size_; }
    char& operator[](std::size_t i) { return data_[i]; }
    /// Grows to n bytes; the first `keep` stay.
    void grow(std::size_t n, std::size_t keep) {
        std::unique_ptr<char[]> to(new char[n]);
        std::memcpy(to.get(), data_.get(), keep);
        data_ = std::move(to);
        size_ = n;
    }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_;
};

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

    /// scanf "%*s": drops the next word, however long; false when the input
    /// ends before a word starts.
    bool skipWord() {
        skipSpace();
        if (peek() == EOF) return false;
        for (;;) {
            while (pos_ < end_ && !isSpace(static_cast<unsigned char>(buf_[pos_]))) ++pos_;
            if (pos_ < end_ || !refill()) return true;
        }
    }

    /// fread: copies up to n bytes and returns how many there were.
    std::size_t readBytes(void* dst, std::size_t n) {
        ensure(n);
        std::size_t got = end_ - pos_ < n ? end_ - pos_ : n;
        std::memcpy(dst, buf_.data() + pos_, got);
        pos_ += got;
        return got;
    }

    /// Up to n buffered bytes from the current position, not consumed
    /// (skipBytes moves on); `got` tells how many, fewer only at the end.
    const unsigned char* window(std::size_t n, std::size_t& got) {
        ensure(n);
        got = end_ - pos_ < n ? end_ - pos_ : n;
        return reinterpret_cast<const unsigned char*>(buf_.data() + pos_);
    }

    /// Moves n bytes on, or to the end of the input if it is nearer.
    void skipBytes(std::size_t n) {
        for (;;) {
            std::size_t step = end_ - pos_ < n ? end_ - pos_ : n;
            pos_ += step;
            n -= step;
            if (n == 0 || !refill()) return;
        }
    }

    /// readLineFromFile (exitOnEnd) over the buffer: a longer line is cut at
    /// 1023 characters with one warning, its rest dropped.
    std::string readLine() {
        std::string line;
        bool readAny = false;
        for (int c = peek(); c != EOF; c = peek()) {
            readAny = true;
            if (c == '\n') {
                ++pos_;
                break;
            }
            if (c == '\r') {
                ++pos_;
                continue;
            }
            if (line.size() == 1023) {
                warning("readLineFromFile: Line is too long. Truncated !\n");
                skipRestOfLine();
                break;
            }
            line += char(c);
            ++pos_;
        }
        if (!readAny) error("\nUnexpected end of file!\n");
        return line;
    }

    /// The whole next line, however long, without its newline and carriage
    /// returns; false at the end of the input.
    bool readFullLine(std::string& line) {
        line.clear();
        if (peek() == EOF) return false;
        for (;;) {
            std::size_t start = pos_;
            while (pos_ < end_ && buf_[pos_] != '\n') ++pos_;
            for (std::size_t i = start; i < pos_; ++i)
                if (buf_[i] != '\r') line += buf_[i];
            if (pos_ < end_) {
                ++pos_;
                return true;
            }
            if (!refill()) return true;
        }
    }

    /// Drops everything up to and including the next newline.
    void skipRestOfLine() {
        for (;;) {
            while (pos_ < end_ && buf_[pos_] != '\n') ++pos_;
            if (pos_ < end_) {
                ++pos_;
                return;
            }
            if (!refill()) return;
        }
    }

    /// Skips blanks (not newlines); then true when the line ends here (a
    /// newline, a carriage return or the end of the input follows).
    bool atLineEnd() {
        int c = peek();
        while (isBlank(c)) {
            ++pos_;
            c = peek();
        }
        return c == '\n' || c == '\r' || c == EOF;
    }

    /// The byte k places after the next one, or EOF.
    int peekAhead(std::size_t k) {
        ensure(k + 1);
        if (end_ - pos_ <= k) return EOF;
        return static_cast<unsigned char>(buf_[pos_ + k]);
    }

    /// Moves one byte on (after a peek that did not return EOF).
    void advance() { ++pos_; }

    /// Bytes consumed since the start of the input.
    unsigned long long offset() const { return base_ + pos_; }

    /// At most how many bytes are left to read: 0 unless the input is a
    /// regular file (a pipe or text in memory has no size to go by).
    unsigned long long bytesLeft() const {
        struct stat st {};
        if (!f_ || fstat(fileno(f_), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
        const auto size = static_cast<unsigned long long>(st.st_size);
        return size > offset() ? size - offset() : 0;
    }

    /// skipCommentLines over the buffer: stops at the start of the next line
    /// that is not empty, not blank and does not start with '#'; fatal at end.
    /// A comment is skipped whole, however long, so its tail is never taken
    /// for data.
    /// Without fatalAtEnd the end of the input just ends the skipping.
    void skipCommentLines(bool fatalAtEnd = true) {
        for (;;) {
            int c = peek();
            while (c == '\r') {
                ++pos_;
                c = peek();
            }
            if (c == EOF) {
                if (!fatalAtEnd) return;
                error("\nUnexpected end of file!\n");
            }
            bool comment = c == '#';
            for (; c != EOF && c != '\n'; c = peek()) {
                // Stopping after a blank prefix instead of at the line start
                // is the same to every caller: they skip blanks themselves.
                // A '#' after blanks starts a comment too.
                if (c == '#') comment = true;
                if (!comment && !isBlank(c) && c != '\r') return;
                ++pos_;
            }
            if (c == EOF) {
                if (!fatalAtEnd) return;
                error("\nUnexpected end of file!\n");
            }
            ++pos_;
        }
    }

    /// scanf "%d": optional sign and digits after whitespace. Values beyond
    /// the int range saturate (the callers' range checks reject them).
    /// With `crossedLine`, also sets it when the white space before the
    /// number held a line end.
    bool readInt(long long& value, bool* crossedLine = nullptr) {
        for (;;) {
            while (pos_ < end_ && isSpace(static_cast<unsigned char>(buf_[pos_]))) {
                if (buf_[pos_] == '\n' && crossedLine) *crossedLine = true;
                ++pos_;
            }
            if (pos_ < end_ || !refill()) break;
        }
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
            const char* p = buf_.data() + pos_;
            const char* last = buf_.data() + end_;
            for (unsigned d; p < last && (d = static_cast<unsigned char>(*p) - unsigned('0')) < 10; ++p)
                if (v < kSaturated) v = v * 10 + d;
            pos_ = static_cast<std::size_t>(p - buf_.data());
            if (pos_ < end_ || !refill()) break;
        }
        value = negative ? -v : v;
        return true;
    }

    /// scanf "%f": the longest prefix strtof accepts, rounded to float.
    bool readFloat(float& value) {
        skipSpace();
        ensure(64);
        if (readPlainDecimal(value)) return true;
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

    /// The common case of readFloat: an optional '-', digits with at most one
    /// '.', ended by whitespace or the end of the input, with at most 10
    /// decimals and a digit string below 2^24. Then digits and power of ten
    /// are exact floats and one division rounds their quotient correctly,
    /// as strtof does. Anything else is left to the general path.
    bool readPlainDecimal(float& value) {
        static constexpr float kPow10[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
        const char* p = buf_.data() + pos_;
        const char* last = buf_.data() + end_;
        const bool negative = p < last && *p == '-';
        if (negative) ++p;
        std::uint32_t m = 0;
        int digits = 0, decimals = 0;
        bool dot = false;
        for (; p < last; ++p) {
            unsigned d = static_cast<unsigned char>(*p) - unsigned('0');
            if (d < 10) {
                if (m >= (std::uint32_t(1) << 24) / 10 + 1) return false;
                m = 10 * m + d;
                ++digits;
                decimals += dot;
            } else if (*p == '.' && !dot) {
                dot = true;
            } else {
                break;
            }
        }
        // The text must visibly end here, not just at the end of the buffer.
        if (p < last ? !isSpace(static_cast<unsigned char>(*p)) : !eof_) return false;
        if (digits == 0 || decimals > 10 || m >= (std::uint32_t(1) << 24)) return false;
        float v = static_cast<float>(m) / kPow10[decimals];
        value = negative ? -v : v;
        pos_ = static_cast<std::size_t>(p - buf_.data());
        return true;
    }

    /// Makes at least n bytes available after pos_ unless the input ends first.
    void ensure(std::size_t n) {
        while (end_ - pos_ < n && refill()) {
        }
    }

    /// Reads more input behind the unread text; false at end of input.
    bool refill() {
        if (eof_ || !f_) return false;
        std::size_t unread = end_ - pos_;
        base_ += pos_;
        if (pos_ > 0) std::memmove(buf_.data(), buf_.data() + pos_, unread);
        pos_ = 0;
        end_ = unread;
        if (buf_.size() - 1 - end_ < kChunk / 2) buf_.grow(2 * buf_.size(), end_);
        std::size_t got = std::fread(buf_.data() + end_, 1, buf_.size() - 1 - end_, f_);
        end_ += got;
        buf_[end_] = '\0';
        if (got == 0) eof_ = true;
        return got > 0;
    }

    std::FILE* f_ = nullptr;
    ByteBuffer buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    unsigned long long base_ = 0;  ///< input bytes dropped before buf_[0]
    bool eof_ = false;
};

/// The vertex and face counts of a header cut to what `left` bytes can hold
/// with records of at least `vertexBytes` and `faceBytes` (0 left: none).
inline void countsThatFit(unsigned long long left, unsigned vertexBytes, unsigned faceBytes, long long& vertices,
                          long long& faces) {
    const unsigned long long v = vertices > 0 ? static_cast<unsigned long long>(vertices) : 0;
    const unsigned long long f = faces > 0 ? static_cast<unsigned long long>(faces) : 0;
    const unsigned long long vFit = v < left / vertexBytes ? v : left / vertexBytes;
    const unsigned long long rest = (left - vFit * vertexBytes) / faceBytes;
    vertices = static_cast<long long>(vFit);
    faces = static_cast<long long>(f < rest ? f : rest);
}

/// The 1-based number of the line holding byte `offset` of a stream that can
/// seek (for messages: the stream is read again from its start).
inline long long lineAtOffset(std::FILE* f, unsigned long long offset) {
    if (std::fseek(f, 0, SEEK_SET) != 0) return 0;
    long long line = 1;
    for (unsigned long long k = 0; k < offset; ++k) {
        int c = std::getc(f);
        if (c == EOF) break;
        if (c == '\n') ++line;
    }
    return line;
}

}  // namespace io
}  // namespace trimend
