#pragma once
// A scratch directory for tests that write files or run the program.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace trimend::test {

/// A directory made with mkdtemp, removed with its contents at scope exit.
class ScratchDir {
public:
    explicit ScratchDir(const char* prefix = "trimend-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    /// Writes `text` to `name` inside the directory and returns the full path.
    std::string write(const std::string& name, const std::string& text) const {
        std::string p = (path_ / name).string();
        std::filesystem::create_directories((path_ / name).parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    /// Copies a file in under `name`, byte for byte; `writable` also gives the
    /// copy owner write permission (test data may be read-only).
    void copyIn(const std::filesystem::path& from, const std::string& name, bool writable = false) const {
        std::filesystem::copy_file(from, path_ / name, std::filesystem::copy_options::overwrite_existing);
        if (writable)
            std::filesystem::permissions(path_ / name, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
    }

private:
    std::filesystem::path path_;
};

}  // namespace trimend::test
