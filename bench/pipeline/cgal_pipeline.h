#pragma once
// The peer pipeline built from CGAL's polygon mesh processing alone.

#include <string>

/// Reads `in` as a polygon soup, repairs and orients it, stitches borders,
/// keeps the largest component, fills every hole with refinement and
/// fairing, removes self-intersections and writes OFF to `out`.
/// Returns 0 on success, 1 when a step could not even start.
int runCgalPipeline(const std::string& in, const std::string& out);
