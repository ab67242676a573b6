// End-to-end runs of the trimend program in scratch directories: usage,
// option validation, loading failures, output names and the second file.

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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
using ::testing::StartsWith;
using trimend::test::Outcome;
using trimend::test::readWholeFile;

// One mktemp -d directory per run, holding the tetrahedron as m.off plus any
// extra files; trimend runs with it as working directory.
class Scratch : public trimend::test::ProgramDir {
public:
    // Each case in the tests below builds a new one of these, so a file saved by one case can't
    // satisfy the existence check of the next.
    Scratch() : ProgramDir(TRIMEND_EXE, "trimend-cli") {
        copyIn(fs::path(TRIMEND_TEST_DATA) / "tetrahedron.off", "m.off", true);
    }
};

// Compared with StartsWith, so it pins the head of the usage text word for word, spacing included;
// a change to the program's wording has to be made here too. The end of the text is checked
// separately in UsageText.
const std::string kBanner = "Trimend v1.2-alpha - by the Trimend developers.\n" + std::string(80, '=') + "\n" +
                            "USAGE: trimend <file1> [<file2>] [OPTIONS]\n"
                            "  Processes file1 and saves the result to <file1>_fixed.off.\n"
                            "  An optionally passed file2 is merged with the first one.\n"
                            "OPTIONS:\n"
                            " -a <epsilon_angle>  Allowed range: 0 < epsilon_angle < 2, default: 0 (degrees).\n";

// Asking for help wins wherever it stands among the arguments. The last call has "-a 9" after
// "--help", a value beyond the allowed range, and must still end with status 0 and nothing on
// stderr.
TEST(Cli, UsageText) {
    const std::vector<std::vector<std::string>> calls = {
        {}, {"-h"}, {"--help"}, {"m.off", "-q", "-h"}, {"m.off", "-o", "x", "--help", "-a", "9"}};
    for (const auto& args : calls) {
        // The test for no arguments has to come first, since back() on an empty vector is
        // undefined.
        SCOPED_TRACE(args.empty() ? "no arguments" : args.back());
        Scratch s;
        Outcome r = s.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_THAT(r.out, StartsWith(kBanner));
        EXPECT_THAT(r.out,
                    HasSubstr(
                        "                     In addtion, save mesh with highlighted intersections in Gmsh format\n"
                        "Accepted input formats are OFF, PLY and STL.\nOther formats are supported only partially.\n"));
        // An ordinary run prints "trimend" and the first input's name; its absence shows that the
        // usage text came out in place of a run, not ahead of one.
        EXPECT_THAT(r.out, Not(HasSubstr("trimend m.off")));
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(fs::exists(s / "m_fixed.off"));
    }
}

// Every validation failure ends the run before the input is read.
TEST(Cli, InvalidOptionValuesAreFatal) {
    struct Case {
        std::vector<std::string> options;
        const char* message;
    };
    // A missing value draws the same message as one out of range: "-u" alone fails like "-u 0".
    // Options with two values check them in turn, so "--fineTuneIn 0.5" passes the distance and
    // fails on the absent number of substeps. The last row shows that -q does not silence errors.
    const std::vector<Case> cases = {
        {{"-a", "3"}, "Epsilon angle must be < 2 degrees.\n"},
        {{"-a", "-1"}, "Epsilon angle must be > 0.\n"},
        {{"--shells", "0"}, "# components to keep must be >= 1.\n"},
        {{"--shells", "-2"}, "# components to keep must be >= 1.\n"},
        {{"-u"}, "# uniform remesh steps must be >= 1.\n"},
        {{"-u", "0"}, "# uniform remesh steps must be >= 1.\n"},
        {{"--xshift"}, "error reading xshift\n"},
        {{"--vertices", "-5"}, "# of vertices must be >= 0.\n"},
        {{"--vertices"}, "# of vertices must be >= 0.\n"},
        {{"--smooth", "0"}, "# smoothing steps must be >= 1.\n"},
        {{"--smooth"}, "# smoothing steps must be >= 1.\n"},
        {{"--cut-outer", "-1"}, "cutOuterMinDist must be >= 0.\n"},
        {{"--cut-inner", "-0.5"}, "cutInnerMinDist must be >= 0.\n"},
        {{"--decouple-outout", "-1"}, "decoupleOuterOutMinDist must be >= 0.\n"},
        {{"--decouple-outin", "-1"}, "decoupleOuterInMinDist must be >= 0.\n"},
        {{"--decouple-inin", "-1"}, "decoupleInnerInMinDist must be >= 0.\n"},
        {{"--fineTuneIn", "0", "3"}, "fineTuneIn MinDist must be > 0.\n"},
        {{"--fineTuneIn"}, "fineTuneIn MinDist must be > 0.\n"},
        {{"--fineTuneIn", "0.5"}, "number of substeps must be > 0.\n"},
        {{"--fineTuneOut", "-1", "2"}, "fineTuneOut MinDist must be > 0.\n"},
        {{"--fineTuneOut", "0.5", "0"}, "number of substeps must be > 0.\n"},
        {{"-q", "--shells", "0"}, "# components to keep must be >= 1.\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"m.off"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Several rows share an option, so its value is added to tell them apart. Every row has at
        // least one option, which front() relies on.
        SCOPED_TRACE(c.options.front() + (c.options.size() > 1 ? " " + c.options[1] : ""));
        Scratch s;
        Outcome r = s.run(args);
        // A parent sees only the low eight bits of an exit status, so 255 is also how a status of
        // -1 arrives here.
        EXPECT_EQ(r.status, 255);
        // Equality, not a substring: the one message must be all of stderr, so an extra warning or
        // a second error fails the case.
        EXPECT_EQ(r.err, std::string("\nERROR- ") + c.message);
        EXPECT_THAT(r.out, Not(HasSubstr("trimend m.off")));
        EXPECT_FALSE(fs::exists(s / "m_fixed.off"));
    }
}

// Accepted options: what they print, and that the run still saves.
TEST(Cli, AcceptedOptions) {
    // The expected line for "-a 1", worked out by formula and printed with %e so that it is
    // rounded as the program's own output is: the arcsine of pi/180, about 0.01745418, gives
    // "1.745418e-02". The text takes 38 characters, well within the buffer.
    char tolerance[64];
    std::snprintf(tolerance, sizeof tolerance, "Fixing asin tolerance to %e\n",
                  std::asin(double(1.0f) * 3.141592653589793 / 180.0));
    struct Case {
        std::vector<std::string> options;
        std::string stdoutHas, stdoutLacks, stderrHas;  ///< "-" for an empty stderr
    };
    // "--cut-outer" is accepted without a value, unlike "--shells" or "--smooth". An unknown
    // option only brings a warning and the run goes on to save. With -q that warning and the INFO-
    // lines are gone, but the line about saving stays.
    const std::vector<Case> cases = {
        {{}, "INFO- Loaded 4 vertices and 4 faces.\n", "Fixing", ""},
        {{"-a", "0"}, "trimend m.off\n", "Fixing", ""},  // "0" is then skipped
        {{"-a", "1"}, tolerance, "", ""},
        {{"-a", "2"}, "Fixing asin tolerance to", "", ""},
        {{"--xshift", "2.5"}, "INFO- xshift set to 2.500000\n", "", ""},
        {{"--vertices", "0", "--shells", "3"}, "Saving output mesh", "", ""},
        {{"--cut-outer"}, "Saving output mesh", "", ""},
        {{"--dilate", "-0.5", "-j", "-jc", "--remove-handles", "--no-clean", "-u", "2", "--smooth", "3"},
         "Saving output mesh",
         "",
         ""},
        {{"--bogus", "stray"}, "Saving output mesh", "", "WARNING- --bogus - Unknown operation.\n"},
        {{"-q", "--bogus", "--xshift", "1"}, "Saving output mesh", "INFO-", "-"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"m.off"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.options.empty() ? "none" : c.options.front());
        Scratch s;
        Outcome r = s.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.stdoutHas));
        // Every string contains the empty one, so without this guard a row that names nothing to
        // exclude would fail each time.
        if (!c.stdoutLacks.empty()) {
            EXPECT_THAT(r.out, Not(HasSubstr(c.stdoutLacks)));
        }
        // The "-" mark is needed because an empty stderrHas matches any stderr, and so can't ask
        // for silence.
        if (c.stderrHas == "-") EXPECT_EQ(r.err, "");
        else EXPECT_THAT(r.err, HasSubstr(c.stderrHas));
        EXPECT_THAT(r.err, Not(HasSubstr("ERROR")));
        EXPECT_TRUE(fs::exists(s / "m_fixed.off"));
    }
}

// The output name comes from -o or else from the input's name, and the format from an option, else
// from the extension given to -o, else OFF. In the rows with two format options the first one
// given wins, but of two -o the last does. An extension that fits the format is not doubled; one
// that doesn't fit stays in the name, so "out.stl" with "--ply" becomes "out.stl.ply". Only a dot
// in the last path component, and not at its start, begins an extension: "v1.2/part" and ".part"
// keep their names whole.
TEST(Cli, OutputNames) {
    struct Case {
        std::string input;
        std::vector<std::string> options;
        std::string output;
        std::string start;  ///< the file's first bytes, "" when not looked at
    };
    // The OFF header holds the tetrahedron's counts, so those rows also check that the mesh came
    // through with 4 vertices and 4 faces. PLY is expected in binary unless "--ascii" is given.
    const std::string off = "OFF\n4 4 0\n", ply = "ply\nformat binary_little_endian 1.0\n";
    const std::vector<Case> cases = {
        {"part.ply", {}, "part_fixed.off", off},
        {"part.ply", {"-s"}, "part_fixed.stl", "solid"},
        {"part.ply", {"-w", "-s"}, "part_fixed.wrl", "#VRML V1.0"},
        {"part.ply", {"--wrl"}, "part_fixed.wrl", "#VRML V1.0"},
        {"part.ply", {"--stl", "--msh"}, "part_fixed.stl", "solid"},
        {"part.ply", {"--msh", "--fsmesh"}, "part_fixed.msh", "$MeshFormat"},
        {"part.ply", {"--fsmesh"}, "part_fixed.fsmesh", ""},
        {"part.ply", {"--ply"}, "part_fixed.ply", ply},
        {"part.ply", {"--ply", "--ascii"}, "part_fixed.ply", "ply\nformat ascii 1.0\n"},
        {"part.ply", {"--obj"}, "part_fixed.obj", "v "},
        {"part.ply", {"-s", "--ply"}, "part_fixed.stl", "solid"},
        {"part.ply", {"-o", "out"}, "out.off", off},
        {"part.ply", {"-o", "out.off"}, "out.off", off},
        {"part.ply", {"-o", "out.OFF"}, "out.OFF", off},
        // the name's extension chooses the writer; an option still wins
        {"part.ply", {"-o", "out.stl"}, "out.stl", "solid"},
        {"part.ply", {"-o", "out.STL"}, "out.STL", "solid"},
        {"part.ply", {"-o", "out.stl", "-s"}, "out.stl", "solid"},
        {"part.ply", {"-o", "out.stl", "--ply"}, "out.stl.ply", ply},
        {"part.ply", {"-o", "out.ply"}, "out.ply", ply},
        {"part.ply", {"-o", "out.Ply", "--ascii"}, "out.Ply", "ply\nformat ascii 1.0\n"},
        {"part.ply", {"-o", "out.obj"}, "out.obj", "v "},
        {"part.ply", {"-o", "out.wrl"}, "out.wrl", "#VRML V1.0"},
        {"part.ply", {"-o", "out.msh"}, "out.msh", "$MeshFormat"},
        {"part.ply", {"-o", "out.fsmesh"}, "out.fsmesh", ""},
        // an extension no format has is part of the name
        {"part.ply", {"-o", "out.final"}, "out.final.off", off},
        {"part.ply", {"-o", "dir.stl/out"}, "dir.stl/out.off", off},
        {"part.ply", {"-o", "first", "-o", "second"}, "second.off", off},
        {"part.ply", {"-o"}, "part_fixed.off", off},
        {"part", {}, "part_fixed.off", off},
        {"./part", {}, "./part_fixed.off", off},
        {"a.b.off", {}, "a.b_fixed.off", off},
        {".part", {}, ".part_fixed.off", off},
        {"v1.2/part", {}, "v1.2/part_fixed.off", off},
        {"v1.2/part.off", {}, "v1.2/part_fixed.off", off},
    };
    const std::string tetra = readWholeFile(fs::path(TRIMEND_TEST_DATA) / "tetrahedron.off");
    for (const Case& c : cases) {
        std::vector<std::string> args = {c.input};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string trace = c.input;
        for (const std::string& o : c.options) trace += " " + o;
        SCOPED_TRACE(trace);
        Scratch s;
        // The content is OFF text whatever the input is called, so "part.ply" and the bare "part"
        // load only if the format is found from the content and not from the name.
        s.write(c.input, tetra);
        // Needed by the row that saves to "dir.stl/out", the one output that goes into a directory
        // other than its input's.
        fs::create_directories(s / "dir.stl");
        Outcome r = s.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("Saving output mesh to '" + c.output + "'\n"));
        // ASSERT leaves the whole test, so the file is not read when absent, and the remaining
        // rows are not run either.
        ASSERT_TRUE(fs::exists(s / c.output));
        // rfind with position 0 can match only at the very start, which makes this a prefix test
        // that doesn't search the rest of the file.
        EXPECT_EQ(readWholeFile(s / c.output).rfind(c.start, 0), 0u);
    }
}

TEST(Cli, UnreadableInputsAreFatal) {
    struct Case {
        std::vector<std::string> args;
        std::string file, text, message;
    };
    const std::vector<Case> cases = {
        {{"absent.off"}, "", "", "\nERROR- Can't open file 'absent.off'.\n"},
        {{"cube.txt"},
         "cube.txt",
         "# comment first\nNOFX\n",
         "\nERROR- 'cube.txt' is not a mesh file in a known format.\n"},
        {{"m.off", "absent.off"}, "", "", "\nERROR- Can't open file 'absent.off'.\n"},
        {{"bad.off"}, "bad.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n", "loadOFF: Invalid index at face 0!\n"},
        {{"short.off"},
         "short.off",
         "OFF\n3 1\n",
         "\nERROR- 'short.off': the header or structure of the file can't be read.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        Scratch s;
        // Rows without a file name leave the input absent on purpose.
        if (!c.file.empty()) s.write(c.file, c.text);
        Outcome r = s.run(c.args);
        EXPECT_EQ(r.status, 255);
        EXPECT_THAT(r.out, StartsWith("trimend " + c.args.front() + "\n"));
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_THAT(r.out, Not(HasSubstr("Saving")));
    }
}

// The second file's mesh follows the first one's: vertices and faces of the
// first file come first in the output.
TEST(Cli, SecondFileIsAppended) {
    Scratch s;
    // A second tetrahedron with every x at 10 or more, so that x alone tells which file a vertex
    // came from.
    s.write("far.off", "OFF\n4 4 0\n10 0 0\n11 0 0\n10 1 0\n10 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n");
    // The two tetrahedra don't touch, so two components must be kept to find both in the output.
    // Cleaning is left out so that the order seen is that of loading.
    Outcome r = s.run({"m.off", "far.off", "--shells", "2", "--no-clean", "-o", "both"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream out(s / "both.off");
    std::string word;
    // If the file can't be opened, the reads leave these values as they are: nv stays 0, the
    // checks below report it and the loops do nothing.
    int nv = 0, nt = 0, ne = -1;
    out >> word >> nv >> nt >> ne;
    EXPECT_EQ(word, "OFF");
    EXPECT_EQ(nv, 8);
    EXPECT_EQ(nt, 8);
    std::vector<double> xs(nv);
    // y and z are read only to bring the stream to the next vertex.
    for (int i = 0; i < nv; ++i) {
        double y, z;
        out >> xs[i] >> y >> z;
    }
    // Comparing the two conditions checks both directions: vertices 0 to 3 must lie below 10 and
    // vertices 4 to 7 at 10 or above.
    for (int i = 0; i < nv; ++i) EXPECT_EQ(xs[i] >= 10, i >= 4) << "vertex " << i;
}

}  // namespace
