#include "MESH_STRUCTURE/io/coordinate_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace trimend {
namespace io {

namespace {

using Wide = unsigned __int128;

constexpr std::uint64_t kMillion = 1000000;
// Below this magnitude c·10^6 and the read-back test fit in 128-bit integers;
// beyond it the library conversions do the work (rare in meshes).
constexpr double kFastBelow = 0x1p43;

/// |c|·10^6 rounded half to even on the exact binary value, as "%f" rounds
/// (|c| < kFastBelow).
std::uint64_t scaledMagnitude(double c) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &c, sizeof bits);
    const int field = int((bits >> 52) & 0x7ff);
    std::uint64_t m = bits & ((std::uint64_t(1) << 52) - 1);
    if (field != 0) m |= std::uint64_t(1) << 52;
    // |c| = m·2^-shift; shift >= 10 below kFastBelow
    const int shift = (field != 0 ? 1075 - field : 1074);
    if (m == 0 || shift >= 128) return 0;  // under half a unit of 10^-6: 0
    const Wide n = Wide(m) * kMillion;
    std::uint64_t q = std::uint64_t(n >> shift);
    const Wide rest = n - (Wide(q) << shift);
    const Wide half = Wide(1) << (shift - 1);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    return q;
}

char* putFixed6(char* p, bool negative, std::uint64_t q) {
    if (negative) *p++ = '-';
    p = std::to_chars(p, p + 24, q / kMillion).ptr;
    *p = '.';
    std::uint32_t frac = std::uint32_t(q % kMillion);
    for (int i = 6; i >= 1; --i) {
        p[i] = char('0' + frac % 10);
        frac /= 10;
    }
    return p + 7;
}

/// Sign of q/10^6 − x·2^k.
int compareScaled(std::uint64_t q, std::uint64_t x, int k) {
    const Wide lhs = k >= 0 ? Wide(q) : Wide(q) << -k;
    const Wide rhs = k >= 0 ? (Wide(x) * kMillion) << k : Wide(x) * kMillion;
    return lhs < rhs ? -1 : (lhs > rhs ? 1 : 0);
}

/// Whether a correctly rounding reader turns the decimal q/10^6 (q > 0)
/// into the positive normal float f: q/10^6 lies between the midpoints to
/// f's neighbours, a midpoint itself when it rounds to f (even mantissa).
bool readsBackAs(std::uint64_t q, float f) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    const int field = int(bits >> 23);
    const std::uint64_t m = (bits & 0x7fffff) | 0x800000;
    const int e = field - 150;  // f = m·2^e
    const bool even = (m & 1) == 0;
    const int above = compareScaled(q, 2 * m + 1, e - 1);
    if (above > 0 || (above == 0 && !even)) return false;
    // a power of two has its lower neighbour twice as close
    const int below = (bits & 0x7fffff) == 0 && field > 1 ? compareScaled(q, 4 * m - 1, e - 2)
                                                          : compareScaled(q, 2 * m - 1, e - 1);
    return below > 0 || (below == 0 && even);
}

char* formatFixed6Library(char* first, double c) {
    if (!std::isfinite(c)) return first + std::snprintf(first, kNumberTextSize, "%f", c);
    return std::to_chars(first, first + kNumberTextSize, c, std::chars_format::fixed, 6).ptr;
}

}  // namespace

char* formatFixed6(char* first, double c) {
    if (std::fabs(c) < kFastBelow) return putFixed6(first, std::signbit(c), scaledMagnitude(c));
    return formatFixed6Library(first, c);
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
    if (std::fabs(c) < kFastBelow) {
        const std::uint64_t q = scaledMagnitude(c);
        const float f = static_cast<float>(c);
        // q > 0 means |c| >= 5e-7: f is a normal float
        if (q == 0 ? f == 0 : readsBackAs(q, std::fabs(f))) return putFixed6(first, std::signbit(c), q);
        return std::to_chars(first, first + kNumberTextSize, f).ptr;
    }
    char* end = formatFixed6Library(first, c);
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
