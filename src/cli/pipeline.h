#pragma once
// What trimend does with the loaded mesh: the repair steps, then the output.

#include "cli/options.h"
#include "repair/repair_mesh.h"

namespace trimend {

/// Runs the steps the settings ask for on `mesh` and writes the result under
/// outputFileName(settings). Returns the process exit status.
int runPipeline(RepairMesh& mesh, const RunSettings& settings);

}  // namespace trimend
