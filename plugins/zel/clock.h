// Stopwatch readings in elapsed seconds.
//
// Usage:
//   double t0 = zel::clock_seconds();
//   ... work ...
//   mexPrintf("Elapsed time is %g seconds\n", zel::clock_seconds() - t0);
// Only differences of readings mean anything.
#pragma once

namespace zel {

/// Monotonic wall-clock reading in seconds (not processor time).
double clock_seconds();

}  // namespace zel
