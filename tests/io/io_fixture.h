#pragma once
// Scratch files, a throwing fatal handler, captured messages and face
// extraction for reader tests.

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

/// Lines of `text` but the progress lines (drawn over with a carriage return).
inline std::string withoutProgress(const std::string& text) {
    std::string out;
    for (std::size_t a = 0; a < text.size();) {
        std::size_t b = text.find('\n', a);
        if (b == std::string::npos) b = text.size();
        if (text[a] != '\r') out += text.substr(a, b - a) + '\n';
        a = b + 1;
    }
    return out;
}

/// What a call printed, standard output then standard error (progress
/// lines dropped), and the text of the fatal error it ended with ("" if none).
struct Printed {
    std::string messages;
    std::string failure;
};
template <class Call>
Printed printedBy(Call call) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Printed p;
    {
        FatalToException fatal;
        try {
            call();
        } catch (const FatalError& e) {
            p.failure = e.what();
        }
    }
    p.messages = withoutProgress(testing::internal::GetCapturedStdout());
    p.messages += withoutProgress(testing::internal::GetCapturedStderr());
    return p;
}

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
