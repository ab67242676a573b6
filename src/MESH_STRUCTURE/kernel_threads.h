#pragma once
// Thread limit of the kernel's whole-mesh passes (loading repairs, counts)
// and of the writers' formatting.

#include <cstddef>

namespace trimend {

/// Most threads a kernel pass may use; 0 (the default) lets the kernel
/// choose (up to 8: the passes wait on memory). The repair's limit sets it.
void setKernelThreads(int n);
/// Elements per thread below which a pass stays on the calling thread
/// (default 4096). Tests lower it so that small meshes take the parallel
/// routes.
void setKernelGrain(std::size_t items);
/// Threads worth starting for `items` elements, `perThread` at least each,
/// within the limit.
int kernelThreadsFor(std::size_t items, std::size_t perThread);

}  // namespace trimend
