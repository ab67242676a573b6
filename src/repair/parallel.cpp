// Thread counts for the repair's whole-mesh loops.

#include "repair/parallel.h"

#include <algorithm>

#include <sys/resource.h>

#include "MESH_STRUCTURE/bulk_memory.h"
#include "MESH_STRUCTURE/kernel_threads.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace trimend {
namespace {

// Per calling thread: two library calls on two threads keep their own limits.
thread_local int limit = 0;
// Below this many elements per thread a loop stays on one thread.
constexpr std::size_t kItemsPerThread = 4096;

// Address space a thread adds: its own malloc arena (64 MB reserved) and its
// stack. Under an address-space limit (ulimit -v, a batch's memory limit) a
// team of 15 could take 1 GB before allocating anything.
constexpr rlim_t kAddressPerThread = rlim_t(80) << 20;

/// Threads the address-space limit leaves room for: their reserves take at
/// most half of it.
int threadsTheAddressLimitAllows() {
    rlimit as{};
    if (getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return int(std::max<rlim_t>(1, std::min<rlim_t>(as.rlim_cur / 2 / kAddressPerThread, 1 << 20)));
}

int available() {
#ifdef _OPENMP
    return std::max(1, omp_get_num_procs());
#else
    return 1;
#endif
}

}  // namespace

void setRepairThreads(int n) {
    limit = std::max(0, n);
    // The kernel's passes and the writers choose their own counts without a
    // limit, unless the address-space limit allows fewer threads.
    const int others = limit > 0 || repairThreadLimit() < available() ? repairThreadLimit() : 0;
    setKernelThreads(others);
#ifdef _OPENMP
    // Without a limit, take fewer threads while the machine is busy: waits
    // for threads that share a core with other work cost more than they save.
    // The results do not depend on the number of threads.
    omp_set_dynamic(limit == 0);
#endif
    bulk::setFaultThreads(others);
}

int repairThreadLimit() {
    static const int addressCap = threadsTheAddressLimitAllows();
    return std::min(limit > 0 ? limit : available(), addressCap);
}

int threadsFor(std::size_t items) {
#ifdef _OPENMP
    const std::size_t worth = items / kItemsPerThread;
    return int(std::max<std::size_t>(1, std::min<std::size_t>(worth, std::size_t(repairThreadLimit()))));
#else
    (void)items;
    return 1;
#endif
}

}  // namespace trimend
