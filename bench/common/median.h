#pragma once
// The median the benchmark tables report (the mean of the middle two for an
// even count).

#include <algorithm>
#include <cstddef>
#include <vector>

inline double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}
