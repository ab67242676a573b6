#pragma once
// The repair steps of a run, shared by the program and the library: what
// happens between loading and saving.

#include <functional>

#include "repair/repair_mesh.h"
#include "trimend/trimend.h"

namespace trimend {

class RunReport;

/// Runs the steps `options` ask for on `mesh`, in the program's order, and
/// orients the closed shells outward. With `report`, records each step
/// there; `cleaned` receives whether the cleaning passed (true when it was
/// not asked for). `cleaningFailed` runs right after a failed cleaning.
/// Returns 0, or with intersectionTest 0 when intersections were found (they
/// are selected) and 1 when none. The options must be in range.
int runRepair(RepairMesh& mesh, const RepairOptions& options, RunReport* report, bool* cleaned,
              const std::function<void()>& cleaningFailed = {});

/// How many copies of the mesh runRepair has taken before cleaning, in this
/// process (for tests: a cleaning that changes nothing but the rounding of
/// coordinates takes none).
long cleaningSnapshotsTaken();

}  // namespace trimend
