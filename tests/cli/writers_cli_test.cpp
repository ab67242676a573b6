// The PLY and OBJ writers through the program, the writer a name chooses,
// progress lines and --threads.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mesh_checker.h"
#include "trimend_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using trimend::test::Outcome;
using trimend::test::readWholeFile;

class Scratch : public trimend::test::ProgramDir {
public:
    Scratch() : ProgramDir(TRIMEND_EXE, "trimend-writers") {
        copyIn(fs::path(TRIMEND_TEST_DATA) / "bunny.off", "bunny.off", true);
    }
};

// A file read back by our readers gives the mesh its OFF twin gives: the same
// vertices in the same order, the same triangles, the same orientation.
TEST(Writers, ReadBackAsTheOffOutputIs) {
    struct Case {
        std::vector<std::string> options;
        std::string written;
    };
    const std::vector<Case> cases = {
        {{"--ply"}, "out.ply"},
        {{"--ply", "--ascii"}, "out.ply"},
        {{"--obj"}, "out.obj"},
        {{"-o", "named.PLY"}, "named.PLY"},
        {{"-o", "named.obj"}, "named.obj"},
    };
    Scratch s;
    ASSERT_EQ(s.run({"bunny.off", "--no-clean", "-o", "ref"}).status, 0);
    ASSERT_EQ(s.run({"ref.off", "--no-clean", "-o", "back"}).status, 0);
    const std::string expected = readWholeFile(s / "back.off");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        std::vector<std::string> args = {"bunny.off", "--no-clean"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        if (c.options[0] != "-o") args.insert(args.end(), {"-o", "out"});
        Outcome r = s.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("Saving output mesh to '" + c.written + "'\n"));
        r = s.run({c.written, "--no-clean", "-o", "again"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readWholeFile(s / "again.off"), expected);
    }
}

// CGAL reads our PLY files as the OFF twin: the same points (binary: the
// floats the OFF text reads back to, exactly) and the same corner order.
TEST(Writers, CgalReadsPlyAsTheOffOutput) {
    Scratch s;
    ASSERT_EQ(s.run({"bunny.off", "--no-clean", "-o", "ref"}).status, 0);
    trimend::test::PolygonSoup off;
    ASSERT_TRUE(trimend::test::readPolygonSoup((s / "ref.off").string(), off));
    ASSERT_GT(off.polygons.size(), 1000u);
    for (bool ascii : {false, true}) {
        SCOPED_TRACE(ascii ? "ascii" : "binary");
        std::vector<std::string> args = {"bunny.off", "--no-clean", "-o", "out.ply"};
        if (ascii) args.push_back("--ascii");
        ASSERT_EQ(s.run(args).status, 0);
        trimend::test::PolygonSoup ply;
        ASSERT_TRUE(trimend::test::readPolygonSoup((s / "out.ply").string(), ply));
        EXPECT_EQ(ply.polygons, off.polygons);
        ASSERT_EQ(ply.points.size(), off.points.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < off.points.size(); ++i)
            for (int k = 0; k < 3; ++k)
                if (float(ply.points[i][std::size_t(k)]) != float(off.points[i][std::size_t(k)])) ++differ;
        EXPECT_EQ(differ, 0u);
    }
}

// A binary PLY holds the header, 12 bytes per vertex and 13 per triangle.
TEST(Writers, BinaryPlyLayout) {
    Scratch s;
    fs::copy_file(fs::path(TRIMEND_TEST_DATA) / "tetrahedron.off", s / "t.off");
    ASSERT_EQ(s.run({"t.off", "--ply", "-o", "t"}).status, 0);
    const std::string header =
        "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
        "property float z\nelement face 4\nproperty list uchar int vertex_indices\nend_header\n";
    const std::string ply = readWholeFile(s / "t.ply");
    ASSERT_EQ(ply.size(), header.size() + 4 * 12 + 4 * 13);
    EXPECT_EQ(ply.substr(0, header.size()), header);
    for (int f = 0; f < 4; ++f) EXPECT_EQ(ply[header.size() + 48 + 13 * f], '\3');
}

// A name that names a format we only read is refused before the input is
// even opened (here it does not exist); a format option makes it a plain name.
TEST(Writers, ReadOnlyExtensionIsRefusedBeforeLoading) {
    struct Case {
        std::string name;
        std::string format;
    };
    for (const Case& c : std::vector<Case>{{"out.tri", "tri"}, {"OUT.TRI", "tri"}, {"out.vrml2", "vrml2"}}) {
        SCOPED_TRACE(c.name);
        Scratch s;
        Outcome r = s.run({"missing.off", "-o", c.name});
        EXPECT_EQ(r.status, 255);
        EXPECT_THAT(r.err, HasSubstr("ERROR- Can't write '" + c.name + "': " + c.format +
                                     " files are read, not written (written: .off, .ply, .stl, .obj, .wrl, "
                                     ".fsmesh, .msh).\n"));
        EXPECT_THAT(r.err + r.out, Not(HasSubstr("missing.off'")));
        EXPECT_THAT(r.out, Not(HasSubstr("trimend missing.off")));
    }
    Scratch s;
    Outcome r = s.run({"bunny.off", "--no-clean", "-o", "out.tri", "-s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(s / "out.tri.stl"));
}

// Output to a file is a log: no carriage-return progress lines there unless
// --progress asks for them; -q silences them either way.
TEST(Writers, ProgressOnlyWhenAskedForOutsideATerminal) {
    struct Case {
        std::vector<std::string> options;
        bool progress;
    };
    const std::vector<Case> cases = {{{}, false},
                                     {{"--progress"}, true},
                                     {{"-q", "--progress"}, false},
                                     {{"--progress", "-q"}, false}};
    for (const Case& c : cases) {
        Scratch s;
        std::vector<std::string> args = {"bunny.off"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.options.empty() ? "no option" : c.options[0]);
        Outcome r = s.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find('\r') != std::string::npos, c.progress) << r.out;
        EXPECT_EQ(r.out.find("% done") != std::string::npos, c.progress);
    }
    // Progress or not, the file written is the same.
    Scratch s;
    ASSERT_EQ(s.run({"bunny.off", "-o", "plain"}).status, 0);
    ASSERT_EQ(s.run({"bunny.off", "-o", "shown", "--progress"}).status, 0);
    EXPECT_EQ(readWholeFile(s / "plain.off"), readWholeFile(s / "shown.off"));
}

// On a terminal (here the pseudo-terminal of script(1)) progress is shown
// without being asked for.
TEST(Writers, ProgressOnATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    Scratch s;
    const std::string cmd = "cd '" + s.path().string() + "' && script -qec \"'" + std::string(TRIMEND_EXE) +
                            "' bunny.off -o tty\" /dev/null >tty.txt 2>&1 </dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string out = readWholeFile(s / "tty.txt");
    EXPECT_THAT(out, HasSubstr("% done"));
    EXPECT_THAT(out, HasSubstr("Saving output mesh to 'tty.off'"));
}

TEST(Writers, ThreadsRange) {
    const unsigned cores = std::thread::hardware_concurrency();
    const std::string most = std::to_string(4 * (cores ? cores : 1));
    const std::string beyond = std::to_string(4 * (cores ? cores : 1) + 1);
    struct Case {
        std::string value;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"1", 0, ""},
        {most, 0, ""},
        {"0", 255, "ERROR- --threads must be >= 1.\n"},
        {beyond, 255, "ERROR- --threads " + beyond + " is out of range (allowed: 1 to " + most + ").\n"},
        {"2x", 255, "ERROR- --threads needs a whole number, got '2x'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Scratch s;
        Outcome r = s.run({"bunny.off", "--no-clean", "--threads", c.value});
        EXPECT_EQ(r.status, c.status);
        if (c.status) {
            EXPECT_THAT(r.err, HasSubstr(c.message));
        }
    }
    Scratch s;
    Outcome r = s.run({"bunny.off", "--threads"});
    EXPECT_EQ(r.status, 255);
    EXPECT_THAT(r.err, HasSubstr("ERROR- --threads must be >= 1.\n"));
}

}  // namespace
