#include "colon.h"

namespace zel {

VectorXi colon(std::int32_t low, std::int32_t hi) {
    if (low > hi) return VectorXi();
    // 64-bit count: hi - low + 1 overflows int32 for the full range
    const std::int64_t n = std::int64_t(hi) - std::int64_t(low) + 1;
    VectorXi r(static_cast<Eigen::Index>(n));
    for (std::int64_t i = 0; i < n; ++i) r[static_cast<Eigen::Index>(i)] = static_cast<std::int32_t>(low + i);
    return r;
}

}  // namespace zel
