#pragma once
// Output files that never leave a half-written file behind.
//
// The bytes go to a new file next to the target, which takes the target's
// place (rename) only after every write, the flush to disk and the close
// succeeded. Until then the target, which may be the input that was just
// read, keeps its old contents; on failure the new file is removed.

#include <cstddef>
#include <string>
#include <vector>

namespace trimend {
namespace io {

class OutputFile {
public:
    /// Opens the file that will replace `target`. A symbolic link is
    /// followed (the file it names is replaced, the link stays); a target
    /// that is not a regular file (/dev/null, a pipe) is written in place.
    /// On failure isOpen() is false and lastOutputError() says why.
    explicit OutputFile(const char* target);
    /// Without a successful commit, removes what was written.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    /// False once a write failed; later writes are dropped.
    bool good() const { return fd_ >= 0 && errno_ == 0; }

    void write(const void* data, std::size_t n);
    void put(const char* text);
    void print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    /// Space for at least n bytes that go out next: fill it from the
    /// returned pointer and hand its end to wrote(). After a failed write the
    /// space is still valid, and what is put there is dropped.
    char* room(std::size_t n) {
        if (used_ + n > buffer_.size()) makeRoom(n);
        return buffer_.data() + used_;
    }
    /// The end of the space room() gave.
    char* roomEnd() { return buffer_.data() + buffer_.size(); }
    void wrote(const char* end) { used_ = std::size_t(end - buffer_.data()); }

    /// Flushes, syncs and closes the file and puts it in the target's place.
    /// True when the target now holds exactly what was written; otherwise the
    /// target is as it was and lastOutputError() says why.
    bool commit();

private:
    bool flush();
    bool writeAll(const char* data, std::size_t size);
    void makeRoom(std::size_t n);
    bool fail(int err);
    void discard();

    int fd_ = -1;
    int errno_ = 0;
    bool inPlace_ = false;
    std::string temp_;          ///< the new file, empty when writing in place
    std::string final_;         ///< the file it replaces
    int pendingSlot_ = -1;      ///< where a signal handler finds temp_
    std::vector<char> buffer_;  ///< bytes not yet written: the first used_
    std::size_t used_ = 0;
    std::size_t written_ = 0;  ///< bytes in the file
    std::size_t started_ = 0;  ///< of which the disk writes were started
};

/// Why the calling thread's last OutputFile failed to open or commit ("No space left on
/// device"); empty when none has failed.
const std::string& lastOutputError();

/// Whether commit() flushes a file to disk before putting it in place (by
/// default it does). Off for scratch files that their user checks anyway.
void setSyncOnCommit(bool sync);

/// All of data[0, size) to fd, through interruptions and short writes;
/// false (errno set, or EIO for a write of nothing) when it can't be done.
bool writeFully(int fd, const char* data, std::size_t size);
inline bool writeFully(int fd, const std::string& text) { return writeFully(fd, text.data(), text.size()); }

/// Removes the new files of the outputs still being written (not committed,
/// not yet discarded). Async-signal-safe, for a handler of a signal that ends
/// the process.
void removePendingOutputs();

/// For programs (a library leaves its host's signals alone): SIGINT, SIGTERM,
/// SIGHUP and SIGQUIT remove the new files of the outputs being written, then
/// end the process as the signal would have. Signals ignored at the start
/// (nohup, a batch's workers) stay ignored.
void removePendingOutputsOnSignals();

}  // namespace io
}  // namespace trimend
