// What the program says about inputs it cannot use, and inputs that are not
// plain files: pipes, FIFOs, standard input and process substitution.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "trimend_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using trimend::test::Outcome;
using trimend::test::readWholeFile;

// A fresh directory holding two sample meshes. Commands go through bash instead of a direct
// program start, because the tests need pipes, redirections, FIFOs and process substitution.
class Scratch : public trimend::test::ScratchDir {
public:
    Scratch() : ScratchDir("trimend-input") {
        for (const char* f : {"tetrahedron.off", "sphere.stl"}) copyIn(fs::path(TRIMEND_TEST_DATA) / f, f);
    }

    /// Runs a bash command line in the directory; TRIMEND stands for the program.
    Outcome shell(std::string line) const {
        // Each occurrence is replaced by the quoted program path, so a command line may set up
        // files first and name the program wherever it needs it.
        for (std::size_t at; (at = line.find("TRIMEND")) != std::string::npos;)
            line.replace(at, 7, std::string("'") + TRIMEND_EXE + "'");
        const std::string script = (path() / "run.sh").string();
        // The line goes into a script file because some commands hold single quotes of their own,
        // which would clash with the quoting in cmd. The temporary stream closes at the end of
        // this statement, so the script is complete before bash reads it. Status 99 marks a failed
        // cd, a status no test expects.
        std::ofstream(script) << "cd '" << path().string() << "' || exit 99\n" << line << "\n";
        // A run that waits forever on a pipe or FIFO is ended after 120 seconds with status 124,
        // which the tests see as a failure. Bash is named because std::system uses sh, which need
        // not know process substitution.
        std::string cmd = "timeout 120 bash '" + script + "' >'" + (path() / "out.txt").string() + "' 2>'" +
                          (path() / "err.txt").string() + "'";
        Outcome r;
        const int raw = std::system(cmd.c_str());
        // The status is that of the last command in the line, so the program has to come last
        // there. An abnormal end of the shell itself becomes -1.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = readWholeFile(path() / "out.txt");
        r.err = readWholeFile(path() / "err.txt");
        return r;
    }
};

// The first 10 characters, "OFF\n3 1 0\n", are the header and the counts. One case below drops
// them with substr(10) to put another counts line before the same body.
const std::string kTriangleOff = "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";

TEST(Input, UnusableInputsSayWhy) {
    struct Case {
        const char* name;
        // An empty file name means nothing is written, while a name with empty text creates a file
        // of zero bytes, as "e.off" needs.
        std::string file, text;  ///< file written first (none when empty)
        std::string command;
        // Looked for as a part of stderr, so a case may give the whole error line or just the
        // loader's words.
        const char* message;
    };
    const std::string longLine(100000, '7');
    // The oversized counts and indices are chosen so that cutting them to 32 bits would give
    // plausible values: 4294967299 is 2^32 + 3 and would become 3, the true vertex count, and
    // 4294967298 would become the valid index 2. The OFF coordinate 1e308 is finite as a double
    // but not as a float. The large binary STL has a consistent size: 84 bytes plus 50 for each of
    // 800000000 facets makes 40000000084, and truncate reaches it without writing the data.
    const std::vector<Case> cases = {
        {"missing file", "", "", "TRIMEND absent.off", "ERROR- Can't open file 'absent.off'.\n"},
        {"directory", "", "", "mkdir d.off && TRIMEND d.off", "ERROR- 'd.off' is a directory.\n"},
        {"empty file", "e.off", "", "TRIMEND e.off", "ERROR- 'e.off': empty file.\n"},
        {"empty STL", "e.stl", "", "TRIMEND e.stl", "ERROR- 'e.stl': empty file.\n"},
        {"device without data", "", "", "TRIMEND /dev/null", "ERROR- '/dev/null': empty file.\n"},
        {"empty pipe", "", "", "TRIMEND - < /dev/null", "ERROR- '-': empty file.\n"},
        {"no known format", "notes.txt", "shopping list\n", "TRIMEND notes.txt",
         "ERROR- 'notes.txt' is not a mesh file in a known format.\n"},
        {"OBJ on standard input without --format", "q.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "TRIMEND - < q.obj",
         "not a mesh file in a known format (try --format)"},
        {"bad OFF counts line", "s.off", "OFF\n3 1\n", "TRIMEND s.off",
         "ERROR- 's.off': the header or structure of the file can't be read.\n"},
        {"OFF vertex count beyond int", "c.off", "OFF\n4294967299 1 0\n" + kTriangleOff.substr(10), "TRIMEND c.off",
         "loadOFF: count out of range at line 2!"},
        {"OFF coordinate beyond single precision", "b.off", "OFF\n3 1 0\n0 0 0\n1e308 0 0\n0 1 0\n3 0 1 2\n",
         "TRIMEND b.off", "loadOFF: non-finite coordinate at vertex 1 (line 4)!"},
        {"OFF NaN", "n.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 nan 0\n3 0 1 2\n", "TRIMEND n.off",
         "loadOFF: non-finite coordinate at vertex 2 (line 5)!"},
        {"PLY NaN", "n.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\nNaN 0 0\n0 1 0\n3 0 1 2\n",
         "TRIMEND n.ply", "loadPLY: non-finite coordinate at vertex 1!"},
        {"PLY face count beyond 32 bits", "w.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 4294967297\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         "TRIMEND w.ply", "loadPLY: count out of range at line 7!"},
        {"OBJ index beyond 32 bits", "w.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4294967298\n", "TRIMEND w.obj",
         "loadOBJ: Invalid index at face 0!"},
        {"OBJ infinity", "i.obj", "v 0 0 0\nv 1 0 0\nv 0 1 inf\nf 1 2 3\n", "TRIMEND i.obj",
         "loadOBJ: non-finite coordinate at vertex 2 (line 3)!"},
        {"VRML index beyond 32 bits", "w.wrl",
         "#VRML V2.0 utf8\npoint [ 0 0 0, 1 0 0, 0 1 0 ]\ncoordIndex [ 0, 1, 4294967298, -1 ]\n", "TRIMEND w.wrl",
         "loadVRML2: Invalid index at face 1!"},
        {"vertex/triangle index beyond 32 bits", "w.ver", "3\n0 0 0\n1 0 0\n0 1 0\n",
         "printf '1\\n1 2 4294967298 0 0 0\\n' > w.tri && TRIMEND w.tri",
         "loadVerTri: Index out of bounds at triangle 0!"},
        {"STL facet of two vertices", "two.stl",
         "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\nendfacet\nendsolid\n",
         "TRIMEND two.stl", "loadSTL: Facet with 2 vertices at line 2!"},
        {"binary STL of more facets than the mesh can count (a sparse file)", "", "",
         "{ printf '%80s' ''; printf '\\x00\\x08\\xaf\\x2f'; } > big.stl && truncate -s 40000000084 big.stl && "
         "TRIMEND big.stl",
         "loadSTL: count out of range at byte 80!"},
        {"STL infinity", "inf.stl", "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 -inf\n",
         "TRIMEND inf.stl", "loadSTL: non-finite coordinate at line 5!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so files made by one command, such as d.off or w.tri,
        // can't affect the next.
        Scratch s;
        if (!c.file.empty()) s.write(c.file, c.text);
        Outcome r = s.shell(c.command);
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        // The refusal has to come before the output step, so stdout must not announce a save.
        EXPECT_THAT(r.out, Not(HasSubstr("Saving")));
    }
}

// A PLY header line far beyond a line buffer, and an STL line as long: the
// first must not matter, the second gives one warning.
TEST(Input, LongLines) {
    Scratch s;
    // The long comment sits before the element lines, so losing the reader's place in it would
    // spoil the counts. The body is a closed tetrahedron, which lets the repair end with status 0.
    s.write("c.ply", "ply\nformat ascii 1.0\ncomment " + std::string(5000, 'c') +
                         "\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                         "element face 4\nproperty list uchar int vertex_indices\nend_header\n"
                         "0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 0 3 2\n");
    Outcome r = s.shell("TRIMEND c.ply -o c_out");
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can match only at the start, so this is a prefix test: 4 vertices and
    // 4 faces came through.
    EXPECT_EQ(readWholeFile(s / "c_out.off").rfind("OFF\n4 4 0\n", 0), 0u);

    // The padding follows the complete normal, so the line's data comes before the excess length.
    s.write("l.stl", "solid s\nfacet normal 0 0 1" + std::string(100000, ' ') +
                         "\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid\n");
    r = s.shell("TRIMEND l.stl -o l_out");
    EXPECT_EQ(r.status, 3) << r.err;  // a lone triangle can't be closed
    std::size_t warnings = 0;
    // Counts every occurrence, stepping one character past each match. A warning for each piece of
    // the long line would give more than one.
    for (std::size_t at = 0; (at = r.err.find("Line is too long", at)) != std::string::npos; ++at) ++warnings;
    EXPECT_EQ(warnings, 1u) << r.err.substr(0, 400);
}

// A face that crosses itself cannot be ear-clipped: every reader names it
// and falls back to the fan.
TEST(Input, SelfCrossingFacesAreNamed) {
    struct Case {
        const char* file;
        std::string text;
        const char* warning;
    };
    // Taken in the order 0 1 2 3, the edge from (0,0) to (1,1) crosses the edge from (1,0) to
    // (0,1) at (0.5,0.5). Face numbers in the warnings start at 0: in b.off the bow tie follows a
    // triangle and is face 1, in b.ply it is the only face and is face 0.
    const std::string bowTie = "0 0 0\n1 1 0\n1 0 0\n0 1 0\n";
    const Case cases[] = {
        {"b.off", "OFF\n4 2 0\n" + bowTie + "3 0 1 2\n4 0 1 2 3\n", "loadOFF: Face 1 is not a simple polygon"},
        {"b.obj", "v 0 0 0\nv 1 1 0\nv 1 0 0\nv 0 1 0\nf 1 2 4 3\nf 1 2 3 4\n",
         "loadOBJ: Face 1 is not a simple polygon"},
        {"b.ply",
         "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n" +
             bowTie + "4 0 1 2 3\n",
         "loadPLY: Face 0 is not a simple polygon"},
    };
    for (const Case& c : cases) {
        Scratch s;
        s.write(c.file, c.text);
        // With --no-clean these open surfaces can end with status 0; the lone triangle above,
        // which was cleaned, ended with 3.
        const Outcome r = s.shell(std::string("TRIMEND ") + c.file + " --no-clean -o out");
        EXPECT_EQ(r.status, 0) << c.file << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.warning)) << c.file;
    }
}

// Every way of handing over a stream gives the output of the plain file.
TEST(Input, PipesAndStandardInput) {
    struct Case {
        const char* name;
        std::string command;
        std::string same;  ///< the plain file whose output must come out
    };
    // The OBJ case needs --format, since the same kind of input without it is refused in
    // UnusableInputsSayWhy. In the FIFO case cat runs in the background because opening a FIFO for
    // writing blocks until a reader opens it; in the foreground the program would never start.
    const std::vector<Case> cases = {
        {"'-' with OFF content", "cat tetrahedron.off | TRIMEND - -o out", "tetrahedron.off"},
        {"'-' with binary STL known by its size", "cat sphere.stl | TRIMEND - -o out", "sphere.stl"},
        {"'-' with --format", "cat sphere.stl | TRIMEND - --format stl -o out", "sphere.stl"},
        {"'-' with OBJ and --format", "TRIMEND - --format obj -o out < t.obj", "t.obj"},
        {"/dev/stdin", "TRIMEND /dev/stdin -o out < tetrahedron.off", "tetrahedron.off"},
        {"FIFO", "mkfifo f && { cat sphere.stl > f & } && TRIMEND f -o out", "sphere.stl"},
        {"process substitution", "TRIMEND <(cat tetrahedron.off) -o out", "tetrahedron.off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        s.write("t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 2 3 4\nf 1 4 3\n");
        // The reference comes from the same program in the same directory, so the two outputs can
        // be compared byte for byte and no expected file has to be stored.
        Outcome ref = s.shell("TRIMEND " + c.same + " -o ref");
        ASSERT_EQ(ref.status, 0) << ref.err;
        Outcome r = s.shell(c.command);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readWholeFile(s / "out.off"), readWholeFile(s / "ref.off"));
    }

    // without -o, standard input's output goes to stdin_fixed.<ext>
    Scratch s;
    // The name '-' gives no stem to build an output name from, so "stdin" stands in for it, and -s
    // sets the extension to stl.
    Outcome r = s.shell("cat tetrahedron.off | TRIMEND - -s");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Saving output mesh to 'stdin_fixed.stl'"));
    EXPECT_TRUE(fs::exists(s / "stdin_fixed.stl"));
}

TEST(Input, FailedAllocationIsNotEnoughMemory) {
#if defined(__SANITIZE_ADDRESS__)
    // GCC defines __SANITIZE_ADDRESS__, while Clang answers through __has_feature. That query is
    // nested in its own #if because a preprocessor without __has_feature can't parse the call.
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
#endif
    // ulimit -v counts in KiB, so 200000 allows about 205 million bytes, roughly half of the 400
    // million sent. The parentheses keep the limit to the subshell that runs the program and leave
    // head unlimited.
    Scratch s;
    // A stream larger than the address space allowed, so it can't be kept.
    Outcome r = s.shell("head -c 400000000 /dev/zero | (ulimit -v 200000; TRIMEND -)");
    // An allocation failure that nothing caught would abort the process, and the shell would
    // report 134 instead of 255.
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_THAT(r.err, HasSubstr("ERROR- Not enough memory"));
}

}  // namespace
