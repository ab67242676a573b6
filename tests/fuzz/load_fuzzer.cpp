// libFuzzer target for every reader behind `load`.
//
// The first byte picks the file name the input is written under, which picks
// the reader for the formats recognised by name (.stl, .obj, .tri); OFF, PLY,
// VRML and Inventor are recognised by their first bytes whatever the name.
// For ".tri" the input is split in two at the first '|': the ".ver" file and
// the ".tri" file. Fatal errors are turned into exceptions and caught, so the
// fuzzer only stops on crashes, hangs, sanitizer reports and memory blow-ups.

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

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"

namespace {

struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void raise(const char* message) { throw Fatal(message); }

const std::string& scratchDir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/load-fuzzer-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        return std::string(tmpl);
    }();
    return dir;
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        // Someone may have cleaned /tmp under a long run: make the folder again.
        mkdir(scratchDir().c_str(), 0700);
        f = std::fopen(path.c_str(), "wb");
        if (!f) std::abort();
    }
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

/// A fatal error leaves the reader's file open (the program would exit there);
/// close what is still open in the scratch folder so descriptors don't run out.
void closeScratchFiles() {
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    trimend::initKernel(0.0001);
    trimend::quiet = true;
    trimend::setFatalHandler(raise);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const char* const kNames[] = {".off", ".stl", ".obj", ".tri"};
    const char* ext = kNames[data[0] % 4];
    data++, size--;
    const std::string base = scratchDir() + "/input";
    const std::string name = base + ext;
    if (!std::strcmp(ext, ".tri")) {
        const void* bar = std::memchr(data, '|', size);
        std::size_t split = bar ? static_cast<const std::uint8_t*>(bar) - data : size;
        writeFile(base + ".ver", data, split);
        std::size_t rest = split < size ? split + 1 : size;
        writeFile(name, data + rest, size - rest);
    } else {
        writeFile(name, data, size);
    }
    try {
        trimend::Triangulation tin;
        trimend::load(tin, name.c_str(), true);
    } catch (const Fatal&) {
        closeScratchFiles();
    }
    return 0;
}
