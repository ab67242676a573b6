// Inputs that once crashed the program, each run through the built program:
// it must end with status 0, 3 (saved, cleaning failed) or the fatal
// status, never by a signal or a sanitizer report. The sanitizer build in CI runs these as well.

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "trimend_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;

const fs::path kFixtures = fs::path(TRIMEND_TEST_DATA) / "crash";
constexpr int kFatalStatus = 255;
// far above any fixture's run time even under the sanitizers; catches a loop
constexpr const char* kTimeLimit = "300";

/// Option sets each fixture is run with besides the default repair; the
/// fixtures whose fault showed only under some option list them here.
const std::map<std::string, std::vector<std::vector<std::string>>> kExtraRuns = {};

std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kFixtures))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void expectCleanEnd(const std::string& name, const std::vector<std::string>& options) {
    std::string label = name;
    for (const std::string& o : options) label += " " + o;
    SCOPED_TRACE(label);
    trimend::test::ScratchDir dir("trimend-crash");
    fs::copy_file(kFixtures / name, dir.path() / name);
    std::vector<std::string> args = {kTimeLimit, TRIMEND_EXE, name, "-o", "out.off"};
    args.insert(args.end(), options.begin(), options.end());
    const trimend::test::Outcome r = trimend::test::runTrimend("timeout", dir.path(), args);
    EXPECT_THAT(r.status, AnyOf(Eq(0), Eq(3), Eq(kFatalStatus))) << r.err;
    EXPECT_EQ(r.status == 3, r.err.find("Trimend failed!") != std::string::npos) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("Sanitizer")));
    EXPECT_THAT(r.err, Not(HasSubstr("runtime error")));
}

TEST(CrashFixtures, DefaultRepairEndsCleanly) {
    const std::vector<std::string> names = fixtureNames();
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) expectCleanEnd(name, {});
}

TEST(CrashFixtures, OptionRunsEndCleanly) {
    const std::vector<std::string> names = fixtureNames();
    const std::set<std::string> present(names.begin(), names.end());
    for (const auto& [name, runs] : kExtraRuns) {
        EXPECT_TRUE(present.count(name)) << name << " is listed but missing";
        for (const auto& options : runs) expectCleanEnd(name, options);
    }
}

// Two faces on three coincident points cannot be split at a centroid that
// lies on their corners: nothing is added, and the loader must not say so.
TEST(CrashFixtures, CoincidentDoubleTriangleIsKeptWithoutAddedVertices) {
    trimend::test::ScratchDir dir("trimend-crash");
    fs::copy_file(kFixtures / "collapse-double-triangle.off", dir.path() / "in.off");
    const trimend::test::Outcome r = trimend::test::runTrimend(TRIMEND_EXE, dir.path(),
                                                               {"in.off", "--no-clean", "-o", "out.off"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("vertices have been added to split double-triangles")));
    const std::string out = trimend::test::readWholeFile(dir.path() / "out.off");
    EXPECT_THAT(out, ::testing::StartsWith("OFF\n3 2 0\n"));
}

}  // namespace
