#pragma once
// What the fuzz targets share: fatal errors as exceptions, a scratch folder
// for the input files, and the layout that picks the reader from byte 0.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace trimend::fuzz {

struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The fatal handler of the targets: error() ends the run, not the process.
[[noreturn]] inline void raise(const char* message) { throw Fatal(message); }

inline const std::string& scratchDir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/trimend-fuzz-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        return std::string(tmpl);
    }();
    return dir;
}

inline void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        // /tmp may have been cleaned under a long run: make the folder again.
        mkdir(scratchDir().c_str(), 0700);
        f = std::fopen(path.c_str(), "wb");
        if (!f) std::abort();
    }
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

/// A fatal error leaves a reader's or writer's file open (the program would
/// exit there); close what is still open in the scratch folder so that
/// descriptors don't run out.
inline void closeScratchFiles() {
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return;
    const std::string& dir = scratchDir();
    std::vector<int> stale;
    while (dirent* d = readdir(fds)) {
        int fd = std::atoi(d->d_name);
        if (fd <= 2 || fd == dirfd(fds)) continue;
        char target[4096];
        std::string link = std::string("/proc/self/fd/") + d->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, std::size_t(n)).rfind(dir, 0) == 0) stale.push_back(fd);
    }
    closedir(fds);
    for (int fd : stale) close(fd);
}

/// Writes the input under the name `selector` picks (.off, .stl, .obj, .tri;
/// for .tri the data is split at the first '|' into the .ver and the .tri
/// file) and returns that name.
inline std::string writeInput(std::uint8_t selector, const std::uint8_t* data, std::size_t size) {
    static const char* const kNames[] = {".off", ".stl", ".obj", ".tri"};
    const char* ext = kNames[selector % 4];
    const std::string base = scratchDir() + "/input";
    const std::string name = base + ext;
    if (!std::strcmp(ext, ".tri")) {
        const void* bar = std::memchr(data, '|', size);
        std::size_t split = bar ? std::size_t(static_cast<const std::uint8_t*>(bar) - data) : size;
        writeFile(base + ".ver", data, split);
        std::size_t rest = split < size ? split + 1 : size;
        writeFile(name, data + rest, size - rest);
    } else {
        writeFile(name, data, size);
    }
    return name;
}

}  // namespace trimend::fuzz
