#include "MESH_STRUCTURE/io/coordinate_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace trimend {
namespace io {

char* formatFixed6(char* first, double c) {
    if (!std::isfinite(c)) return first + std::snprintf(first, kNumberTextSize, "%f", c);
    return std::to_chars(first, first + kNumberTextSize, c, std::chars_format::fixed, 6).ptr;
}

float coordinateAsRead(double c) {
    // Beyond the float range the conversion is spelled out: halfway between
    // the largest float and 2^128 and above, a correct reader says infinity.
    constexpr double kLargest = std::numeric_limits<float>::max();
    constexpr double kOverflow = 0x1.ffffffp127;
    if (std::isnan(c) || std::fabs(c) <= kLargest) return static_cast<float>(c);
    const float big = std::fabs(c) < kOverflow ? std::numeric_limits<float>::max()
                                               : std::numeric_limits<float>::infinity();
    return c < 0 ? -big : big;
}

char* formatCoordinate(char* first, double c) {
    char* end = formatFixed6(first, c);
    const float f = coordinateAsRead(c);
    // Infinities and NaN have one spelling; a value that overflows the
    // float range reads back as infinity from the "%f" text as well.
    if (!std::isfinite(f)) return end;
    float back = 0;
    const std::from_chars_result read = std::from_chars(first, end, back);
    if (read.ec == std::errc() && back == f) return end;
    return std::to_chars(first, first + kNumberTextSize, f).ptr;
}

}  // namespace io
}  // namespace trimend
