// The usage text and the option scan come from one table: every option the
// usage lists is one the scan knows.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "trimend_run.h"

namespace {

namespace fs = std::filesystem;
using trimend::test::Outcome;
using trimend::test::runTrimend;

/// Option names at the start of the usage lines between "OPTIONS:" and the
/// value ranges (" -s, --stl   ..." gives -s and --stl).
std::vector<std::string> listedOptions(const std::string& usage) {
    std::vector<std::string> names;
    std::istringstream lines(usage);
    std::string line;
    bool inOptions = false;
    while (std::getline(lines, line)) {
        if (line == "OPTIONS:") inOptions = true;
        if (line.rfind(" == Value ranges ==", 0) == 0) break;
        if (!inOptions) continue;
        std::istringstream words(line);
        std::string w;
        while (words >> w && w[0] == '-') {
            if (w.back() == ',') w.pop_back();
            names.push_back(w);
        }
    }
    return names;
}

TEST(OptionTable, EveryListedOptionIsScanned) {
    trimend::test::ScratchDir dir("trimend-options");
    fs::copy_file(fs::path(TRIMEND_TEST_DATA) / "tetrahedron.off", dir.path() / "m.off");
    const Outcome help = runTrimend(TRIMEND_EXE, dir.path(), {"-h"});
    ASSERT_EQ(help.status, 0);
    const std::vector<std::string> names = listedOptions(help.out);
    ASSERT_GE(names.size(), 30u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // values that every option either takes or leaves to the scan
        const Outcome r = runTrimend(TRIMEND_EXE, dir.path(), {"m.off", "--no-clean", name, "1", "1"});
        EXPECT_EQ(r.err.find(name + " - Unknown operation"), std::string::npos) << r.err;
    }
}

}  // namespace
