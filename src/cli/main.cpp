// trimend: repairs the mesh of its first argument and saves the result.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/messages.h"
#include "cli/options.h"
#include "cli/pipeline.h"
#include "api/report.h"
#include "repair/repair_mesh.h"

using namespace trimend;

namespace {

/// Exit statuses of a run that saved its output; fatal errors exit with 255.
constexpr int kExitClean = 0;
constexpr int kExitCleaningFailed = 3;

// Any allocation that fails ends the run like every other fatal problem. The
// message itself allocates; should that fail too, it goes out unformatted.
void outOfMemory() {
    static bool reported = false;
    if (reported) {
        std::fputs("\nERROR- Not enough memory\n", stderr);
        std::_Exit(255);
    }
    reported = true;
    error("Not enough memory\n");
}

/// Why loading the file named `name` gave `result`, ending the run.
[[noreturn]] void loadFailed(const std::string& name, int result) {
    const char* n = name.c_str();
    switch (result) {
        case kIsDirectory: error("'%s' is a directory.\n", n);
        case kEmptyFile: error("'%s': empty file.\n", n);
        case kNotRecognised:
            if (name == "-") error("Standard input is not a mesh file in a known format (try --format).\n");
            error("'%s' is not a mesh file in a known format.\n", n);
        case kBadStructure: error("'%s': the header or structure of the file can't be read.\n", n);
        default: error("Can't open file '%s'.\n", n);
    }
}

/// The report of this run, also written when the run ends on a fatal error.
RunReport* activeReport = nullptr;

void reportFatal(const char* message) {
    std::fputs(message, stderr);
    std::fflush(stderr);
    RunReport* report = activeReport;
    activeReport = nullptr;
    if (report) {
        std::string text = message;
        const std::string prefix = "\nERROR- ";
        if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
        while (!text.empty() && text.back() == '\n') text.pop_back();
        report->json()["error"] = text;
        if (!report->write(255))
            std::fprintf(stderr, "\nERROR- Couldn't write '%s': %s.\n", report->target().c_str(),
                         report->writeError().c_str());
    }
    std::exit(-1);
}

/// With `--json -` the report is the only thing on standard output: the
/// descriptor is kept for it and everything else goes to standard error
/// from the start. Returns the kept descriptor, or -1.
int keepStdoutForReport(int argc, char** argv) {
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--json") != 0 || std::strcmp(argv[i + 1], "-") != 0) continue;
        std::fflush(stdout);
        const int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (kept >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
        return kept;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::set_new_handler(outOfMemory);
    initKernel(0.0001);
    appName = kProgramName;
    appVersion = kProgramVersion;
    appYear = "2011";
    appAuthors = "the Trimend developers";
    RepairMesh mesh;

    if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) usage();
    const int reportFd = keepStdoutForReport(argc, argv);
    const RunSettings settings = scanOptions(argc, argv);
    std::unique_ptr<RunReport> report;
    if (!settings.jsonName.empty() && !settings.intersectionTest) {
        if (settings.jsonName == "-" && reportFd < 0) error("Can't keep standard output for the report.\n");
        report = std::make_unique<RunReport>(settings.jsonName, reportFd);
        activeReport = report.get();
        setFatalHandler(reportFatal);
    }
    mesh.epsilonAngle = settings.epsilonAngle;

    LoadOptions loading;
    loading.format = settings.inputFormat;
    loading.weld = settings.weld;
    loading.weldTolerance = settings.weldTolerance;

    stepLine("trimend %s\n", settings.inputName.c_str());
    int result = load(mesh, settings.inputName.c_str(), true, loading);
    if (result != kLoaded) loadFailed(settings.inputName, result);
    if (report) report->addInput(settings.inputName, mesh);

    // A second mesh goes behind the first, so the first file's shells come
    // first, as the two-surface operations expect.
    if (!settings.secondInputName.empty()) {
        RepairMesh second;
        result = load(second, settings.secondInputName.c_str(), true, loading);
        if (result != kLoaded) loadFailed(settings.secondInputName, result);
        if (report) report->addInput(settings.secondInputName, second);
        mesh.appendMesh(second);
    }

    bool cleaned = true;
    const int status = runPipeline(mesh, settings, report.get(), &cleaned);
    if (settings.intersectionTest) return status;
    const int exitStatus = cleaned ? kExitClean : kExitCleaningFailed;
    if (report) {
        report->addStep("save");
        Json& out = report->json();
        out["final"] = RunReport::countsOf(mesh, true);
        out["final"]["checks_passed"] = settings.clean ? Json(cleaned) : Json(nullptr);
        out["output"] = {{"file", outputFileName(settings)}, {"format", outputFormat(settings).name}};
        activeReport = nullptr;
        setFatalHandler(nullptr);
        if (!report->write(exitStatus))
            error("Couldn't write '%s': %s.\n", settings.jsonName.c_str(), report->writeError().c_str());
    }
    return exitStatus;
}
