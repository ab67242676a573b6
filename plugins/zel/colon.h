// Integer ranges, like the host's low:hi.
//
// Usage:
//   zel::VectorXi map = zel::colon(0, n - 1);   // identity map 0 .. n-1
//   zel::colon(3, 3) -> [3];  zel::colon(0, -1) -> empty
#pragma once

#include "matrix.h"

#include <cstdint>

namespace zel {

/// low, low + 1, ..., hi; empty when low > hi.
VectorXi colon(std::int32_t low, std::int32_t hi);

}  // namespace zel
