#pragma once
// What trimend does with the loaded mesh: the repair steps, then the output.

#include "cli/options.h"
#include "repair/repair_mesh.h"

namespace trimend {

class RunReport;

/// Runs the steps the settings ask for on `mesh` and writes the result under
/// outputFileName(settings). Returns 0 after saving, or the status of the
/// intersection test. With `report`, records each step there; `cleaned`
/// receives whether the cleaning passed (true when it was not asked for).
int runPipeline(RepairMesh& mesh, const RunSettings& settings, RunReport* report = nullptr, bool* cleaned = nullptr);

}  // namespace trimend
