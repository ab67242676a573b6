#pragma once
// Scratch files, a throwing fatal handler and face extraction for reader tests.

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MESH_STRUCTURE/messages.h"
#include "MESH_STRUCTURE/triangulation.h"

namespace trimend::test {

/// What `error` raises while a FatalToException is alive.
struct FatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class FatalToException {
public:
    FatalToException() : previous_(setFatalHandler(&raise)) {}
    ~FatalToException() { setFatalHandler(previous_); }
    FatalToException(const FatalToException&) = delete;
    FatalToException& operator=(const FatalToException&) = delete;

private:
    static void raise(const char* message) { throw FatalError(message); }
    FatalHandler previous_;
};

/// A directory made with mkdtemp, removed with its contents at scope exit.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "trimend-io-XXXXXX").string();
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
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Cycle = std::array<int, 3>;

/// Each triangle as (first, second, third) vertex positions in V, rotated so
/// the smallest comes first (the cycle, hence the orientation, is kept); sorted.
inline std::vector<Cycle> faceCycles(const Triangulation& tin) {
    std::unordered_map<const Vertex*, int> pos;
    int k = 0;
    for (const Vertex* v : elementsOf<Vertex>(tin.V)) pos[v] = k++;
    std::vector<Cycle> out;
    for (const Triangle* t : elementsOf<Triangle>(tin.T)) {
        Cycle c{pos.at(t->v1()), pos.at(t->v2()), pos.at(t->v3())};
        std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
        out.push_back(c);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace trimend::test
