// Thread counts for the repair's whole-mesh loops.

#include "repair/parallel.h"

#include <algorithm>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace trimend {
namespace {

int limit = 0;
// Below this many elements per thread a loop stays on one thread.
constexpr std::size_t kItemsPerThread = 4096;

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
#ifdef _OPENMP
    // Without a limit, take fewer threads while the machine is busy: waits
    // for threads that share a core with other work cost more than they save.
    // The results do not depend on the number of threads.
    omp_set_dynamic(limit == 0);
#endif
}

int repairThreadLimit() { return limit > 0 ? limit : available(); }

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
