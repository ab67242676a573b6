#include "cli/pipeline.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "MESH_STRUCTURE/io/formats.h"
#include "MESH_STRUCTURE/io/safe_file.h"
#include "MESH_STRUCTURE/messages.h"
#include "api/repair_run.h"

namespace trimend {

namespace {

constexpr const char* kFailLog = "trimend_fail_log.txt";

/// "Trimend failed on <name>" and a newline, with control characters and
/// backslashes in the name escaped, so that every record is one line.
std::string failureLogLine(const std::string& inputName) {
    std::string line = "Trimend failed on ";
    for (const char ch : inputName) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\') line += "\\\\";
        else if (c == '\n') line += "\\n";
        else if (c == '\t') line += "\\t";
        else if (c == '\r') line += "\\r";
        else if (c < 0x20 || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            line += hex;
        } else {
            line += ch;
        }
    }
    return line + "\n";
}

/// Adds one line to the failure log. The line goes out in one write on a
/// descriptor opened for appending, so that runs failing at the same time
/// never mix their lines.
void logFailure(const std::string& inputName) {
    std::fprintf(stderr, "Trimend failed!\n");
    std::fprintf(stderr, "The output still has defects; try other options or repair the input first.\n");
    const int log = open(kFailLog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (log < 0) return;
    const std::string line = failureLogLine(inputName);
    ssize_t n;
    do n = write(log, line.data(), line.size());
    while (n < 0 && errno == EINTR);
    close(log);
}

/// Ends the run when a writer could not save its file.
void checkSaved(int writerResult, const std::string& name) {
    if (writerResult != 0) error("Couldn't write '%s': %s.\n", name.c_str(), io::lastOutputError().c_str());
}

}  // namespace

int runPipeline(RepairMesh& mesh, const RunSettings& settings, RunReport* report, bool* cleaned) {
    checkTargetVertices(settings, mesh.V.numels);
    const int status = runRepair(mesh, settings, report, cleaned, [&] { logFailure(settings.inputName); });
    if (settings.intersectionTest) {
        if (settings.outputNameGiven) checkSaved(saveMSH(mesh, settings.outputName.c_str()), settings.outputName);
        return status;
    }

    const std::string name = outputFileName(settings);
    std::printf("Saving output mesh to '%s'\n", name.c_str());
    // A file that could not be written is fatal: what is under the name
    // then is what was there before, and the exit status says so.
    io::WriteOptions writing;
    writing.xShift = settings.xShift;
    writing.ascii = settings.asciiOutput;
    checkSaved(outputFormat(settings).write(mesh, name.c_str(), writing), name);
    return 0;
}

}  // namespace trimend
