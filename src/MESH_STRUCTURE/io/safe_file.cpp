#include "MESH_STRUCTURE/io/safe_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trimend {
namespace io {

namespace {

constexpr std::size_t kBufferSize = std::size_t(1) << 16;
constexpr std::size_t kWritebackStep = std::size_t(8) << 20;
// a name this long leaves room for the temporary name's prefix and suffix
constexpr std::size_t kLongestBaseInTempName = 200;

thread_local std::string lastError;  // the failure of this thread's last write
std::atomic<bool> syncOnCommit{true};

// The new files being written, where a signal handler can read them: a
// slot's path is complete whenever its state says so. Outputs beyond the
// slots (or with longer names) are written all the same, only not removed
// on a signal.
enum SlotState : int { kFree, kFilling, kPending };
struct PendingSlot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
constexpr int kPendingSlots = 64;
PendingSlot pendingSlots[kPendingSlots];
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

int notePending(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int k = 0; k < kPendingSlots; ++k) {
        int expected = kFree;
        if (!pendingSlots[k].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(pendingSlots[k].path, path.c_str(), path.size() + 1);
        pendingSlots[k].state.store(kPending);
        return k;
    }
    return -1;
}

void forgetPending(int& slot) {
    if (slot < 0) return;
    pendingSlots[slot].state.store(kFilling);  // the handler no longer reads it
    pendingSlots[slot].state.store(kFree);
    slot = -1;
}

extern "C" void removePendingOutputsAndEnd(int sig) {
    const int saved = errno;
    removePendingOutputs();
    errno = saved;
    // the handler was reset on entry: the signal, raised again, ends the
    // process once this returns
    raise(sig);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// The path behind a chain of symbolic links (not the links' folders), or
/// false with errno set. A dangling link gives the file it would create.
bool followLinks(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
        if (!S_ISLNK(st.st_mode)) return true;
        std::vector<char> link(std::size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0) return false;
        if (std::size_t(n) >= link.size()) {  // the link changed under us: try again
            continue;
        }
        std::string to(link.data(), std::size_t(n));
        path = to[0] == '/' ? to : folderOf(path) + "/" + to;
    }
    errno = ELOOP;
    return false;
}

}  // namespace

void setSyncOnCommit(bool sync) { syncOnCommit.store(sync, std::memory_order_relaxed); }

const std::string& lastOutputError() { return lastError; }

void removePendingOutputs() {
    for (PendingSlot& slot : pendingSlots)
        if (slot.state.load() == kPending) unlink(slot.path);
}

void removePendingOutputsOnSignals() {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction on = {};
        on.sa_handler = removePendingOutputsAndEnd;
        sigemptyset(&on.sa_mask);
        on.sa_flags = SA_RESETHAND;
        sigaction(sig, &on, nullptr);
    }
}

bool writeFully(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

OutputFile::OutputFile(const char* target) {
    final_ = target;
    if (final_.empty()) {
        fail(ENOENT);
        return;
    }
    if (!followLinks(final_)) {
        fail(errno);
        return;
    }
    struct stat st;
    const bool exists = stat(final_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        fail(errno);
        return;
    }
    if (exists && S_ISDIR(st.st_mode)) {
        fail(EISDIR);
        return;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // devices and pipes cannot be replaced, only written
        inPlace_ = true;
        fd_ = open(final_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) fail(errno);
        buffer_.resize(kBufferSize);
        return;
    }
    // An existing file that may not be written stays as it is, as an
    // in-place write would have to leave it.
    if (exists && access(final_.c_str(), W_OK) != 0) {
        fail(errno);
        return;
    }

    std::string base = baseOf(final_);
    if (base.size() > kLongestBaseInTempName) base = "trimend-output";
    const std::string stem = folderOf(final_) + "/." + base + "." + std::to_string(getpid());
    static std::atomic<unsigned> serial{0};  // writers on several threads
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = stem + "-" + std::to_string(serial++) + ".tmp";
        fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int err = errno;
        temp_.clear();
        fail(err);
        return;
    }
    pendingSlot_ = notePending(temp_);
    if (exists) {
        // the replacement keeps the old file's permissions and, where
        // allowed, its owner
        // (failing that, the new file is simply the writer's own)
        if (fchown(fd_, st.st_uid, st.st_gid) != 0) errno = 0;
        if (fchmod(fd_, st.st_mode & 07777) != 0) errno = 0;
    }
    buffer_.resize(kBufferSize);
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::write(const void* data, std::size_t n) {
    if (!good()) return;
    if (used_ + n > kBufferSize && !flush()) return;
    if (n >= kBufferSize) {
        // a large block goes out as it is
        writeAll(static_cast<const char*>(data), n);
        return;
    }
    std::memcpy(buffer_.data() + used_, data, n);
    used_ += n;
    if (used_ >= kBufferSize) flush();
}

void OutputFile::makeRoom(std::size_t n) {
    if (!good() || !flush()) used_ = 0;  // dropped, as write() drops it
    if (n > buffer_.size()) buffer_.resize(n);
}

void OutputFile::put(const char* text) { write(text, std::strlen(text)); }

void OutputFile::print(const char* fmt, ...) {
    if (!good()) return;
    char small[512];
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        fail(EINVAL);
        return;
    }
    if (std::size_t(n) < sizeof small) {
        write(small, std::size_t(n));
    } else {
        std::vector<char> big(std::size_t(n) + 1);
        std::vsnprintf(big.data(), big.size(), fmt, again);
        write(big.data(), std::size_t(n));
    }
    va_end(again);
}

bool OutputFile::writeAll(const char* data, std::size_t size) {
    if (!writeFully(fd_, data, size)) return fail(errno);
    written_ += size;
    if (!inPlace_ && written_ - started_ >= kWritebackStep && syncOnCommit.load(std::memory_order_relaxed)) {
        // Starts the disk writes of what is complete while the rest is being
        // made, so that the sync before the rename has less left to wait
        // for. Only a hint: the sync reports any failure.
        sync_file_range(fd_, off_t(started_), off_t(written_ - started_), SYNC_FILE_RANGE_WRITE);
        started_ = written_;
    }
    return true;
}

bool OutputFile::flush() {
    const bool ok = writeAll(buffer_.data(), used_);
    used_ = 0;
    return ok;
}

bool OutputFile::commit() {
    if (!good()) {
        fail(errno_ != 0 ? errno_ : EBADF);  // the reason of this file, not of a later one
        discard();
        return false;
    }
    if (!flush()) {
        discard();
        return false;
    }
    // Devices and pipes have nothing to sync (and say EINVAL).
    if (!inPlace_ && syncOnCommit.load(std::memory_order_relaxed) && fsync(fd_) != 0 && errno != EINVAL) {
        fail(errno);
        discard();
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && errno != EINTR) {
        fail(errno);
        discard();
        return false;
    }
    if (!inPlace_) {
        if (rename(temp_.c_str(), final_.c_str()) != 0) {
            fail(errno);
            discard();
            return false;
        }
        forgetPending(pendingSlot_);
        temp_.clear();
    }
    return true;
}

bool OutputFile::fail(int err) {
    if (errno_ == 0) errno_ = err;
    lastError = std::strerror(errno_);
    return false;
}

void OutputFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    forgetPending(pendingSlot_);
    temp_.clear();
}

}  // namespace io
}  // namespace trimend
