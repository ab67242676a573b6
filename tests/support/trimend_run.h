#pragma once
// Runs the built trimend program in a scratch directory and captures what it
// printed, for the command-line tests.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "scratch_dir.h"

namespace trimend::test {

struct Outcome {
    int status = -1;  ///< exit status, -1 when the program did not exit normally
    std::string out, err;
};

inline std::string readWholeFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Runs `exe args...` with `dir` as working directory. The arguments are
/// quoted for the shell, so they must not contain single quotes.
inline Outcome runTrimend(const std::string& exe, const std::filesystem::path& dir,
                          const std::vector<std::string>& args) {
    std::string cmd = "cd '" + dir.string() + "' && '" + exe + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " >stdout.txt 2>stderr.txt";
    Outcome r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readWholeFile(dir / "stdout.txt");
    r.err = readWholeFile(dir / "stderr.txt");
    std::filesystem::remove(dir / "stdout.txt");
    std::filesystem::remove(dir / "stderr.txt");
    return r;
}

/// A scratch directory that `exe` runs in.
class ProgramDir : public ScratchDir {
public:
    ProgramDir(std::string exe, const char* prefix) : ScratchDir(prefix), exe_(std::move(exe)) {}
    Outcome run(const std::vector<std::string>& args) const { return runTrimend(exe_, path(), args); }

private:
    std::string exe_;
};

}  // namespace trimend::test
