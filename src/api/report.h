#pragma once
// The machine-readable account of one run (--json, and the library's repair
// result): one JSON object, built as the run goes and written once at its end.

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "MESH_STRUCTURE/triangulation.h"

namespace trimend {

/// Keys stay in the order they were added.
using Json = nlohmann::ordered_json;

/// Seconds since construction or the last lap.
class StepClock {
public:
    StepClock() : start_(std::chrono::steady_clock::now()) {}
    double lap() {
        const auto now = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(now - start_).count();
        start_ = now;
        return s;
    }

private:
    std::chrono::steady_clock::time_point start_;
};

/// Identity of the program in reports and on the command line.
constexpr const char* kProgramName = "Trimend";
constexpr const char* kProgramVersion = "1.2-alpha";

class RunReport {
public:
    /// `target`: a file name, or "-" for `stdoutFd` (the real standard output).
    RunReport(std::string target, int stdoutFd);

    Json& json() { return json_; }

    /// The counts of `mesh` (V, E, T, boundary loops, handles, shells), counted
    /// again unless `whenStale` and the mesh's counts are up to date.
    static Json countsOf(Triangulation& mesh, bool whenStale = false);
    /// A loaded input: its name (null for arrays), the reader, its counts and
    /// what loading repaired.
    void addInput(const Json& name, Triangulation& mesh);
    /// Appends a step with its figures and the seconds since the previous
    /// step (or the last input) ended.
    void addStep(const char* name, Json figures = Json::object());
    /// Restarts the step clock (the time before it is not a step's).
    void startSteps() { step_.lap(); }

    /// Writes the report with the exit status; false when it could not be
    /// written (writeError() then says why).
    bool write(int exitStatus);
    /// The report as written, with the exit status.
    std::string text(int exitStatus);
    const std::string& target() const { return target_; }
    const std::string& writeError() const { return writeError_; }

private:
    std::string target_;
    int stdoutFd_;
    std::string writeError_;
    StepClock total_;
    StepClock step_;
    Json json_;
};

}  // namespace trimend
