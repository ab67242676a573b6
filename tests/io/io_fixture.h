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
#include "scratch_dir.h"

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
