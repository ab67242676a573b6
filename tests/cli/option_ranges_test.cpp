// Option values through the built program: every value is the whole argument,
// range-checked; out-of-range, non-finite and non-numeric values are fatal
// with a message naming the option, and the edges of each range are accepted.

#include <filesystem>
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

// Every run repairs the tetrahedron, m.off, with the options given.
class Scratch : public trimend::test::ProgramDir {
public:
    // The mesh is copied under the short name m.off, which makes m_fixed.off the default output
    // that the tests look for.
    Scratch() : ProgramDir(TRIMEND_EXE, "trimend-ranges") {
        copyIn(fs::path(TRIMEND_TEST_DATA) / "tetrahedron.off", "m.off", true);
    }
    Outcome run(std::vector<std::string> options) const {
        // The input name goes first and the options follow it. The vector is taken by value, so
        // the caller's list stays as it was for later messages.
        options.insert(options.begin(), "m.off");
        return ProgramDir::run(options);
    }
};

// Builds the trace label of a case. The space goes in only once something precedes it, so {"-a",
// "2"} gives "-a 2".
std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& a : v) s += (s.empty() ? "" : " ") + a;
    return s;
}

TEST(OptionRanges, RefusedValues) {
    struct Case {
        std::vector<std::string> options;
        // Compared for equality, so a changed word, an extra warning or a missing newline fails
        // the case.
        std::string message;  ///< the whole error line after "ERROR- "
    };
    // The end shared by the range messages of -u, --smooth and the fine-tuning substeps.
    const std::string iterations = "(allowed: 1 to 10000).\n";
    // Many values sit where a narrower type would hide the error. 4294967297 and -4294967295 would
    // both become 1 if cut to 32 bits, and -2147483649 would become 2147483647. The 23-digit
    // values exceed 64 bits as well, and even the negative one gets the range message, not the
    // "must be >= 1" one. For distances, 1e400 exceeds a double and counts as not finite, while
    // --xshift 1e39 fits a double but not a float and is out of range. A missing --weld-tolerance
    // or --format value gets the same message as a bad one.
    const std::vector<Case> cases = {
        // -a
        {{"-a", "nan"}, "-a needs a finite number, got 'nan'.\n"},
        {{"-a", "abc"}, "-a needs a number, got 'abc'.\n"},
        {{"-a", "1x"}, "-a needs a number, got '1x'.\n"},
        {{"-a", "1e400"}, "-a needs a finite number, got '1e400'.\n"},
        {{"-a", "1e30"}, "Epsilon angle must be < 2 degrees.\n"},
        {{"-a", "-1e30"}, "Epsilon angle must be > 0.\n"},
        // --shells: 1 to 2^31-1
        {{"--shells", "99999999999"}, "--shells 99999999999 is out of range (allowed: 1 to 2147483647).\n"},
        {{"--shells", "2147483648"}, "--shells 2147483648 is out of range (allowed: 1 to 2147483647).\n"},
        {{"--shells", "99999999999999999999999"},
         "--shells 99999999999999999999999 is out of range (allowed: 1 to 2147483647).\n"},
        {{"--shells", "-99999999999999999999999"},
         "--shells -99999999999999999999999 is out of range (allowed: 1 to 2147483647).\n"},
        {{"--shells", "-4294967295"}, "# components to keep must be >= 1.\n"},
        {{"--shells", "12abc"}, "--shells needs a whole number, got '12abc'.\n"},
        {{"--shells", "2.5"}, "--shells needs a whole number, got '2.5'.\n"},
        {{"--shells", ""}, "--shells needs a whole number, got ''.\n"},
        {{"--shells", "nan"}, "--shells needs a whole number, got 'nan'.\n"},
        // iteration counts: 1 to 10000
        {{"-u", "10001"}, "-u 10001 is out of range " + iterations},
        {{"-u", "4294967297"}, "-u 4294967297 is out of range " + iterations},
        {{"-u", "-3"}, "# uniform remesh steps must be >= 1.\n"},
        {{"-u", "two"}, "-u needs a whole number, got 'two'.\n"},
        {{"--smooth", "2147483648"}, "--smooth 2147483648 is out of range " + iterations},
        {{"--smooth", "-2147483649"}, "# smoothing steps must be >= 1.\n"},
        {{"--smooth", "3abc"}, "--smooth needs a whole number, got '3abc'.\n"},
        {{"--smooth", "nan"}, "--smooth needs a whole number, got 'nan'.\n"},
        {{"--fineTuneIn", "0.5", "10001"}, "--fineTuneIn substeps 10001 is out of range " + iterations},
        {{"--fineTuneOut", "0.5", "-1"}, "number of substeps must be > 0.\n"},
        {{"--fineTuneOut", "0.5", "1.5"}, "--fineTuneOut substeps needs a whole number, got '1.5'.\n"},
        // --vertices: 0 to 2^31-1 when read, then 100 times the input's vertices
        {{"--vertices", "1000000000000"}, "--vertices 1000000000000 is out of range (allowed: 0 to 2147483647).\n"},
        {{"--vertices", "-1"}, "# of vertices must be >= 0.\n"},
        {{"--vertices", "1e3"}, "--vertices needs a whole number, got '1e3'.\n"},
        // distances: finite
        {{"--xshift", "nan"}, "--xshift needs a finite number, got 'nan'.\n"},
        {{"--xshift", "-inf"}, "--xshift needs a finite number, got '-inf'.\n"},
        {{"--xshift", "1e39"}, "--xshift 1e39 is out of range (allowed: finite single-precision values).\n"},
        {{"--xshift", "2mm"}, "--xshift needs a number, got '2mm'.\n"},
        {{"--cut-outer", "nan"}, "--cut-outer needs a finite number, got 'nan'.\n"},
        {{"--cut-outer", "-q"}, "--cut-outer needs a number, got '-q'.\n"},
        {{"--cut-inner", "inf"}, "--cut-inner needs a finite number, got 'inf'.\n"},
        {{"--cut-inner", "1e999"}, "--cut-inner needs a finite number, got '1e999'.\n"},
        {{"--decouple-outout", "x"}, "--decouple-outout needs a number, got 'x'.\n"},
        {{"--decouple-outin", "NaN"}, "--decouple-outin needs a finite number, got 'NaN'.\n"},
        {{"--decouple-inin", "-1e400"}, "--decouple-inin needs a finite number, got '-1e400'.\n"},
        {{"--dilate", "nan"}, "--dilate needs a finite number, got 'nan'.\n"},
        {{"--dilate", "0.1.2"}, "--dilate needs a number, got '0.1.2'.\n"},
        {{"--fineTuneIn", "nan", "2"}, "--fineTuneIn needs a finite number, got 'nan'.\n"},
        {{"--fineTuneOut", "inf", "2"}, "--fineTuneOut needs a finite number, got 'inf'.\n"},
        // loading options
        {{"--weld-tolerance", "nan"}, "--weld-tolerance needs a finite number, got 'nan'.\n"},
        {{"--weld-tolerance", "-0.1"}, "--weld-tolerance must be >= 0.\n"},
        {{"--weld-tolerance"}, "--weld-tolerance must be >= 0.\n"},
        {{"--format", "xyz"}, "--format needs one of off, ply, stl, obj, wrl.\n"},
        {{"--format", "OFF"}, "--format needs one of off, ply, stl, obj, wrl.\n"},
        {{"--format"}, "--format needs one of off, ply, stl, obj, wrl.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(join(c.options));
        // A new directory for each case, so a missing m_fixed.off says something about this run
        // alone.
        Scratch s;
        const Outcome r = s.run(c.options);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "\nERROR- " + c.message);
        EXPECT_THAT(r.out, Not(HasSubstr("Saving")));
        EXPECT_FALSE(fs::exists(s.path() / "m_fixed.off"));
    }
}

// The input-dependent bound of --vertices is checked once the mesh is read
// (the tetrahedron has 4 vertices), before any step runs.
TEST(OptionRanges, VerticesBoundFollowsTheInput) {
    // Both runs share this directory. The first must leave no output, so the file found at the end
    // can only come from the second.
    Scratch s;
    // 401 passes the fixed limit of 2147483647 and fails only the one taken from the mesh, 100
    // times 4 vertices. The -u step is requested so that its "Uniform remeshing" text would show
    // if any step ran before the check.
    Outcome r = s.run({"--vertices", "401", "-u", "1"});
    EXPECT_EQ(r.status, 255);
    EXPECT_THAT(r.err, HasSubstr("\nERROR- --vertices 401 is out of range (allowed: 0 to 400, 100 times the 4 input "
                                 "vertices).\n"));
    // The program has already named its input on stdout by this point, unlike a check made purely
    // on the arguments.
    EXPECT_THAT(r.out, HasSubstr("trimend m.off\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("Uniform remeshing")));
    EXPECT_FALSE(fs::exists(s.path() / "m_fixed.off"));

    // 400 is exactly the limit, so the bound is inclusive.
    r = s.run({"--vertices", "400", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(s.path() / "m_fixed.off"));
}

// The edges of every range, and values written in any form the number
// syntax allows, are accepted and the run saves its output.
TEST(OptionRanges, EdgeValuesAccepted) {
    // Both ends of several ranges appear here: 2147483647 shells, and 400 vertices for a mesh of
    // 4. -3.4e38 lies just inside the float range, whose limit is about 3.403e38, whereas
    // --cut-inner takes 1e300, far beyond any float. 0x1p-3 is hexadecimal notation for 0.125.
    // "-a" followed by "-q" is accepted, although --cut-outer refuses the same word as its value.
    const std::vector<std::vector<std::string>> cases = {
        {"-a", "2"},
        {"-a", "0.0"},
        {"-a", "-0"},  // 0: the argument stays and warns as an unknown option
        {"-a", "-q"},  // a following option: the value is 0
        {"--shells", "2147483647"},
        {"--shells", "+1"},
        {"--smooth", "1"},
        {"-u", "1", "--vertices", "400"},
        {"--vertices", "0"},
        {"--xshift", "-3.4e38", "--fsmesh"},
        {"--xshift", "0x1p-3"},
        {"--cut-outer", "0", "--cut-inner", "1e300"},
        {"--decouple-outout", "0"},
        {"--dilate", "-1e-300"},
        {"--weld-tolerance", "0"},
        {"--format", "off"},
        {"--no-weld"},
    };
    for (const auto& options : cases) {
        SCOPED_TRACE(join(options));
        Scratch s;
        std::vector<std::string> args = options;
        // Added to every case so that the status depends on the options and not on whether
        // cleaning succeeds, which can end a run with 3.
        args.push_back("--no-clean");
        const Outcome r = s.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // Only errors are ruled out, because the "-0" case is expected to warn.
        EXPECT_THAT(r.err, Not(HasSubstr("ERROR")));
        EXPECT_THAT(r.out, HasSubstr("Saving output mesh"));
    }
}

// The largest iteration count is accepted as a number; only its check is
// observed here (a run of 10000 substeps is not).
TEST(OptionRanges, FineTuneSubstepsAtTheBound) {
    Scratch s;
    // 10000 is the last value accepted, as 10001 is refused in RefusedValues. The tetrahedron is a
    // single shell, so the step reports a wrong number of components and the run ends without
    // doing the substeps.
    const Outcome r = s.run({"--fineTuneIn", "0.5", "10000", "--no-clean"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Incorrect number of components, won't decouple."));
}

}  // namespace
