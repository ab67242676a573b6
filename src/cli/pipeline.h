#pragma once
// What trimend does with the loaded mesh: the repair steps, then the output.

#include <string>

#include "cli/options.h"
#include "repair/repair_mesh.h"

namespace trimend {

/// Runs the steps the settings ask for on `mesh` and writes the result under
/// outputFileName(settings). Returns the process exit status.
int runPipeline(RepairMesh& mesh, const RunSettings& settings);

/// The failure log's line for `inputName`, newline included: "Trimend failed
/// on <name>" with control characters and backslashes written as escapes
/// (\n, \t, \r, \xNN, \\), so that every record is one line.
std::string failureLogLine(const std::string& inputName);

}  // namespace trimend
