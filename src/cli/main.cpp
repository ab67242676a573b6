// trimend: repairs the mesh of its first argument and saves the result.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/safe_file.h"
#include "MESH_STRUCTURE/messages.h"
#include "cli/options.h"
#include "cli/pipeline.h"
#include "api/report.h"
#include "repair/parallel.h"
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

/// Where the rest of a job's standard output goes (-1: not in a job).
int jobStdout = -1;

/// With `--json -` the report is the only thing on standard output: the
/// descriptor is kept for it and everything else goes to standard error
/// from the start (in a job, away: a run of the batch tool's own discards
/// it). Returns the kept descriptor, or -1.
int keepStdoutForReport(int argc, char** argv) {
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--json") != 0 || std::strcmp(argv[i + 1], "-") != 0) continue;
        std::fflush(stdout);
        const int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (kept >= 0) dup2(jobStdout >= 0 ? jobStdout : STDERR_FILENO, STDOUT_FILENO);
        return kept;
    }
    return -1;
}

}  // namespace

namespace {

/// One run of the program on its command line; returns its exit status.
int runOnce(int argc, char** argv) {
    initKernel(0.0001);
    appName = kProgramName;
    appVersion = kProgramVersion;
    appYear = "2011";
    appAuthors = "the Trimend developers";
    RepairMesh mesh;

    if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) usage();
    const int reportFd = keepStdoutForReport(argc, argv);
    // a job of the batch tool runs in a process that goes on: the copy goes with the run
    struct CloseOnReturn {
        int fd;
        ~CloseOnReturn() {
            if (fd >= 0) close(fd);
        }
    } keptCopy{reportFd};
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
    setRepairThreads(settings.threads);  // loading may use threads too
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

/// Reads one NUL-terminated field of a job; false at the end of input.
bool readField(std::FILE* in, std::string& field) {
    field.clear();
    for (int c; (c = std::getc(in)) != EOF;) {
        if (c == 0) return true;
        field += static_cast<char>(c);
    }
    return false;
}

/// What was written to `fd` (a memory file) since it was last taken; empties it.
std::string takeWritten(int fd) {
    std::string text;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        text.resize(std::size_t(st.st_size));
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = pread(fd, &text[got], text.size() - got, off_t(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += std::size_t(n);
        }
        text.resize(got);
    }
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) text.clear();
    return text;
}

/// Where a job's report goes and where its reply goes back.
struct JobChannel {
    int reply = -1;
    int report = -1;
    bool running = false;
};
JobChannel jobChannel;

bool sendReply(int status) {
    std::fflush(stdout);
    const std::string report = takeWritten(jobChannel.report);
    return io::writeFully(jobChannel.reply, std::to_string(status) + " " + std::to_string(report.size()) + "\n") &&
           io::writeFully(jobChannel.reply, report);
}

/// A fatal error ends the process in the middle of a job: its report still goes back.
void replyOnExit() {
    if (!jobChannel.running) return;
    jobChannel.running = false;
    std::fflush(stderr);
    sendReply(255);
}

/// The batch tool's child: runs many files in one process, so that the
/// process start and the first touch of the heap's pages are paid once. A
/// job on standard input is the folder to run in, then the arguments, each
/// ending in a NUL, and an empty field. The job runs in that folder with the
/// process's standard error, as a run of its own would. What the job writes
/// to standard output (its report, with `--json -`) comes back on the
/// original standard output after its exit status: "<status> <bytes>\n" and
/// the bytes, also when a fatal error ends the process (status 255); no
/// file is written for it. Outputs are not synced to disk.
int serveJobs() {
    std::fflush(stdout);
    const int reply = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int report = memfd_create("trimend-job-output", MFD_CLOEXEC);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (reply < 0 || report < 0 || devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0) return 255;
    jobStdout = devNull;
    // Outputs go to the tool's scratch folder, which renames them into place
    // and records their size: a rerun redoes a file whose output a power
    // loss cut short. A sync per file cost more than a small mesh's repair
    // with many workers on one disk.
    io::setSyncOnCommit(false);
    jobChannel.reply = reply;
    jobChannel.report = report;
    std::atexit(replyOnExit);
    // Freed memory stays with the process for the next file instead of
    // going back to the system and being faulted in again (a tenth of the
    // page faults on meshes of 20-80 k triangles). Blocks beyond these sizes
    // still go back, so an idle process holds little.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's largest
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    if (!io::writeFully(reply, "trimend-jobs 2\n")) return 0;
    std::string field;
    while (readField(stdin, field)) {
        const std::string folder = field;
        std::vector<std::string> args{kProgramName};
        bool whole = false;
        while (readField(stdin, field)) {
            if (field.empty()) {
                whole = true;
                break;
            }
            args.push_back(field);
        }
        if (!whole || args.size() < 2) return 0;  // cut short: the tool is gone
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);

        std::fflush(stdout);
        if (dup2(report, STDOUT_FILENO) < 0 || chdir(folder.c_str()) != 0)
            error("Can't run a job in '%s'.\n", folder.c_str());
        jobChannel.running = true;
        const int status = runOnce(static_cast<int>(args.size()), argv.data());
        jobChannel.running = false;
        std::fflush(stderr);
        if (!sendReply(status) || dup2(devNull, STDOUT_FILENO) < 0) return 0;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::set_new_handler(outOfMemory);
    // Internal, for trimend-batch; not in the usage text.
    if (argc == 2 && std::strcmp(argv[1], "--batch-jobs") == 0) return serveJobs();
    // One run, then the process ends: memory a step frees stays for the next
    // step instead of going back to the system and being faulted in again
    // (fresh pages are a large part of a big repair's system time). Blocks
    // beyond glibc's largest threshold are still mapped on their own.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    io::removePendingOutputsOnSignals();
    return runOnce(argc, argv);
}
