// Degenerate inputs through every option set of the built program: each run
// must end on its own, under a time limit far above what it needs and under
// a limit on its address space. Catches loops that the mesh size does not
// bound and allocations that grow far beyond the mesh.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "trimend_run.h"

#if defined(__SANITIZE_ADDRESS__)
#define TRIMEND_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRIMEND_TEST_ASAN 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using trimend::test::readWholeFile;

// A release build finishes each of these runs in well under a second.
constexpr unsigned kSecondsLimit = 60;
constexpr rlim_t kAddressSpaceLimit = rlim_t(256) << 20;

struct Mesh {
    std::vector<std::array<double, 3>> v;
    std::vector<std::array<int, 3>> f;
};

Mesh uvSphere(double r, double cx, double cy, double cz, int nu = 8, int nv = 5) {
    Mesh m;
    m.v.push_back({cx, cy, cz + r});
    m.v.push_back({cx, cy, cz - r});
    for (int j = 1; j < nv; ++j) {
        const double th = M_PI * j / nv;
        for (int i = 0; i < nu; ++i) {
            const double ph = 2 * M_PI * i / nu;
            m.v.push_back(
                {cx + r * std::sin(th) * std::cos(ph), cy + r * std::sin(th) * std::sin(ph), cz + r * std::cos(th)});
        }
    }
    auto at = [&](int j, int i) { return 2 + (j - 1) * nu + (i % nu); };
    for (int i = 0; i < nu; ++i) {
        m.f.push_back({0, at(1, i), at(1, i + 1)});
        m.f.push_back({1, at(nv - 1, i + 1), at(nv - 1, i)});
    }
    for (int j = 1; j < nv - 1; ++j)
        for (int i = 0; i < nu; ++i) {
            m.f.push_back({at(j, i), at(j + 1, i), at(j + 1, i + 1)});
            m.f.push_back({at(j, i), at(j + 1, i + 1), at(j, i + 1)});
        }
    return m;
}

Mesh torus(double cx = 0, int nu = 8, int nv = 5) {
    Mesh m;
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const double u = 2 * M_PI * i / nu, w = 2 * M_PI * j / nv;
            m.v.push_back(
                {cx + (2 + 0.7 * std::cos(w)) * std::cos(u), (2 + 0.7 * std::cos(w)) * std::sin(u), 0.7 * std::sin(w)});
        }
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const int a = i * nv + j, b = ((i + 1) % nu) * nv + j;
            const int c = ((i + 1) % nu) * nv + (j + 1) % nv, d = i * nv + (j + 1) % nv;
            m.f.push_back({a, b, c});
            m.f.push_back({a, c, d});
        }
    return m;
}

Mesh joined(const Mesh& a, const Mesh& b) {
    Mesh m = a;
    const int n = int(a.v.size());
    m.v.insert(m.v.end(), b.v.begin(), b.v.end());
    for (auto t : b.f) m.f.push_back({t[0] + n, t[1] + n, t[2] + n});
    return m;
}

// Fixed pseudo-random numbers in [0, 1), the same on every machine.
double unitNoise(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return double(state >> 8) / double(1u << 24);
}

/// The vertices moved as `kind` says; the triangles stay (or are added to).
Mesh degenerate(Mesh m, const std::string& kind) {
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < m.v.size(); ++i) {
        auto& p = m.v[i];
        if (kind == "point") p = {0, 0, 0};
        else if (kind == "far-point") p = {1e7, 1e7, 1e7};
        else if (kind == "line") p = {p[0], 0, 0};
        else if (kind == "slanted-line") p = {p[0] + p[1] + p[2], 2 * (p[0] + p[1] + p[2]), 3 * (p[0] + p[1] + p[2])};
        else if (kind == "plane") p = {p[0], p[1], 0};
        else if (kind == "tiny") p = {p[0] * 1e-9, p[1] * 1e-9, p[2] * 1e-9};
        else if (kind == "huge") p = {p[0] * 1e7, p[1] * 1e7, p[2] * 1e7};
        else if (kind == "jitter") p = {1e-6 * unitNoise(seed), 1e-6 * unitNoise(seed), 1e-6 * unitNoise(seed)};
        else if (kind == "three-points") p = {double(i % 3 == 1), double(i % 3 == 2), 0};
        else if (kind == "half-on-point" && i % 2 == 1) p = {0, 0, 0};
    }
    if (kind == "repeated-triangles")
        for (int k = 0; k < 5; ++k) m.f.push_back(m.f[std::size_t(k)]);
    if (kind == "flipped-copies")
        for (int k = 0; k < 8; ++k)
            m.f.push_back({m.f[std::size_t(k)][0], m.f[std::size_t(k)][2], m.f[std::size_t(k)][1]});
    return m;
}

std::string offText(const Mesh& m) {
    std::string s = "OFF\n" + std::to_string(m.v.size()) + " " + std::to_string(m.f.size()) + " 0\n";
    char line[128];
    for (const auto& p : m.v) {
        std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", p[0], p[1], p[2]);
        s += line;
    }
    for (const auto& t : m.f) {
        std::snprintf(line, sizeof line, "3 %d %d %d\n", t[0], t[1], t[2]);
        s += line;
    }
    return s;
}

const std::vector<std::string> kKinds = {
    "point",  "far-point",    "line",          "slanted-line",       "plane",         "tiny", "huge",
    "jitter", "three-points", "half-on-point", "repeated-triangles", "flipped-copies"};

// What the two-surface inputs with a third of their vertices moved onto one
// vertex and some corners re-pointed shrink to: a pile of two coincident
// triangles (it once crashed the cleaning's fold test).
const char* const kPile = "OFF\n3 2 0\n0 0 0\n0 0 0\n0 0 0\n3 0 2 1\n3 0 2 1\n";

struct Input {
    std::string name;
    std::vector<std::string> files;  ///< one file, or the two-file form
};

/// Writes the inputs into `dir`: one surface (sphere, torus) or two in one
/// file (nested, crossing), each in every degenerate kind, and the two-file
/// form of the nested pair.
std::vector<Input> writeInputs(const trimend::test::ScratchDir& dir, bool twoSurfaces) {
    const Mesh inner = uvSphere(1, 0, 0, 0), outer = uvSphere(2, 0, 0, 0);
    std::vector<std::pair<std::string, Mesh>> shapes;
    if (!twoSurfaces) {
        shapes.emplace_back("sphere", inner);
        shapes.emplace_back("torus", torus());
    }
    shapes.emplace_back("nested", joined(outer, inner));
    shapes.emplace_back("crossing", joined(inner, uvSphere(1, 0.5, 0.3, 0.2)));
    if (!twoSurfaces) shapes.emplace_back("two-tori", joined(torus(), torus(1.0)));

    std::vector<Input> inputs;
    dir.write("pile.off", kPile);
    inputs.push_back({"pile.off", {"pile.off"}});
    if (twoSurfaces) {
        dir.write("inner.off", offText(inner));
        inputs.push_back({"pile.off inner.off", {"pile.off", "inner.off"}});
    }
    for (const auto& [shape, mesh] : shapes)
        for (const std::string& kind : kKinds) {
            const std::string name = shape + "-" + kind + ".off";
            dir.write(name, offText(degenerate(mesh, kind)));
            inputs.push_back({name, {name}});
        }
    if (twoSurfaces)
        for (const std::string& kind : kKinds) {
            const std::string a = "outer-" + kind + ".off", b = "inner-" + kind + ".off";
            dir.write(a, offText(degenerate(outer, kind)));
            dir.write(b, offText(degenerate(inner, kind)));
            inputs.push_back({a + " " + b, {a, b}});
        }
    return inputs;
}

struct LimitedRun {
    bool exited = false;
    int status = -1;
    int signal = 0;
    std::string err;
};

/// Runs trimend in `dir` with the time and address-space limits set in the
/// child (the address-space limit is left out under AddressSanitizer, whose
/// shadow memory alone is far larger).
LimitedRun runLimited(const fs::path& dir, const std::vector<std::string>& args) {
    LimitedRun r;
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(121);
        dup2(out, 1);
        dup2(err, 2);
#ifndef TRIMEND_TEST_ASAN
        const rlimit as{kAddressSpaceLimit, kAddressSpaceLimit};
        setrlimit(RLIMIT_AS, &as);
#endif
        alarm(kSecondsLimit);  // kept across exec; SIGALRM ends the run
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TRIMEND_EXE));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TRIMEND_EXE, argv.data());
        _exit(122);
    }
    int raw = 0;
    if (pid < 0 || waitpid(pid, &raw, 0) != pid) return r;
    r.exited = WIFEXITED(raw);
    if (r.exited) r.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) r.signal = WTERMSIG(raw);
    r.err = readWholeFile(dir / "stderr.txt");
    return r;
}

struct OptionSet {
    const char* name;
    std::vector<std::string> options;
    bool twoSurfaces;  ///< run on the two-surface inputs only
};

class Bounds : public ::testing::TestWithParam<OptionSet> {};

TEST_P(Bounds, DegenerateInputsEndWithinLimits) {
    const OptionSet& set = GetParam();
    for (const bool noClean : {false, true}) {
        trimend::test::ScratchDir dir("trimend-bounds");
        for (const Input& in : writeInputs(dir, set.twoSurfaces)) {
            std::vector<std::string> args = in.files;
            args.insert(args.end(), set.options.begin(), set.options.end());
            if (noClean) args.push_back("--no-clean");
            args.insert(args.end(), {"-o", "out"});
            SCOPED_TRACE(in.name + (noClean ? " --no-clean" : ""));
            const LimitedRun r = runLimited(dir.path(), args);
            EXPECT_NE(r.signal, SIGALRM) << "still running after " << kSecondsLimit << " s";
            EXPECT_TRUE(r.exited) << "ended by signal " << r.signal;
            EXPECT_THAT(r.status, ::testing::AnyOf(0, 1, 3));
            // 3 exactly when the output was saved with defects (--intersect has its own statuses)
            const bool intersect = std::find(args.begin(), args.end(), "--intersect") != args.end();
            if (!intersect) {
                EXPECT_EQ(r.status == 3, r.err.find("Trimend failed!") != std::string::npos) << r.err;
            }
            EXPECT_THAT(r.err, Not(HasSubstr("Not enough memory")));
        }
    }
}

const OptionSet kOptionSets[] = {
    {"Default", {}, false},
    {"AngleTolerance", {"-a", "1"}, false},
    {"JoinOverlapping", {"-j"}, false},
    {"JoinClosest", {"-jc"}, false},
    {"RemoveHandles", {"--remove-handles"}, false},
    {"Remesh", {"-u", "2"}, false},
    {"RemeshToVertexCount", {"-u", "1", "--vertices", "60"}, false},
    {"Decimate", {"-u", "1", "--vertices", "10"}, false},
    {"Smooth", {"--smooth", "3"}, false},
    {"Dilate", {"--dilate", "1.5"}, false},
    {"Shrink", {"--dilate", "-1"}, false},
    {"Intersect", {"--intersect"}, false},
    {"CutOuter", {"--cut-outer", "0", "--shells", "2"}, true},
    {"CutInner", {"--cut-inner", "0.1", "--shells", "2"}, true},
    {"DecoupleOutOut", {"--decouple-outout", "0.1", "--shells", "2"}, true},
    {"DecoupleOutIn", {"--decouple-outin", "0.1", "--shells", "2"}, true},
    {"DecoupleInIn", {"--decouple-inin", "0.1", "--shells", "2"}, true},
    {"FineTuneIn", {"--fineTuneIn", "0.1", "3", "--shells", "2"}, true},
    {"FineTuneOut", {"--fineTuneOut", "0.1", "3", "--shells", "2"}, true},
};

INSTANTIATE_TEST_SUITE_P(Cli, Bounds, ::testing::ValuesIn(kOptionSets),
                         [](const ::testing::TestParamInfo<OptionSet>& info) { return std::string(info.param.name); });

// A torus of ten million units across: its handle needs a ball of about
// that radius, reached without stepping through every whole radius below,
// in at most as many steps as the mesh size allows.
TEST(BoundsHandles, HugeTorusLosesItsHandle) {
    trimend::test::ScratchDir dir("trimend-bounds");
    dir.write("t.off", offText(degenerate(torus(), "huge")));
    const LimitedRun r = runLimited(dir.path(), {"t.off", "--remove-handles", "-o", "out"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    const std::string out = readWholeFile(dir.path() / "stdout.txt");
    EXPECT_THAT(out, HasSubstr("INFO- Selected 1 out of 1 handles\n"));
    std::size_t steps = 0;
    for (std::size_t at = out.find("INFO- Radius: "); at != std::string::npos; at = out.find("INFO- Radius: ", at + 1))
        ++steps;
    EXPECT_LE(steps, 4u * 80u + 64u);
    EXPECT_THAT(out, HasSubstr("INFO- Handles: 0.\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("Remove handles didn't succeed.")));
}

// Small files the fuzzer found: a PLY pile and an STL remeshed to 20
// vertices, on which the fine and the whole-mesh intersection searches
// disagree, so that the cleaning stages took turns for ever. They must end,
// within the limits.
TEST(BoundsCleaning, SearchesThatDisagreeStop) {
    struct Case {
        const char* file;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"remesh-searches-disagree.stl", {"-u", "2", "--vertices", "20"}},
        {"remesh-searches-disagree-2.stl", {"-u", "2", "--vertices", "20"}},
        {"ply-int-pile.ply", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        trimend::test::ScratchDir dir("trimend-bounds");
        fs::copy_file(fs::path(TRIMEND_TEST_DATA) / "hang" / c.file, dir.path() / c.file);
        std::vector<std::string> args = {c.file};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-q", "-o", "out"});
        const LimitedRun r = runLimited(dir.path(), args);
        EXPECT_NE(r.signal, SIGALRM) << "still running after " << kSecondsLimit << " s";
        ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
        EXPECT_THAT(r.status, ::testing::AnyOf(0, 3));
        EXPECT_TRUE(fs::exists(dir.path() / "out.off"));
    }
}

}  // namespace
